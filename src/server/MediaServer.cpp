#include "server/MediaServer.h"

#include "server/Listener.h"
#include "server/PeerAccess.h"
#include "server/ServerContext.h"

#include <algorithm>
#include <csignal>
#include <system_error>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <pthread.h>
#include <spdlog/spdlog.h>

namespace {

// I/O threads: enough for a few transfers at once; sendfile leaves the copying to the kernel,
// and whatever may block (opening a file, a provider) runs on threads of its own.
unsigned int threadCount()
{
    return std::clamp(std::thread::hardware_concurrency(), 2U, 4U);
}

// sendfile(2) has no MSG_NOSIGNAL: a peer that has gone raises SIGPIPE in the thread that
// writes. Blocked in the serving threads, it turns into EPIPE there and leaves the rest of
// the process alone.
void blockSigpipeInThisThread()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

} // namespace

namespace {

// The event loop of a running server, shared by its owner and its I/O threads (detached): the
// last of them to let go destroys it, and with it every pending handler, every session and so
// every connection, and the listener. The way in for other threads closes first.
struct EventLoop
{
    boost::asio::io_context io;
    std::shared_ptr<LoopHandOver> handOver = std::make_shared<LoopHandOver>();

    ~EventLoop() { handOver->close(); }
};

} // namespace

// A started server as its owner holds it.
class MediaServer::Running
{
public:
    std::shared_ptr<EventLoop> loop;
    std::shared_ptr<Listener> listener;
};

MediaServer::MediaServer(std::shared_ptr<const PublishedFiles> published, MediaServerOptions options)
    : published_(std::move(published)), options_(std::move(options)), access_(std::make_shared<PeerAccess>())
{
}

MediaServer::~MediaServer()
{
    stop();
}

std::optional<std::string> MediaServer::start()
{
    if (running_) {
        return "the server is already running";
    }
    if (!published_) {
        return "no set of published files was given";
    }
    auto running = std::make_unique<Running>();
    running->loop = std::make_shared<EventLoop>();
    auto context = std::make_shared<ServerContext>();
    context->published = published_;
    context->access = access_;
    context->options = options_;
    context->handOver = running->loop->handOver;
    running->listener = std::make_shared<Listener>(running->loop->io, context);
    if (std::optional<std::string> error = running->listener->open(options_.listenAddress, options_.port)) {
        return error;
    }
    const std::uint16_t listeningPort = running->listener->port();
    running->listener->accept();
    for (unsigned int i = 0; i < threadCount(); ++i) {
        try {
            std::thread([loop = running->loop] {
                blockSigpipeInThisThread();
                loop->io.run();
            }).detach();
        } catch (const std::system_error& error) {
            if (i == 0) {
                running->listener->refuseConnections();
                running->loop->io.stop();
                return std::string("cannot start a serving thread: ") + error.what();
            }
            spdlog::warn("Media server: serving on {} threads only: {}", i, error.what());
            break;
        }
    }
    running_ = std::move(running);
    port_ = listeningPort;
    spdlog::info("Media server: listening on port {}", listeningPort);
    return std::nullopt;
}

void MediaServer::stop()
{
    if (!running_) {
        return;
    }
    port_ = 0;
    running_->listener->refuseConnections();
    running_->loop->io.stop();
    running_->listener.reset();
    running_->loop.reset();
    running_.reset();
}

void MediaServer::setAppleTvAddresses(const std::vector<std::string>& addresses)
{
    access_->setAppleTvAddresses(addresses);
}

std::uint64_t MediaServer::connectionsReached() const
{
    return access_->arrivals();
}
