#include "Session.h"

#include "Crypto.h"

#include <boost/asio/write.hpp>

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

namespace asio = boost::asio;

namespace {

// A body for the log, on one line: its text (line ends as \r and \n) when it is printable,
// else its length and leading bytes.
std::string describeBody(ByteView body)
{
    bool printable = std::all_of(body.begin(), body.end(), [](std::uint8_t c) {
        return c == '\n' || c == '\r' || c == '\t' || (c >= 0x20 && c < 0x7f);
    });
    if (printable) {
        std::string text;
        for (std::uint8_t c : body)
            text += c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, static_cast<char>(c));
        return text;
    }
    std::string hex = toHex(body.first(std::min<std::size_t>(body.size(), 48)));
    return "<" + std::to_string(body.size()) + " bytes: " + hex + (body.size() > 48 ? "...>" : ">");
}

} // namespace

Session::Session(asio::ip::tcp::socket socket, int id, Shared& shared)
    : socket_(std::move(socket)), shared_(shared), state_(id), feedbackLimit_(socket_.get_executor()),
      pause_(socket_.get_executor()), holdLimit_(socket_.get_executor())
{
    state_.openEventPort = [this] { return openEventPort(); };
    state_.feedbackArrived = [this] { feedbackArrived(); };
}

void Session::start()
{
    if (shared_.faults.acceptFile)
        sendFile(*shared_.faults.acceptFile);
    read();
}

void Session::close()
{
    if (closed_)
        return;
    closed_ = true;
    if (!pieces_.empty() && std::holds_alternative<FileFeed>(pieces_.front()))
        shared_.console.event("FILE-CUT " + std::to_string(state_.id) + " " + std::to_string(fileWritten_));
    boost::system::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    pause_.cancel();
    holdLimit_.cancel();
    feedbackLimit_.cancel();
    if (events_)
        events_->close();
}

void Session::read()
{
    socket_.async_read_some(
        asio::buffer(buffer_), [self = shared_from_this()](boost::system::error_code ec, std::size_t size) {
            if (self->closed_)
                return;
            if (ec) {
                if (ec != asio::error::eof && ec != asio::error::connection_reset)
                    self->shared_.console.diagnostic("connection " + std::to_string(self->state_.id) +
                                                     ": read failed: " + ec.message());
                self->close();
                return;
            }
            self->receive(size);
            if (!self->closing_ && !self->closed_)
                self->read();
        });
}

bool Session::take(std::string_view wire)
{
    if (!channel_) {
        reader_.append(wire.data(), wire.size());
        return true;
    }
    SecureChannel::Opened opened = channel_->open(wire);
    if (!opened.problem.empty()) {
        std::string id = std::to_string(state_.id);
        shared_.console.diagnostic("connection " + id + ": " + opened.problem + "; closing");
        shared_.console.event("BAD-BLOCK " + id);
        close();
        return false;
    }
    reader_.append(opened.plaintext.data(), opened.plaintext.size());
    return true;
}

void Session::receive(std::size_t size)
{
    if (!take(std::string_view(buffer_.data(), size)))
        return;
    while (!closing_ && !closed_) {
        Request request;
        std::string problem;
        RequestReader::Status status = reader_.next(request, problem);
        if (status == RequestReader::Status::NeedMore)
            return;
        if (status == RequestReader::Status::Malformed) {
            shared_.console.diagnostic("connection " + std::to_string(state_.id) + ": " + problem +
                                       "; closing");
            answer(Response::withStatus(400));
            closeWhenWritten();
            return;
        }
        handle(request);
    }
}

