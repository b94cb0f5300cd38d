#pragma once

#include "media/PlayPlan.h"
#include "media/VideoEncoding.h"
#include "media/WorkLimit.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct HlsOptions
{
    double segmentSeconds = 6; // the target; copied video is cut at its keyframes
    std::size_t readAhead = 2; // segments made ahead of the one asked for
    std::size_t memoryCacheBytes = 32u << 20;
    std::size_t diskCacheBytes = 1u << 30;
    std::string temporaryFolder;            // for the disk cache; empty: $TMPDIR, else /tmp
    std::chrono::seconds workTimeLimit{60}; // for opening the item, one segment, one subtitle track
    VideoEncoding videoEncoding;
    MediaClock clock = &std::chrono::steady_clock::now;
};

struct HlsResource
{
    std::string contentType;
    std::shared_ptr<const std::string> bytes;
};

// One item served as HLS: "master.m3u8" (one variant; audio and subtitle renditions), the
// media playlists, which list the whole item from the start (VOD), and the segments, made
// on demand from the source file: segment N is made by seeking the source to N's start,
// the next few are made ahead, and made segments are kept in a bounded cache (nameless
// temporary files only). resource() may be called from several threads at once; a call
// takes at most as long as making one segment. cancel() (or destruction) stops all work
// promptly; calls in progress then return nothing.
class HlsStream
{
public:
    // Opens the item of a plan that is not Direct: reads the source's streams and index and
    // lays out the playlists. Nothing, and `error`, when the file cannot be served so.
    static std::shared_ptr<HlsStream> open(const PlayPlan& plan, const HlsOptions& options,
                                           std::string& error);
    ~HlsStream();
    HlsStream(const HlsStream&) = delete;
    HlsStream& operator=(const HlsStream&) = delete;

    // The resource of this name ("master.m3u8", "main.m3u8", "main-12.ts", "main-init.mp4",
    // "audio1-3.m4s", "subtitles0.m3u8", "subtitles0-5.vtt", ...), or nothing: an unknown
    // name, a segment that cannot be made (logged), or a cancelled stream.
    std::optional<HlsResource> resource(std::string_view name);
    void cancel();

private:
    class State;
    explicit HlsStream(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};
