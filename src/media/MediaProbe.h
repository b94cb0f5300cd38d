#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class StreamKind
{
    Video,
    Audio,
    Subtitle,
    Other
};

// What one stream of a media file is, as far as deciding how to play it goes.
struct StreamInfo
{
    int index = 0; // in the container
    StreamKind kind = StreamKind::Other;
    std::string codec;       // FFmpeg's codec name: "h264", "hevc", "dts", "subrip", ...
    int profile = -99;       // FFmpeg's profile number; -99 where unknown
    std::string profileName; // "High 10", "LC", ...; empty where unknown
    int level = -99;
    std::string tag;             // the container's four-character code ("hev1"), empty where none
    bool bitmapSubtitle = false; // a subtitle drawn as pictures (DVD, PGS, DVB)
    // Video
    int width = 0;
    int height = 0;
    int sampleAspectNum = 0; // 0 where unknown (square pixels)
    int sampleAspectDen = 1;
    std::string pixelFormat; // "yuv420p", "yuv420p10le", ...
    bool interlaced = false;
    bool attachedPicture = false;      // cover art, not a video
    bool parameterSetsInHeader = true; // H.264/HEVC: SPS/PPS (VPS) in the sample description
    // Audio
    int channels = 0;
    int sampleRate = 0;
    // Every kind
    std::string language; // as the container has it ("eng", "en", "fre"); empty where none
    std::string title;
    bool isDefault = false;
    bool isForced = false;
    std::int64_t bitRate = 0;
};

// A media file's container and streams.
struct MediaProbe
{
    std::string path;
    std::string format;         // FFmpeg's demuxer name: "matroska,webm", "mov,mp4,m4a,3gp,3g2,mj2", ...
    double durationSeconds = 0; // 0 where unknown
    std::int64_t bitRate = 0;   // of the whole file, bits per second; 0 where unknown
    std::vector<StreamInfo> streams;
};

// Reads the container and streams of the media file at `path`, within `timeoutSeconds`.
// Nothing, and `error` saying why, when it cannot be read as media.
std::optional<MediaProbe> probeMedia(const std::string& path, std::string& error, double timeoutSeconds = 20);