void Session::handle(const Request& request)
{
    ++requests_;
    shared_.recorder.record(state_.id, requests_, request);
    if (shared_.log)
        logRequest(request);
    if (const std::string* file = answerFile(request)) {
        if (shared_.log)
            shared_.console.diagnostic("connection " + std::to_string(state_.id) + " -> the bytes of " +
                                       *file);
        sendFile(*file);
    } else if (dropped(request)) {
        shared_.console.diagnostic("connection " + std::to_string(state_.id) + ": not answering \"" +
                                   request.line + "\" (--drop-answer)");
    } else {
        Response response;
        try {
            response = shared_.receiver.answer(state_, request);
        } catch (const std::exception& e) {
            shared_.console.diagnostic("connection " + std::to_string(state_.id) + ": \"" + request.line +
                                       "\" failed: " + e.what());
            response = Response::withStatus(500);
        }
        // An answer speaks the request's protocol and carries its sequence number.
        if (request.version.starts_with("RTSP/"))
            response.version = "RTSP/1.0";
        if (std::optional<std::string> sequence = request.header("CSeq"))
            response.extraHeaders.emplace_back("CSeq", *sequence);
        answer(response);
        if (state_.encryptAfterAnswer)
            startEncryption();
    }
    if (shared_.faults.closeAfter != 0 && requests_ >= shared_.faults.closeAfter)
        closeWhenWritten();
}

void Session::answer(const Response& response)
{
    if (shared_.log)
        logResponse(response);
    std::string bytes = response.serialize();
    send(channel_ ? channel_->seal(bytes) : std::move(bytes));
}

void Session::startEncryption()
{
    state_.sessionSecret = std::move(*state_.encryptAfterAnswer);
    state_.encryptAfterAnswer.reset();
    channel_.emplace(SecureChannel::control(state_.sessionSecret));
    state_.encrypted = true;
    shared_.console.event("ENCRYPTED " + std::to_string(state_.id));
    // What came after the last plaintext request is the start of the encrypted stream.
    std::string early = reader_.takeBuffered();
    if (!early.empty())
        take(early);
}

unsigned short Session::openEventPort()
{
    if (events_)
        return events_->port();
    boost::system::error_code localError;
    boost::system::error_code peerError;
    asio::ip::address local = socket_.local_endpoint(localError).address();
    asio::ip::address peer = socket_.remote_endpoint(peerError).address();
    if (localError || peerError)
        return 0;
    try {
        events_ = std::make_shared<EventChannel>(
            socket_.get_executor(), local, peer, state_.sessionSecret,
            EventChannel::Settings{state_.id, shared_.settings.eventReplyLimit, shared_.receiverIdentifier},
            shared_.console);
    } catch (const std::exception& e) {
        shared_.console.diagnostic("connection " + std::to_string(state_.id) +
                                   ": event connection: " + e.what());
        return 0;
    }
    events_->start();
    return events_->port();
}

void Session::feedbackArrived()
{
    std::string id = std::to_string(state_.id);
    shared_.console.event("FEEDBACK " + id);
    unsigned serial = ++feedbackSerial_;
    feedbackLimit_.expires_after(shared_.settings.feedbackLimit);
    feedbackLimit_.async_wait([self = shared_from_this(), serial, id](boost::system::error_code ec) {
        if (!ec && !self->closed_ && serial == self->feedbackSerial_)
            self->shared_.console.event("FEEDBACK-STOPPED " + id);
    });
}

bool Session::dropped(const Request& request) const
{
    const std::vector<std::string>& paths = shared_.faults.dropPaths;
    return std::find(paths.begin(), paths.end(), request.path) != paths.end();
}

const std::string* Session::answerFile(const Request& request) const
{
    for (const auto& [path, file] : shared_.faults.answerFiles) {
        if (path == request.path)
            return &file;
    }
    return nullptr;
}

void Session::send(std::string bytes)
{
    if (shared_.garbagePending) {
        shared_.garbagePending = false;
        bytes = asText(crypto::randomBytes(bytes.size()));
        shared_.console.diagnostic("connection " + std::to_string(state_.id) +
                                   ": answer replaced by random bytes (--garbage)");
    }
    if (!shared_.faults.coalesce) {
        write(std::move(bytes));
        return;
    }
    if (held_) {
        std::string both = std::move(*held_) + bytes;
        held_.reset();
        holdLimit_.cancel();
        write(std::move(both));
        return;
    }
    held_ = std::move(bytes);
    unsigned serial = ++heldSerial_;
    holdLimit_.expires_after(Faults::coalesceLimit);
    holdLimit_.async_wait([self = shared_from_this(), serial](boost::system::error_code ec) {
        if (ec || self->closed_ || !self->held_ || self->heldSerial_ != serial)
            return;
        self->releaseHeld();
    });
}

