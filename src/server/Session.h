#pragma once

#include "server/FileDescriptor.h"
#include "server/PeerAccess.h"
#include "server/PreparedResponse.h"
#include "server/RequestHeadReader.h"
#include "server/Response.h"
#include "server/ServerContext.h"

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

// One client connection. Reads request heads within their time limits and answers each:
// errors at once; a published resource once a thread of its own has opened the file or had
// the provider make the body, so that neither a hung file system nor a slow provider holds up
// the server's I/O threads. Sends file bodies with sendfile(2), nothing of the file held in
// memory. While a response is being prepared or written, a stretch of the progress timeout
// without a byte going out resets the connection. The session ends (and the socket closes,
// and its connection slot is given back) when the last handler holding it is gone.
class Session : public std::enable_shared_from_this<Session>
{
public:
    Session(boost::asio::ip::tcp::socket socket, std::shared_ptr<ServerContext> context,
            boost::asio::ip::address peer, PeerAccess::Slot slot);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void start();

private:
    using Clock = std::chrono::steady_clock;

    enum class Phase
    {
        Reading,
        Preparing,
        Writing,
        Closed
    };

    void awaitRequest();
    void readHead();
    void onRead(const boost::system::error_code& error, std::size_t size);
    void takeBufferedBytes();
    void answer();
    void prepare(ResourceRequest request);
    void onPrepared(PreparedResponse prepared);
    void send(Response response);
    void startSegment(std::size_t index);
    void pump();
    ssize_t sendFromSource(int socket);
    void awaitWritable();
    void watchProgress();
    void armProgressTimer(unsigned int watch);
    void onProgressTimer(const boost::system::error_code& error, unsigned int watch);
    void stopWatching();
    void finishResponse();
    void resetConnection();
    void end();
    void lingerAndClose();
    void drain();

    boost::beast::tcp_stream stream_;
    boost::asio::steady_timer progressTimer_;
    std::shared_ptr<ServerContext> context_;
    boost::asio::ip::address peerAddress_;
    std::string peer_;
    PeerAccess::Slot slot_;
    Phase phase_ = Phase::Reading;
    std::array<char, 16 * 1024> readBuffer_{};
    std::string buffered_;
    RequestHeadReader reader_;
    Clock::time_point headDeadline_;
    Clock::time_point lineDeadline_;
    std::string requestDescription_;
    Clock::time_point lastProgress_;
    unsigned int watch_ = 0;
    std::vector<BodySegment> segments_;
    bool keepAlive_ = false;
    FileDescriptor file_;
    std::shared_ptr<const std::string> bytes_;
    std::size_t segment_ = 0;
    std::size_t prefixSent_ = 0;
    std::uint64_t sourceOffset_ = 0;
    std::uint64_t sourceRemaining_ = 0;
};
