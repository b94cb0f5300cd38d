#pragma once

#include "server/ServerContext.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

// Accepts connections for one server and gives each a Session, as far as the peer's
// connection limits allow; a connection beyond them is closed at once.
class Listener : public std::enable_shared_from_this<Listener>
{
public:
    Listener(boost::asio::io_context& io, std::shared_ptr<ServerContext> context);

    // Listens on `address` ("::" or "0.0.0.0": every interface) at `port`, or, when that port
    // cannot be had, at a port the system picks (logged); 0 asks for that at once. Nothing on
    // success, otherwise why not.
    std::optional<std::string> open(const std::string& address, std::uint16_t port);
    std::uint16_t port() const;
    void accept();

    // From any thread: from now on the listening socket refuses connections; it is closed
    // with the event loop.
    void refuseConnections();

private:
    boost::system::error_code listenAt(const boost::asio::ip::address& address, std::uint16_t port);
    void onAccept(const boost::system::error_code& error, boost::asio::ip::tcp::socket socket);

    boost::asio::io_context& io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retryTimer_;
    std::shared_ptr<ServerContext> context_;
    int listeningSocket_ = -1;
    std::atomic<bool> refusing_{false};
};
