#pragma once

#include "media/MediaProbe.h"
#include "media/SidecarSubtitles.h"

#include <optional>
#include <string>
#include <vector>

// How an item reaches the Apple TV, decided at play time from what its file holds.
enum class PlanKind
{
    Direct,          // the file as it is, from the media server
    Remux,           // streams copied into HLS: the container (or a tag) is what the Apple TV refuses
    AudioConversion, // video copied, audio converted (AAC, or AC-3 for more than two channels)
    FullConversion   // video converted to H.264, audio converted where needed
};

enum class SegmentFormat
{
    MpegTs, // H.264 video, or audio only
    Fmp4    // HEVC video (tagged hvc1), or ALAC audio
};

enum class AudioOutput
{
    Copy,
    Aac,
    Ac3
};

struct VideoPlan
{
    int stream = -1;
    bool convert = false; // to H.264; otherwise copied
    std::string codec;    // the source's FFmpeg codec name
    int width = 0;        // as served
    int height = 0;
    bool deinterlace = false;
};

struct AudioPlan
{
    int stream = -1;
    AudioOutput output = AudioOutput::Copy;
    std::string codec; // the source's FFmpeg codec name
    int channels = 0;  // as served
    int sampleRate = 0;
    std::string language; // BCP 47, empty where unknown
    std::string name;     // for the track menu, unique within the item
    bool isDefault = false;
};

struct SubtitlePlan
{
    int stream = -1;         // the embedded stream, or -1 for a sidecar file
    std::string sidecarPath; // the sidecar file, for stream -1
    std::string codec;       // FFmpeg's name of the source format: "subrip", "ass", "webvtt", ...
    std::string language;    // BCP 47, empty where unknown
    std::string name;        // for the subtitle menu, unique within the item
    bool forced = false;
};

struct PlayPlan
{
    std::string path;
    PlanKind kind = PlanKind::Direct;
    SegmentFormat segments = SegmentFormat::MpegTs;
    double durationSeconds = 0;
    std::string container; // "Matroska", "AVI", ...
    std::optional<VideoPlan> video;
    std::vector<AudioPlan> audio; // the default track first
    std::vector<SubtitlePlan> subtitles;
    std::vector<std::string> changes; // "audio DTS → AC-3", "video tag hev1 → hvc1", ...
    std::vector<std::string> leftOut; // streams not served, each with why

    // The tooltip of a converted row: "Converted for the Apple TV: audio DTS → AC-3";
    // "Repackaged for the Apple TV: …" where streams are only copied; empty for Direct.
    std::string summary() const;
    // One line for the log with every stream's fate.
    std::string logLine() const;
};

// Decides the plan from a probe and the sidecar subtitles found beside the file. Nothing,
// and `error` for the user, when nothing in the file can be played.
std::optional<PlayPlan> decidePlan(const MediaProbe& probe, const std::vector<SidecarSubtitle>& sidecars,
                                   std::string& error);

// Probes the file, finds its sidecar subtitles and decides; logs the plan.
std::optional<PlayPlan> planPlayback(const std::string& path, std::string& error);
