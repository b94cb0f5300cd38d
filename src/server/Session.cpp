#include "server/Session.h"

#include "server/LogText.h"
#include "server/RequestHead.h"
#include "server/RequestRules.h"
#include "server/RequestTarget.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <system_error>
#include <thread>

#include <boost/asio/post.hpp>
#include <spdlog/spdlog.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;

// One sendfile(2) or send(2) moves at most this much: the most body data queued at once.
constexpr std::uint64_t sendPiece = 512 * 1024;
// A handler sends at most this much before it lets the other connections run.
constexpr std::uint64_t sendTurn = 8 * sendPiece;
// After a response that ends the connection, unread request bytes are drained this long so
// that closing does not reset the connection before the client has read the response.
constexpr std::chrono::seconds lingerTime{2};

} // namespace

Session::Session(net::ip::tcp::socket socket, std::shared_ptr<ServerContext> context, net::ip::address peer,
                 PeerAccess::Slot slot)
    : stream_(std::move(socket)), progressTimer_(stream_.get_executor()), context_(std::move(context)),
      peerAddress_(PeerAccess::normalized(peer)), slot_(std::move(slot))
{
    boost::system::error_code error;
    const net::ip::tcp::endpoint endpoint = stream_.socket().remote_endpoint(error);
    peer_ = peerAddress_.to_string() + (error ? std::string() : " port " + std::to_string(endpoint.port()));
}

void Session::start()
{
    boost::system::error_code error;
    stream_.socket().set_option(net::ip::tcp::no_delay(true), error);
    if (!error) {
        stream_.socket().native_non_blocking(true, error);
    }
    if (error) {
        spdlog::warn("Media server: cannot set up the connection from {}: {}", peer_, error.message());
        return;
    }
    awaitRequest();
}

void Session::awaitRequest()
{
    phase_ = Phase::Reading;
    const Clock::time_point now = Clock::now();
    headDeadline_ = now + context_->options.headTimeout;
    lineDeadline_ = now + context_->options.lineTimeout;
    reader_ = RequestHeadReader();
    if (buffered_.empty()) {
        readHead();
    } else {
        takeBufferedBytes();
    }
}

void Session::readHead()
{
    stream_.expires_at(std::min(lineDeadline_, headDeadline_));
    stream_.async_read_some(net::buffer(readBuffer_),
                            [self = shared_from_this()](const boost::system::error_code& error,
                                                        std::size_t size) { self->onRead(error, size); });
}

void Session::onRead(const boost::system::error_code& error, std::size_t size)
{
    if (error == beast::error::timeout) {
        if (reader_.hasStarted()) {
            spdlog::info("Media server: closing the connection from {}: request head not complete in time",
                         peer_);
        }
        return;
    }
    if (error) {
        if (error != net::error::eof && error != net::error::operation_aborted) {
            spdlog::info("Media server: connection from {} lost while reading a request: {}", peer_,
                         error.message());
        }
        return;
    }
    buffered_.assign(readBuffer_.data(), size);
    takeBufferedBytes();
}

void Session::takeBufferedBytes()
{
    const std::size_t linesBefore = reader_.linesCompleted();
    buffered_.erase(0, reader_.consume(buffered_));
    if (reader_.linesCompleted() != linesBefore) {
        lineDeadline_ = Clock::now() + context_->options.lineTimeout;
    }
    switch (reader_.state()) {
    case RequestHeadReader::State::Reading:
        readHead();
        return;
    case RequestHeadReader::State::Complete:
        stream_.expires_never();
        answer();
        return;
    case RequestHeadReader::State::LineTooLong:
        spdlog::info("Media server: answering 431 to {}: a request line is longer than {} bytes", peer_,
                     RequestHeadReader::maxLineLength);
        stream_.expires_never();
        send(errorResponse(431, Persistence::Close, std::time(nullptr)));
        return;
    case RequestHeadReader::State::TooManyLines:
        spdlog::info("Media server: answering 431 to {}: more than {} header lines", peer_,
                     RequestHeadReader::maxHeaderLines);
        stream_.expires_never();
        send(errorResponse(431, Persistence::Close, std::time(nullptr)));
        return;
    }
}

