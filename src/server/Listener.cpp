#include "server/Listener.h"

#include "server/LogText.h"
#include "server/Session.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/strand.hpp>
#include <spdlog/spdlog.h>
#include <sys/socket.h>

namespace {

namespace net = boost::asio;
using net::ip::tcp;

// After a failed accept (out of file descriptors, say) the next one waits this long.
constexpr std::chrono::milliseconds acceptRetryDelay{100};

// Binds with SO_REUSEADDR, so that a fixed port can be taken again at once by the server that
// replaces this one, while connections of this one linger in TIME_WAIT.
boost::system::error_code listenOn(tcp::acceptor& acceptor, const tcp::endpoint& endpoint)
{
    boost::system::error_code error;
    acceptor.open(endpoint.protocol(), error);
    if (!error) {
        acceptor.set_option(net::socket_base::reuse_address(true), error);
    }
    if (!error && endpoint.protocol() == tcp::v6() && endpoint.address().is_unspecified()) {
        acceptor.set_option(net::ip::v6_only(false), error);
    }
    if (!error) {
        acceptor.bind(endpoint, error);
    }
    if (!error) {
        acceptor.listen(net::socket_base::max_listen_connections, error);
    }
    if (error) {
        boost::system::error_code ignored;
        acceptor.close(ignored);
    }
    return error;
}

// "[::1]" as the parser takes it; an IPv4-mapped IPv6 address as IPv4.
std::optional<net::ip::address> parseAddress(std::string text)
{
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    }
    boost::system::error_code error;
    const net::ip::address address = net::ip::make_address(text, error);
    if (error) {
        return std::nullopt;
    }
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
    }
    return address;
}

} // namespace

Listener::Listener(net::io_context& io, std::shared_ptr<ServerContext> context)
    : io_(io), acceptor_(io), retryTimer_(io), context_(std::move(context))
{
}

boost::system::error_code Listener::listenAt(const net::ip::address& address, std::uint16_t port)
{
    const boost::system::error_code error = listenOn(acceptor_, tcp::endpoint(address, port));
    if (!error || !(address.is_v6() && address.is_unspecified())) {
        return error;
    }
    const boost::system::error_code v4Error = listenOn(acceptor_, tcp::endpoint(tcp::v4(), port));
    if (!v4Error) {
        spdlog::info("Media server: IPv6 is not available ({}); listening on IPv4 only", error.message());
    }
    return v4Error;
}

std::optional<std::string> Listener::open(const std::string& address, std::uint16_t port)
{
    const std::optional<net::ip::address> parsed = parseAddress(address);
    if (!parsed) {
        return "cannot listen on \"" + printable(address) + "\": it is not an IP address";
    }
    if (port != 0) {
        const boost::system::error_code error = listenAt(*parsed, port);
        if (!error) {
            listeningSocket_ = acceptor_.native_handle();
            return std::nullopt;
        }
        spdlog::warn(
            "Media server: port {} on {} is not available ({}); listening on a port the system picks", port,
            parsed->to_string(), error.message());
    }
    const boost::system::error_code error = listenAt(*parsed, 0);
    if (error) {
        return "cannot listen on " + parsed->to_string() + ": " + error.message();
    }
    listeningSocket_ = acceptor_.native_handle();
    return std::nullopt;
}

std::uint16_t Listener::port() const
{
    boost::system::error_code error;
    const tcp::endpoint endpoint = acceptor_.local_endpoint(error);
    return error ? 0 : endpoint.port();
}

void Listener::accept()
{
    acceptor_.async_accept(
        net::make_strand(io_),
        [self = shared_from_this()](const boost::system::error_code& error, tcp::socket socket) {
            self->onAccept(error, std::move(socket));
        });
}

void Listener::refuseConnections()
{
    refusing_ = true;
    if (listeningSocket_ >= 0) {
        ::shutdown(listeningSocket_, SHUT_RDWR);
    }
}

void Listener::onAccept(const boost::system::error_code& error, tcp::socket socket)
{
    if (refusing_ || error == net::error::operation_aborted) {
        return;
    }
    if (error) {
        spdlog::error("Media server: accepting a connection failed: {}", error.message());
        retryTimer_.expires_after(acceptRetryDelay);
        retryTimer_.async_wait([self = shared_from_this()](const boost::system::error_code& waitError) {
            if (!waitError) {
                self->accept();
            }
        });
        return;
    }
    boost::system::error_code peerError;
    const tcp::endpoint peer = socket.remote_endpoint(peerError);
    if (peerError) {
        socket.close(peerError);
        accept();
        return;
    }
    std::string refusal;
    std::optional<PeerAccess::Slot> slot = context_->access->admit(peer.address(), refusal);
    if (slot) {
        std::make_shared<Session>(std::move(socket), context_, peer.address(), std::move(*slot))->start();
    } else {
        spdlog::warn("Media server: refusing a connection from {}: {}",
                     PeerAccess::normalized(peer.address()).to_string(), refusal);
        socket.close(peerError);
    }
    accept();
}
