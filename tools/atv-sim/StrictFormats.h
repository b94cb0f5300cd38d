#pragma once

#include "FormatProbe.h"

#include <optional>
#include <string>

// What an Apple TV plays from a URL, judged from ffprobe's view of what was fetched:
//  - a file in the MP4 family (MP4, MOV, M4V, M4A) or an MP3, or an HLS stream;
//  - video in H.264 or HEVC, HEVC tagged hvc1 (never hev1) wherever the container tags it;
//  - audio in AAC, MP3, ALAC, AC-3 or E-AC-3;
//  - HLS segments in MPEG-TS, fragmented MP4 or packed audio (AAC, MP3, AC-3, E-AC-3);
//    HEVC only in fragmented MP4, and only behind a master playlist whose CODECS declares
//    it; where CODECS is given, it declares every codec the segments hold.
// Subtitle, data and cover-art streams are not played and not judged.
// Each function gives the reason an Apple TV refuses it, or nothing when it plays it.
std::optional<std::string> refusalAsFile(const ProbedMedia& media);
std::optional<std::string> refusalAsSegment(const ProbedMedia& segment,
                                            const std::optional<std::string>& declaredCodecs);
// A CODECS attribute an Apple TV refuses on its own (HEVC declared as hev1).
std::optional<std::string> refusalOfCodecs(const std::string& declaredCodecs);