void Session::answer()
{
    const std::time_t now = std::time(nullptr);
    const std::optional<RequestHead> head = parseRequestHead(reader_.lines());
    if (!head) {
        spdlog::info("Media server: malformed request head from {}: \"{}\"", peer_,
                     printable(reader_.lines().front()));
        send(errorResponse(400, Persistence::Close, now));
        return;
    }
    requestDescription_ =
        "\"" + printable(head->method, 20) + " " + printable(head->target) + "\" from " + peer_;
    const RequestVerdict verdict = judgeRequest(*head);
    if (verdict.errorStatus != 0) {
        spdlog::info("Media server: answering {} to {} ({})", verdict.errorStatus, requestDescription_,
                     printable(head->version, 20));
        send(errorResponse(verdict.errorStatus, verdict.persistence, now));
        return;
    }
    if (!context_->access->isAppleTv(peerAddress_)) {
        spdlog::warn("Media server: 404 for {}: not an address of the Apple TV", requestDescription_);
        send(errorResponse(404, verdict.persistence, now));
        return;
    }
    const std::optional<std::string> path = decodeRequestPath(head->target);
    std::optional<PublishedResource> resource = path ? context_->published->resourceFor(*path) : std::nullopt;
    if (!resource) {
        spdlog::info("Media server: 404 for {}: nothing published there", requestDescription_);
        send(errorResponse(404, verdict.persistence, now));
        return;
    }
    ResourceRequest request;
    request.resource = std::move(*resource);
    request.headOnly = head->method == "HEAD";
    const std::vector<std::string_view> ranges = head->values("Range");
    if (!ranges.empty()) {
        request.range = std::string(ranges.front());
    }
    request.persistence = verdict.persistence;
    request.description = requestDescription_;
    prepare(std::move(request));
}

void Session::prepare(ResourceRequest request)
{
    phase_ = Phase::Preparing;
    watchProgress();
    // The thread holds the session weakly and the event loop not at all: a server that is
    // stopped meanwhile closes its connections at once, and the response is dropped.
    try {
        std::thread([handOver = context_->handOver, session = weak_from_this(),
                     request = std::move(request)] {
            auto prepared = std::make_shared<PreparedResponse>(prepareResponse(request, std::time(nullptr)));
            handOver->whileOpen([&] {
                if (std::shared_ptr<Session> self = session.lock()) {
                    const auto executor = self->stream_.get_executor();
                    net::post(executor,
                              [self = std::move(self), prepared] { self->onPrepared(std::move(*prepared)); });
                }
            });
        }).detach();
    } catch (const std::system_error& error) {
        spdlog::error("Media server: closing the connection from {}: no thread to prepare the response: {}",
                      peer_, error.what());
        end();
    }
}

void Session::onPrepared(PreparedResponse prepared)
{
    if (phase_ != Phase::Preparing) {
        return;
    }
    file_ = std::move(prepared.file);
    bytes_ = std::move(prepared.bytes);
    send(std::move(prepared.response));
}

void Session::send(Response response)
{
    phase_ = Phase::Writing;
    keepAlive_ = response.keepAlive;
    segments_.clear();
    segments_.push_back({std::move(response.head), 0, 0});
    std::move(response.body.begin(), response.body.end(), std::back_inserter(segments_));
    startSegment(0);
    watchProgress();
    pump();
}

void Session::startSegment(std::size_t index)
{
    segment_ = index;
    prefixSent_ = 0;
    if (index < segments_.size()) {
        sourceOffset_ = segments_[index].offset;
        sourceRemaining_ = segments_[index].length;
    }
}

