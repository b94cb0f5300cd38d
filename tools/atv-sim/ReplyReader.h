#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Reads the answers a sender gives on the event connection: a status line ("RTSP/1.0 200 OK"
// or "HTTP/1.1 200 OK"), header lines and a body of Content-Length bytes, each line ended by
// CR LF or LF. A head longer than maxHead, a body longer than maxBody or an unreadable line
// makes the stream malformed.
class ReplyReader
{
public:
    enum class Status
    {
        NeedMore,
        Ready,
        Malformed
    };

    void append(std::string_view bytes) { buffer_.append(bytes); }
    // Takes the next whole answer off the buffer, its status code in `status`; `problem` says
    // why the stream is malformed.
    Status next(int& status, std::string& problem);

    static constexpr std::size_t maxHead = 8 * 1024;
    static constexpr std::size_t maxBody = 64 * 1024;

private:
    std::string buffer_;
};
