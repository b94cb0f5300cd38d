#pragma once

#include "Bytes.h"
#include "Console.h"
#include "ReplyReader.h"
#include "SecureChannel.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

// The event connection of one remote-control session: a port of its own, opened by SETUP,
// where the sender connects (from the address of its control connection; others are turned
// away). The connection is encrypted from its first byte (the "Events-" keys of the session's
// secret). The receiver sends POST /command with an updateInfo property list and closes the
// connection unless it is answered 200 within the reply limit. Prints EVENTS when the sender
// has connected, EVENTS-ANSWERED when it has answered 200, EVENTS-CLOSED with the reason when
// the connection ends.
class EventChannel : public std::enable_shared_from_this<EventChannel>
{
public:
    struct Settings
    {
        int connectionId;
        std::chrono::milliseconds replyLimit;
        std::string receiverIdentifier;
    };

    // Listens on an ephemeral port of `local`; throws when it cannot.
    EventChannel(const boost::asio::any_io_executor& executor, const boost::asio::ip::address& local,
                 const boost::asio::ip::address& peer, ByteView secret, Settings settings, Console& console);

    unsigned short port() const { return port_; }
    void start();
    void close();

private:
    void accept();
    void sendCommand();
    void read();
    void receive(std::size_t size);
    void end(const std::string& why);
    std::string command() const;

    boost::asio::ip::tcp::acceptor acceptor_;
    std::optional<boost::asio::ip::tcp::socket> socket_;
    boost::asio::ip::address peer_;
    unsigned short port_ = 0;
    SecureChannel channel_;
    Settings settings_;
    Console& console_;
    boost::asio::steady_timer replyLimit_;
    ReplyReader replies_;
    std::array<char, 4096> buffer_;
    std::string written_; // the encrypted command, kept while it is written
    bool answered_ = false;
    bool closed_ = false;
};