void Session::sendFile(const std::string& path)
{
    std::optional<FileFeed> feed;
    try {
        feed.emplace(path);
    } catch (const std::exception& e) {
        shared_.console.diagnostic("connection " + std::to_string(state_.id) + ": " + e.what() +
                                   "; answering 500 instead");
        send(Response::withStatus(500).serialize());
        return;
    }
    releaseHeld();
    pieces_.push_back(std::move(*feed));
    if (!writing_)
        writeNext();
}

void Session::releaseHeld()
{
    if (!held_)
        return;
    std::string held = std::move(*held_);
    held_.reset();
    holdLimit_.cancel();
    write(std::move(held));
}

void Session::write(std::string bytes)
{
    std::size_t count = std::min(shared_.faults.fragments, std::max<std::size_t>(bytes.size(), 1));
    std::size_t done = 0;
    for (std::size_t i = 1; i <= count; ++i) {
        std::size_t end = bytes.size() * i / count;
        pieces_.push_back(bytes.substr(done, end - done));
        done = end;
    }
    if (!writing_)
        writeNext();
}

void Session::writeNext()
{
    if (pieces_.empty()) {
        writing_ = false;
        if (closing_ && !held_)
            close();
        return;
    }
    writing_ = true;
    if (std::holds_alternative<FileFeed>(pieces_.front())) {
        writeFilePiece();
        return;
    }
    asio::async_write(socket_, asio::buffer(std::get<std::string>(pieces_.front())),
                      [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                          if (self->closed_)
                              return;
                          if (ec) {
                              self->shared_.console.diagnostic("connection " +
                                                               std::to_string(self->state_.id) +
                                                               ": write failed: " + ec.message());
                              self->close();
                              return;
                          }
                          self->pieces_.pop_front();
                          if (self->shared_.faults.fragments > 1 && !self->pieces_.empty() &&
                              std::holds_alternative<std::string>(self->pieces_.front())) {
                              self->pause_.expires_after(Faults::fragmentPause);
                              self->pause_.async_wait([self](boost::system::error_code waited) {
                                  if (!waited && !self->closed_)
                                      self->writeNext();
                              });
                              return;
                          }
                          self->writeNext();
                      });
}

void Session::writeFilePiece()
{
    std::string id = std::to_string(state_.id);
    try {
        filePiece_ = std::get<FileFeed>(pieces_.front()).next();
    } catch (const std::exception& e) {
        shared_.console.diagnostic("connection " + id + ": " + e.what());
        close();
        return;
    }
    if (filePiece_.empty()) {
        shared_.console.event("FILE-SENT " + id + " " + std::to_string(std::exchange(fileWritten_, 0)));
        pieces_.pop_front();
        writeNext();
        return;
    }
    asio::async_write(socket_, asio::buffer(filePiece_),
                      [self = shared_from_this(), id](boost::system::error_code ec, std::size_t written) {
                          self->fileWritten_ += written;
                          if (self->closed_)
                              return;
                          if (ec) {
                              self->shared_.console.diagnostic("connection " + id +
                                                               ": write failed: " + ec.message());
                              self->close();
                              return;
                          }
                          self->writeNext();
                      });
}

void Session::closeWhenWritten()
{
    closing_ = true;
    releaseHeld();
    if (!writing_ && pieces_.empty())
        close();
}

void Session::logRequest(const Request& request)
{
    std::string prefix = "connection " + std::to_string(state_.id) + " <- ";
    shared_.console.diagnostic(prefix + request.line);
    for (const auto& [name, value] : request.headers)
        shared_.console.diagnostic(prefix + name + ": " + value);
    if (!request.body.empty())
        shared_.console.diagnostic(prefix + describeBody(request.body));
}

void Session::logResponse(const Response& response)
{
    std::string prefix = "connection " + std::to_string(state_.id) + " -> ";
    shared_.console.diagnostic(prefix + response.statusLine());
    if (!response.contentType.empty())
        shared_.console.diagnostic(prefix + "Content-Type: " + response.contentType);
    for (const auto& [name, value] : response.extraHeaders)
        shared_.console.diagnostic(prefix + name + ": " + value);
    if (!response.body.empty())
        shared_.console.diagnostic(prefix + describeBody(response.body));
}
