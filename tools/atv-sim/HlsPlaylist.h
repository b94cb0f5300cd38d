#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The playlists of an HLS stream, as a player reads them. Everything comes from the network:
// a playlist larger than maxPlaylistBytes, with more than maxPlaylistLines lines or
// maxSegments segments, or with a line it cannot take, is refused.

// A playlist a player refuses.
class PlaylistError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct HlsVariantEntry
{
    std::string uri; // resolved against the master playlist's URL
    std::optional<std::string> codecs;
    std::string audioGroup;
};

struct HlsRenditionEntry
{
    std::string type; // AUDIO, SUBTITLES, ...
    std::string groupId;
    std::string uri; // resolved; empty when the variant itself carries it
    bool isDefault = false;
};

struct HlsMaster
{
    std::vector<HlsVariantEntry> variants;
    std::vector<HlsRenditionEntry> renditions;
};

struct HlsSegmentEntry
{
    std::string uri; // resolved
    double start = 0;
    double duration = 0;
};

struct HlsMedia
{
    std::string initUri; // EXT-X-MAP, resolved; empty without one
    std::vector<HlsSegmentEntry> segments;
    double targetDuration = 0;

    double duration() const;
    // The segment that holds `position` (the last one for the end or beyond).
    std::size_t segmentAt(double position) const;
};

constexpr std::size_t maxPlaylistBytes = 1 << 20;
constexpr std::size_t maxPlaylistLines = 65536;
constexpr std::size_t maxSegments = 10000;

// "#EXTM3U" first (after an optional byte-order mark).
bool isPlaylist(const std::string& text);
bool isMasterPlaylist(const std::string& text);

// Each throws PlaylistError, saying what is wrong, for a playlist a player refuses: a
// master with no variant; a media playlist without EXT-X-TARGETDURATION, without
// EXT-X-ENDLIST (only whole streams are played here), with no segment, or with a segment
// longer than the target duration.
HlsMaster parseMasterPlaylist(const std::string& text, const std::string& url);
HlsMedia parseMediaPlaylist(const std::string& text, const std::string& url);

// `reference` read against `base` as a URL: absolute, from the host, or beside it.
std::string resolveUrl(const std::string& base, const std::string& reference);
