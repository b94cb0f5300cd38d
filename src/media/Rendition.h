#pragma once

#include "media/Ffmpeg.h"
#include "media/PlayPlan.h"

#include <cstdint>
#include <string>
#include <vector>

enum class TrackWork
{
    Copy,
    ConvertVideo,
    ConvertAudio
};

// One output stream of a rendition, the same in each of its segments.
struct RenditionTrack
{
    TrackWork work = TrackWork::Copy;
    int sourceStream = -1;
    bool video = false;
    ffmpeg::Parameters parameters; // what the segments declare
    AVRational timeBase{1, AV_TIME_BASE};
    std::uint32_t tag = 0;
    VideoPlan videoPlan; // for ConvertVideo
    AudioPlan audioPlan; // for ConvertAudio
};

// A media playlist's worth of segments: the main one (video and the default audio, or the
// audio of an audio item) or an alternative audio track.
struct Rendition
{
    std::string name; // "main", "audio1", ...
    SegmentFormat format = SegmentFormat::MpegTs;
    std::vector<RenditionTrack> tracks;
    bool converts = false; // anything is encoded: its segments are worth keeping
};
