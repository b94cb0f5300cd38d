#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// What ffprobe (a separate program) tells of some media: its container and its streams.
struct ProbedStream
{
    std::string type;             // "video", "audio", "subtitle", "data", ...
    std::string codec;            // ffprobe's codec_name: "h264", "hevc", "aac", "dts", ...
    std::string tag;              // codec_tag_string: "avc1", "hvc1", "hev1", "[27][0][0][0]", ...
    bool attachedPicture = false; // cover art, not played
};

struct ProbedMedia
{
    std::string format; // ffprobe's format_name: "mov,mp4,m4a,3gp,3g2,mj2", "mpegts", ...
    std::vector<ProbedStream> streams;
};

// Reads ffprobe's JSON (-show_format -show_streams). Throws std::runtime_error when it is not
// such JSON.
ProbedMedia parseProbe(const std::string& json);

// Runs ffprobe on an http or https URL, which it fetches itself as a player does (ranged
// requests), or on bytes fetched before. Throws std::runtime_error saying why when ffprobe
// cannot read the media, prints more than it may, or does not end within `limit` or before
// `cancelled` returns true (asked a few times a second).
ProbedMedia probeUrl(const std::string& url, std::chrono::milliseconds limit,
                     const std::function<bool()>& cancelled);
ProbedMedia probeBytes(const std::string& bytes, std::chrono::milliseconds limit,
                       const std::function<bool()>& cancelled);
