#pragma once

#include "media/MediaProbe.h"

#include <string>

// What an Apple TV plays from a URL, as Orvanta judges it. The rules:
//  - As a file: the MP4 family (demuxer "mov", name ending .mp4 .m4v .mov .m4a) and MP3
//    (name ending .mp3), names compared without regard to case.
//  - Video: H.264 Baseline/Main/High, 8-bit 4:2:0, level 5.2 at most, progressive; HEVC
//    Main or Main 10, 4:2:0, progressive, with its parameter sets in the sample description;
//    at most 4096×2304. In MP4 the tags avc1 and hvc1 (avc3 and hev1 are refused).
//  - Audio: AAC (LC, HE, HE v2) up to 48 kHz, MP3 up to two channels, ALAC, AC-3, E-AC-3.
//  - Everything else is converted.

enum class VideoFit
{
    Plays,
    NeedsTag,       // plays once the streams are copied under another tag (avc3, hev1)
    NeedsConversion // the Apple TV cannot decode it
};

bool playsAsFile(const MediaProbe& probe);
// `why`, where given, says what the Apple TV refuses in an H.264, HEVC or AAC stream it
// otherwise reads ("High 10", "interlaced", "96 kHz"); it stays empty for other codecs.
VideoFit judgeVideo(const StreamInfo& stream, std::string* why = nullptr);
bool audioPlays(const StreamInfo& stream, std::string* why = nullptr);

// For people: "H.264", "DTS", "SubRip"; "Matroska", "MPEG program stream".
std::string codecDisplayName(const std::string& codec);
std::string containerDisplayName(const MediaProbe& probe);
