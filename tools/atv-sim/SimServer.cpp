#include "SimServer.h"

#include "ModernReceiver.h"
#include "Receiver.h"

#include <unistd.h>

#include <csignal>
#include <stdexcept>

namespace asio = boost::asio;

namespace {

// A command line longer than this is dropped whole.
constexpr std::size_t maxCommandLine = 1024;

} // namespace

SimServer::SimServer(const Options& options, Console& console)
    : acceptor_(io_), signals_(io_, SIGTERM, SIGINT), console_(console), commands_(options.receiver, console),
      pairings_(options.receiver.protocol == Protocol::Modern
                    ? std::optional<PairingStore>(std::in_place, options.receiver.pairingsPath)
                    : std::nullopt),
      receiver_(pairings_ ? std::unique_ptr<RequestHandler>(std::make_unique<ModernReceiver>(
                                options.receiver, commands_, *pairings_, console))
                          : std::make_unique<Receiver>(options.receiver, commands_, console)),
      recorder_(options.recordPath), shared_{
                                         options.faults, options.receiver,
                                         *receiver_,     recorder_,
                                         console,        pairings_ ? pairings_->identifier() : std::string(),
                                         options.log,    options.faults.garbage}
{
    boost::system::error_code ec;
    asio::ip::address address = asio::ip::make_address(options.listenAddress, ec);
    if (ec)
        throw std::runtime_error("\"" + options.listenAddress + "\" is not an IP address");
    asio::ip::tcp::endpoint endpoint(address, options.listenPort);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint, ec);
    if (ec)
        throw std::runtime_error("cannot listen on " + options.listenAddress + ":" +
                                 std::to_string(options.listenPort) + ": " + ec.message());
    acceptor_.listen();

    signals_.async_wait([this](boost::system::error_code waited, int signal) {
        if (!waited)
            stop(signal == SIGTERM ? "SIGTERM" : "SIGINT");
    });
    if (options.stdinLifetime) {
        int input = ::dup(STDIN_FILENO);
        if (input < 0)
            throw std::runtime_error("cannot watch standard input");
        standardInput_.emplace(io_, input);
        watchStandardInput();
    }
    accept();
}

void SimServer::run()
{
    io_.run();
}

void SimServer::accept()
{
    acceptor_.async_accept([this](boost::system::error_code ec, asio::ip::tcp::socket socket) {
        if (ec == asio::error::operation_aborted)
            return;
        if (ec) {
            console_.diagnostic("accept failed: " + ec.message());
        } else {
            std::erase_if(sessions_, [](const std::weak_ptr<Session>& s) { return s.expired(); });
            auto session = std::make_shared<Session>(std::move(socket), nextId_++, shared_);
            sessions_.push_back(session);
            session->start();
        }
        accept();
    });
}

void SimServer::watchStandardInput()
{
    standardInput_->async_read_some(
        asio::buffer(inputBuffer_), [this](boost::system::error_code ec, std::size_t size) {
            if (ec == asio::error::operation_aborted)
                return;
            if (ec) {
                stop("standard input closed");
                return;
            }
            for (char c : std::string_view(inputBuffer_.data(), size)) {
                if (c != '\n') {
                    if (inputLine_.size() <= maxCommandLine)
                        inputLine_ += c;
                    continue;
                }
                if (inputLine_.size() <= maxCommandLine)
                    command(inputLine_);
                else
                    console_.diagnostic("a command line longer than " + std::to_string(maxCommandLine) +
                                        " bytes, dropped");
                inputLine_.clear();
            }
            watchStandardInput();
        });
}

void SimServer::command(const std::string& line)
{
    constexpr std::string_view forget = "forget ";
    if (!pairings_ && (line.starts_with(forget) || line == "forget-all")) {
        console_.diagnostic("\"" + line + "\": pairings are remembered with --protocol modern only");
        return;
    }
    if (line.starts_with(forget)) {
        std::string controller = line.substr(forget.size());
        if (!pairings_->forget(controller)) {
            console_.diagnostic("\"" + line + "\": no such pairing");
            return;
        }
        closeSessionsOf(controller);
        console_.event("FORGOTTEN " + controller);
    } else if (line == "forget-all") {
        pairings_->forgetAll();
        closeSessionsOf({});
        console_.event("FORGOTTEN *");
    } else if (!line.empty()) {
        console_.diagnostic("unknown command \"" + line + "\"");
    }
}

// Closes the connections that verified the controller's pairing (every verified one when
// `controller` is empty), as a receiver does with the sessions of a pairing it drops.
void SimServer::closeSessionsOf(const std::string& controller)
{
    for (const std::weak_ptr<Session>& weak : sessions_) {
        std::shared_ptr<Session> session = weak.lock();
        if (session && !session->controller().empty() &&
            (controller.empty() || session->controller() == controller))
            session->close();
    }
}

void SimServer::stop(const std::string& why)
{
    console_.diagnostic("stopping: " + why);
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    signals_.cancel(ignored);
    if (standardInput_)
        standardInput_->close(ignored);
    for (const std::weak_ptr<Session>& weak : sessions_) {
        if (std::shared_ptr<Session> session = weak.lock())
            session->close();
    }
    commands_.stopPlayer();
}
