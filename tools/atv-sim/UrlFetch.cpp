#include "UrlFetch.h"

extern "C"
{
#include <libavformat/avio.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include <stdexcept>

namespace {

constexpr const char* readTimeoutMicroseconds = "10000000";
constexpr const char* allowedProtocols = "http,https,tcp,tls,crypto";

std::string describe(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

} // namespace

UrlFetch::UrlFetch(const std::atomic<bool>& abort, std::chrono::milliseconds limit)
    : abort_(abort), limit_(limit)
{
}

int UrlFetch::interrupted(void* fetch)
{
    auto* self = static_cast<UrlFetch*>(fetch);
    return self->abort_.load() || std::chrono::steady_clock::now() > self->deadline_ ? 1 : 0;
}

std::string UrlFetch::whole(const std::string& url, std::size_t maxBytes)
{
    return read(url, maxBytes, true);
}

std::string UrlFetch::head(const std::string& url, std::size_t count)
{
    return read(url, count, false);
}

std::string UrlFetch::read(const std::string& url, std::size_t maxBytes, bool refuseMore)
{
    deadline_ = std::chrono::steady_clock::now() + limit_;
    AVIOInterruptCB interrupt{&UrlFetch::interrupted, this};
    AVDictionary* options = nullptr;
    av_dict_set(&options, "rw_timeout", readTimeoutMicroseconds, 0);
    av_dict_set(&options, "protocol_whitelist", allowedProtocols, 0);
    AVIOContext* io = nullptr;
    int rc = avio_open2(&io, url.c_str(), AVIO_FLAG_READ, &interrupt, &options);
    av_dict_free(&options);
    auto failure = [&](const std::string& what, int error) {
        if (abort_)
            return std::runtime_error(url + ": stopped");
        if (std::chrono::steady_clock::now() > deadline_)
            return std::runtime_error(url + ": not fetched within " + std::to_string(limit_.count()) + " ms");
        return std::runtime_error(url + ": " + what + ": " + describe(error));
    };
    if (rc < 0)
        throw failure("cannot open", rc);
    std::string body;
    std::string problem;
    char chunk[65536];
    while (true) {
        std::size_t want = refuseMore ? sizeof chunk : std::min(sizeof chunk, maxBytes - body.size());
        if (want == 0)
            break;
        rc = avio_read(io, reinterpret_cast<unsigned char*>(chunk), static_cast<int>(want));
        if (rc == AVERROR_EOF || rc == 0)
            break;
        if (rc < 0) {
            std::runtime_error error = failure("cannot read", rc);
            avio_closep(&io);
            throw error;
        }
        if (refuseMore && body.size() + static_cast<std::size_t>(rc) > maxBytes) {
            avio_closep(&io);
            throw std::runtime_error(url + ": larger than " + std::to_string(maxBytes) + " bytes");
        }
        body.append(chunk, static_cast<std::size_t>(rc));
    }
    avio_closep(&io);
    return body;
}