void Session::pump()
{
    const int socket = stream_.socket().native_handle();
    std::uint64_t sentThisTurn = 0;
    while (sentThisTurn < sendTurn) {
        if (segment_ == segments_.size()) {
            finishResponse();
            return;
        }
        const BodySegment& segment = segments_[segment_];
        ssize_t sent = 0;
        if (prefixSent_ < segment.prefix.size()) {
            sent = ::send(socket, segment.prefix.data() + prefixSent_, segment.prefix.size() - prefixSent_,
                          MSG_NOSIGNAL);
            if (sent > 0) {
                prefixSent_ += static_cast<std::size_t>(sent);
            }
        } else if (sourceRemaining_ > 0) {
            sent = sendFromSource(socket);
            if (sent == 0) {
                spdlog::warn(
                    "Media server: transfer to {} cut: the body ended at byte {}, before its announced "
                    "length",
                    peer_, sourceOffset_);
                end();
                return;
            }
            if (sent > 0) {
                sourceOffset_ += static_cast<std::uint64_t>(sent);
                sourceRemaining_ -= static_cast<std::uint64_t>(sent);
            }
        } else {
            startSegment(segment_ + 1);
            continue;
        }
        if (sent > 0) {
            sentThisTurn += static_cast<std::uint64_t>(sent);
            lastProgress_ = Clock::now();
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            break;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EPIPE && errno != ECONNRESET) {
            spdlog::warn("Media server: transfer to {} cut at byte {}: {}", peer_, sourceOffset_,
                         std::strerror(errno));
        }
        end();
        return;
    }
    awaitWritable();
}

ssize_t Session::sendFromSource(int socket)
{
    auto size = static_cast<std::size_t>(std::min(sourceRemaining_, sendPiece));
    if (file_.isOpen()) {
        auto offset = static_cast<off_t>(sourceOffset_);
        return ::sendfile(socket, file_.get(), &offset, size);
    }
    if (!bytes_ || sourceOffset_ >= bytes_->size()) {
        return 0;
    }
    size = std::min<std::size_t>(size, bytes_->size() - static_cast<std::size_t>(sourceOffset_));
    return ::send(socket, bytes_->data() + sourceOffset_, size, MSG_NOSIGNAL);
}

void Session::awaitWritable()
{
    stream_.socket().async_wait(net::ip::tcp::socket::wait_write,
                                [self = shared_from_this()](const boost::system::error_code& error) {
                                    if (self->phase_ != Phase::Writing) {
                                        return;
                                    }
                                    if (error) {
                                        spdlog::info("Media server: transfer to {} ended: {}", self->peer_,
                                                     error.message());
                                        self->end();
                                        return;
                                    }
                                    self->pump();
                                });
}

void Session::watchProgress()
{
    lastProgress_ = Clock::now();
    armProgressTimer(++watch_);
}

void Session::armProgressTimer(unsigned int watch)
{
    progressTimer_.expires_at(lastProgress_ + context_->options.progressTimeout);
    progressTimer_.async_wait([self = shared_from_this(), watch](const boost::system::error_code& error) {
        self->onProgressTimer(error, watch);
    });
}

void Session::onProgressTimer(const boost::system::error_code& error, unsigned int watch)
{
    if (error || watch != watch_) {
        return;
    }
    if (Clock::now() < lastProgress_ + context_->options.progressTimeout) {
        armProgressTimer(watch);
        return;
    }
    spdlog::info("Media server: resetting the connection from {}: nothing {} for {} ms, answering {}", peer_,
                 phase_ == Phase::Preparing ? "prepared" : "sent", context_->options.progressTimeout.count(),
                 requestDescription_.empty() ? "a bad request" : requestDescription_);
    resetConnection();
}

void Session::stopWatching()
{
    ++watch_;
    progressTimer_.cancel();
}

void Session::finishResponse()
{
    stopWatching();
    file_.reset();
    bytes_.reset();
    segments_.clear();
    requestDescription_.clear();
    if (keepAlive_) {
        awaitRequest();
    } else {
        lingerAndClose();
    }
}

// Gives up on a peer that takes nothing: the connection is reset rather than closed, so that
// the system does not keep trying to deliver what is queued for it.
void Session::resetConnection()
{
    boost::system::error_code ignored;
    stream_.socket().set_option(net::socket_base::linger(true, 0), ignored);
    end();
}

void Session::end()
{
    if (phase_ == Phase::Closed) {
        return;
    }
    phase_ = Phase::Closed;
    stopWatching();
    file_.reset();
    bytes_.reset();
    stream_.close();
}

void Session::lingerAndClose()
{
    phase_ = Phase::Closed;
    boost::system::error_code error;
    stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, error);
    if (error) {
        return;
    }
    stream_.expires_after(lingerTime);
    drain();
}

void Session::drain()
{
    stream_.async_read_some(net::buffer(readBuffer_),
                            [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                                if (!error) {
                                    self->drain();
                                }
                            });
}
