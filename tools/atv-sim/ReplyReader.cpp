#include "ReplyReader.h"

#include <strings.h>

#include <charconv>

ReplyReader::Status ReplyReader::next(int& status, std::string& problem)
{
    std::size_t headEnd = std::string::npos;
    std::size_t bodyStart = 0;
    for (std::size_t at = buffer_.find('\n'); at != std::string::npos; at = buffer_.find('\n', at + 1)) {
        std::size_t next = at + 1;
        if (next < buffer_.size() && buffer_[next] == '\n') {
            headEnd = at;
            bodyStart = next + 1;
            break;
        }
        if (next + 1 < buffer_.size() && buffer_[next] == '\r' && buffer_[next + 1] == '\n') {
            headEnd = at;
            bodyStart = next + 2;
            break;
        }
    }
    if (headEnd == std::string::npos) {
        if (buffer_.size() > maxHead) {
            problem = "an answer head longer than " + std::to_string(maxHead) + " bytes";
            return Status::Malformed;
        }
        return Status::NeedMore;
    }
    if (bodyStart > maxHead) {
        problem = "an answer head longer than " + std::to_string(maxHead) + " bytes";
        return Status::Malformed;
    }
    std::string_view head(buffer_.data(), headEnd);
    std::string_view statusLine = head.substr(0, head.find('\n'));
    if (!statusLine.empty() && statusLine.back() == '\r')
        statusLine.remove_suffix(1);
    std::size_t space = statusLine.find(' ');
    int code = 0;
    if (!(statusLine.starts_with("RTSP/") || statusLine.starts_with("HTTP/")) ||
        space == std::string_view::npos || statusLine.size() < space + 4 ||
        std::from_chars(statusLine.data() + space + 1, statusLine.data() + space + 4, code).ec !=
            std::errc()) {
        problem = "an unreadable status line \"" + std::string(statusLine) + "\"";
        return Status::Malformed;
    }
    std::size_t length = 0;
    for (std::size_t at = head.find('\n'); at != std::string_view::npos; at = head.find('\n', at + 1)) {
        std::string_view line = head.substr(at + 1, head.find('\n', at + 1) - at - 1);
        if (line.size() >= 15 && strncasecmp(line.data(), "Content-Length:", 15) == 0) {
            std::string_view value = line.substr(15);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            while (!value.empty() && (value.back() == '\r' || value.back() == ' '))
                value.remove_suffix(1);
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
            if (value.empty() || error != std::errc() || end != value.data() + value.size() ||
                length > maxBody) {
                problem = "a bad Content-Length \"" + std::string(value) + "\"";
                return Status::Malformed;
            }
        }
    }
    if (buffer_.size() - bodyStart < length)
        return Status::NeedMore;
    status = code;
    buffer_.erase(0, bodyStart + length);
    return Status::Ready;
}
