#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

// Fetches a URL with libavformat's HTTP client, as the player does: http and https only,
// bounded in size and time. Stops early when `abort` becomes true.
class UrlFetch
{
public:
    UrlFetch(const std::atomic<bool>& abort, std::chrono::milliseconds limit);

    // The whole body, at most `maxBytes`. Throws std::runtime_error saying why it cannot be
    // had: it cannot be opened or read, is larger, takes longer than the limit, or the
    // fetch was aborted.
    std::string whole(const std::string& url, std::size_t maxBytes);
    // The first `count` bytes of the body (fewer when it is shorter). Throws as whole().
    std::string head(const std::string& url, std::size_t count);

private:
    std::string read(const std::string& url, std::size_t maxBytes, bool refuseMore);
    static int interrupted(void* fetch);

    const std::atomic<bool>& abort_;
    std::chrono::milliseconds limit_;
    std::chrono::steady_clock::time_point deadline_;
};
