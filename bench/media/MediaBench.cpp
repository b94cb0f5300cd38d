// Serves one file as HLS the way the Apple TV asks for it, and says how long it took.
//   media_bench all FILE          every segment of the main playlist in order: "seconds=S"
//   media_bench start FILE SEEK   from the play request to the first segment, then to the
//                                 segment SEEK seconds in: "first_ms=A seek_ms=B"
// Both end with the process's peak resident memory: "peak_rss_mib=M".
#include "media/HlsStream.h"
#include "media/PlayPlan.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::shared_ptr<HlsStream> open(const std::string& path)
{
    std::string error;
    const std::optional<PlayPlan> plan = planPlayback(path, error);
    if (!plan || plan->kind == PlanKind::Direct) {
        std::cerr << "media_bench: " << path << " is not served as HLS: " << error << "\n";
        return nullptr;
    }
    std::shared_ptr<HlsStream> stream = HlsStream::open(*plan, HlsOptions{}, error);
    if (!stream) {
        std::cerr << "media_bench: " << path << ": " << error << "\n";
    }
    return stream;
}

// Fetches a resource as the media server would, and drops it; false when it is not served
// or empty.
bool fetch(HlsStream& stream, const std::string& name, std::string* text = nullptr)
{
    const std::optional<HlsResource> resource = stream.resource(name);
    if (!resource || resource->bytes->empty()) {
        std::cerr << "media_bench: " << name << " was not served\n";
        return false;
    }
    if (text) {
        *text = *resource->bytes;
    }
    return true;
}

std::size_t segmentCount(const std::string& playlist)
{
    std::size_t count = 0;
    for (std::size_t at = playlist.find("#EXTINF"); at != std::string::npos;
         at = playlist.find("#EXTINF", at + 1)) {
        ++count;
    }
    return count;
}

double peakResidentMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 2 ? argv[1] : "";
    if ((mode != "all" || argc != 3) && (mode != "start" || argc != 4)) {
        std::cerr << "usage: media_bench all FILE | media_bench start FILE SEEK_SECONDS\n";
        return 2;
    }
    const std::string path = argv[2];
    const Clock::time_point start = Clock::now();
    const std::shared_ptr<HlsStream> stream = open(path);
    std::string playlist;
    if (!stream || !fetch(*stream, "master.m3u8") || !fetch(*stream, "main.m3u8", &playlist)) {
        return 1;
    }
    const bool fmp4 = playlist.find("#EXT-X-MAP") != std::string::npos;
    const std::string suffix = fmp4 ? ".m4s" : ".ts";
    if (fmp4 && !fetch(*stream, "main-init.mp4")) {
        return 1;
    }
    if (mode == "all") {
        for (std::size_t i = 0; i < segmentCount(playlist); ++i) {
            if (!fetch(*stream, "main-" + std::to_string(i) + suffix)) {
                return 1;
            }
        }
        std::printf("seconds=%.3f\n", millisecondsSince(start) / 1000);
    } else {
        if (!fetch(*stream, "main-0" + suffix)) {
            return 1;
        }
        const double first = millisecondsSince(start);
        // The segment SEEK seconds in: sum the durations up to it.
        const double seek = std::stod(argv[3]);
        std::istringstream lines(playlist);
        std::string line;
        double at = 0;
        std::size_t segment = 0;
        while (std::getline(lines, line) && at < seek) {
            if (line.rfind("#EXTINF:", 0) == 0) {
                at += std::stod(line.substr(8));
                ++segment;
            }
        }
        const Clock::time_point seekStart = Clock::now();
        if (!fetch(*stream, "main-" + std::to_string(segment) + suffix)) {
            return 1;
        }
        std::printf("first_ms=%.1f seek_ms=%.1f\n", first, millisecondsSince(seekStart));
    }
    std::printf("peak_rss_mib=%.1f\n", peakResidentMiB());
    return 0;
}
