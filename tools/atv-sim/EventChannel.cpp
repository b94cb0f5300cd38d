#include "EventChannel.h"

#include "PlistBuilder.h"

#include <boost/asio/write.hpp>

namespace asio = boost::asio;

EventChannel::EventChannel(const asio::any_io_executor& executor, const asio::ip::address& local,
                           const asio::ip::address& peer, ByteView secret, Settings settings,
                           Console& console)
    : acceptor_(executor, asio::ip::tcp::endpoint(local, 0)), peer_(peer),
      channel_(SecureChannel::events(secret)), settings_(std::move(settings)), console_(console),
      replyLimit_(executor)
{
    port_ = acceptor_.local_endpoint().port();
}

void EventChannel::start()
{
    accept();
}

void EventChannel::close()
{
    if (closed_)
        return;
    closed_ = true;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    if (socket_) {
        socket_->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket_->close(ignored);
    }
    replyLimit_.cancel();
}

void EventChannel::end(const std::string& why)
{
    if (closed_)
        return;
    console_.event("EVENTS-CLOSED " + std::to_string(settings_.connectionId) + " " + why);
    close();
}

void EventChannel::accept()
{
    acceptor_.async_accept(
        [self = shared_from_this()](boost::system::error_code ec, asio::ip::tcp::socket socket) {
            if (self->closed_ || ec == asio::error::operation_aborted)
                return;
            std::string id = std::to_string(self->settings_.connectionId);
            if (ec) {
                self->console_.diagnostic("connection " + id +
                                          ": event connection: accept failed: " + ec.message());
                self->end("accept-failed");
                return;
            }
            boost::system::error_code peerError;
            asio::ip::tcp::endpoint from = socket.remote_endpoint(peerError);
            if (peerError || from.address() != self->peer_) {
                self->console_.diagnostic("connection " + id + ": event connection from " +
                                          (peerError ? std::string("?") : from.address().to_string()) +
                                          " turned away: not the sender's address");
                self->accept();
                return;
            }
            boost::system::error_code ignored;
            self->acceptor_.close(ignored);
            self->socket_.emplace(std::move(socket));
            self->console_.event("EVENTS " + id);
            self->sendCommand();
            self->read();
        });
}

// The receiver's updateInfo: what it is, as a property list of the size the reports show
// (over a kilobyte, so that it spans several blocks).
std::string EventChannel::command() const
{
    const std::string deviceId = "AA:BB:CC:00:11:22";
    std::string txt;
    for (const std::string& entry : std::initializer_list<std::string>{
             "acl=0", "deviceid=" + deviceId, "features=0x4A7FDFD5,0xBC157FDE", "flags=0x18644",
             "gid=" + settings_.receiverIdentifier, "igl=1", "gcgl=1", "model=AppleTV6,2", "protovers=1.1",
             "pi=" + settings_.receiverIdentifier, "psi=" + settings_.receiverIdentifier, "srcvers=860.7.1",
             "osvers=18.0", "vv=2"}) {
        txt += static_cast<char>(entry.size());
        txt += entry;
    }
    PlistBuilder capabilities;
    capabilities.boolean("supportsInterstitials", true)
        .boolean("supportsFPSSecureStop", true)
        .boolean("supportsUIForAudioOnlyContent", true)
        .boolean("supportsOfflineHLS", false);
    PlistBuilder formats;
    formats.integer("audioStream", 21235712)
        .integer("bufferStream", 14680064)
        .integer("screenStream", 21235712);
    PlistBuilder value;
    value.text("deviceID", deviceId)
        .text("psi", settings_.receiverIdentifier)
        .integer("vv", 2)
        .real("initialVolume", -20)
        .text("featuresEx", "1d9/StBrNbgAAAA")
        .text("receiverHDRCapability", "4k10bit")
        .dictionary("supportedFormats", std::move(formats))
        .text("macAddress", deviceId)
        .text("model", "AppleTV6,2")
        .text("name", "atv-sim")
        .text("osBuildVersion", "22J357")
        .text("pi", settings_.receiverIdentifier)
        .text("protocolVersion", "1.1")
        .text("sourceVersion", "860.7.1")
        .integer("features", 0xBC157FDE4A7FDFD5)
        .integer("statusFlags", 0x18644)
        .integer("volumeControlType", 3)
        .boolean("canRecordScreenStream", false)
        .boolean("keepAliveSendStatsAsBody", true)
        .boolean("screenDemoMode", false)
        .dictionary("playbackCapabilities", std::move(capabilities))
        .data("txtAirPlay", asBytes(txt));
    PlistBuilder body;
    body.text("type", "updateInfo").dictionary("value", std::move(value));
    Bytes bytes = body.binary();
    return "POST /command RTSP/1.0\r\nCSeq: 1\r\nContent-Type: "
           "application/x-apple-binary-plist\r\nContent-Length: " +
           std::to_string(bytes.size()) + "\r\n\r\n" + asText(bytes);
}

void EventChannel::sendCommand()
{
    written_ = channel_.seal(command());
    asio::async_write(*socket_, asio::buffer(written_),
                      [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                          if (self->closed_)
                              return;
                          if (ec)
                              self->end("write-failed");
                      });
    replyLimit_.expires_after(settings_.replyLimit);
    replyLimit_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (!ec && !self->answered_)
            self->end("unanswered");
    });
}

void EventChannel::read()
{
    socket_->async_read_some(asio::buffer(buffer_),
                             [self = shared_from_this()](boost::system::error_code ec, std::size_t size) {
                                 if (self->closed_)
                                     return;
                                 if (ec) {
                                     self->end("peer-closed");
                                     return;
                                 }
                                 self->receive(size);
                                 if (!self->closed_)
                                     self->read();
                             });
}

void EventChannel::receive(std::size_t size)
{
    std::string id = std::to_string(settings_.connectionId);
    SecureChannel::Opened opened = channel_.open(std::string_view(buffer_.data(), size));
    if (!opened.problem.empty()) {
        console_.diagnostic("connection " + id + ": event connection: " + opened.problem);
        end("bad-block");
        return;
    }
    replies_.append(opened.plaintext);
    while (true) {
        int status = 0;
        std::string problem;
        ReplyReader::Status next = replies_.next(status, problem);
        if (next == ReplyReader::Status::NeedMore)
            return;
        if (next == ReplyReader::Status::Malformed) {
            console_.diagnostic("connection " + id + ": event connection: " + problem);
            end("malformed");
            return;
        }
        if (answered_) {
            console_.diagnostic("connection " + id + ": event connection: an answer to nothing");
            end("unasked");
            return;
        }
        if (status != 200) {
            end("refused-" + std::to_string(status));
            return;
        }
        answered_ = true;
        replyLimit_.cancel();
        console_.event("EVENTS-ANSWERED " + id);
    }
}
