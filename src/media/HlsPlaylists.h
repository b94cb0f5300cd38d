#pragma once

#include "media/SegmentTimeline.h"

#include <cstdint>
#include <string>
#include <vector>

// The one variant of an item's master playlist.
struct HlsVariant
{
    std::string uri;    // its media playlist
    std::string codecs; // every codec of the variant and of its audio renditions
    std::int64_t peakBitRate = 0;
    std::int64_t averageBitRate = 0;
    int width = 0; // 0 for audio only
    int height = 0;
    double frameRate = 0;   // 0 where unknown
    std::string videoRange; // "PQ", "HLG", or empty for SDR
};

// An audio or subtitle rendition of the variant.
struct HlsRendition
{
    bool subtitles = false;
    std::string uri; // empty for the audio the variant itself carries
    std::string name;
    std::string language;
    bool isDefault = false;
    bool forced = false;
    int channels = 0;
};

// The master playlist: its renditions (audio group "audio", subtitle group "subtitles"),
// then the variant.
std::string masterPlaylist(const HlsVariant& variant, const std::vector<HlsRendition>& renditions,
                           int version);

// A complete VOD media playlist: every segment of `timeline`, named `prefix` + N + `suffix`,
// behind EXT-X-MAP `initUri` when that is not empty.
std::string mediaPlaylist(const SegmentTimeline& timeline, const std::string& prefix,
                          const std::string& suffix, const std::string& initUri, int version);
