#pragma once

#include "ConnectionState.h"
#include "Console.h"
#include "EventChannel.h"
#include "Faults.h"
#include "FileFeed.h"
#include "ReceiverSettings.h"
#include "Recorder.h"
#include "RequestHandler.h"
#include "RequestReader.h"
#include "SecureChannel.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>

// One control connection: reads requests, has the receiver answer them in order, and writes
// the answers, with whatever faults were asked for. Once the receiver has verified a pairing
// on it, the connection is encrypted from the next byte on in both directions (ENCRYPTED); a
// block that does not open closes it at once (BAD-BLOCK). It owns the event connection of its
// session and watches the session's feedback (FEEDBACK, and FEEDBACK-STOPPED when none has
// come within the limit).
class Session : public std::enable_shared_from_this<Session>
{
public:
    // What every session of a run shares. Used on the network thread only.
    struct Shared
    {
        const Faults& faults;
        const ReceiverSettings& settings;
        RequestHandler& receiver;
        Recorder& recorder;
        Console& console;
        std::string receiverIdentifier; // what the event connection's updateInfo names
        bool log;
        bool garbagePending; // set by --garbage, cleared once the first answer has been spoilt
    };

    Session(boost::asio::ip::tcp::socket socket, int id, Shared& shared);

    void start();
    void close();
    // The controller whose pairing this connection verified; empty when none.
    const std::string& controller() const { return state_.controller; }

private:
    void read();
    void receive(std::size_t size);
    // Takes bytes off the wire, decrypting them once the connection is encrypted; false when
    // a block did not open and the connection has been closed.
    bool take(std::string_view wire);
    void handle(const Request& request);
    void answer(const Response& response);
    void startEncryption();
    unsigned short openEventPort();
    void feedbackArrived();
    void send(std::string bytes);
    void sendFile(const std::string& path);
    void write(std::string bytes);
    void writeNext();
    void writeFilePiece();
    void releaseHeld();
    void closeWhenWritten();
    void logRequest(const Request& request);
    void logResponse(const Response& response);
    bool dropped(const Request& request) const;
    const std::string* answerFile(const Request& request) const;

    boost::asio::ip::tcp::socket socket_;
    Shared& shared_;
    ConnectionState state_;
    RequestReader reader_;
    std::optional<SecureChannel> channel_;
    std::shared_ptr<EventChannel> events_;
    boost::asio::steady_timer feedbackLimit_;
    unsigned feedbackSerial_ = 0;
    std::array<char, 16 * 1024> buffer_;
    std::size_t requests_ = 0;

    // What is still to be written, in order: bytes, or a file read as it goes.
    std::deque<std::variant<std::string, FileFeed>> pieces_;
    bool writing_ = false;
    std::string filePiece_;       // the piece of the file at the front being written
    std::size_t fileWritten_ = 0; // bytes of that file written so far
    boost::asio::steady_timer pause_;

    std::optional<std::string> held_;
    unsigned heldSerial_ = 0;
    boost::asio::steady_timer holdLimit_;

    bool closing_ = false; // no more requests are read; closes once everything is written
    bool closed_ = false;
};
