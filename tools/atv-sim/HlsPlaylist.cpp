#include "HlsPlaylist.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string_view>

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
constexpr double maxSegmentSeconds = 3600;

std::string_view withoutMark(std::string_view text)
{
    if (text.starts_with(byteOrderMark))
        text.remove_prefix(byteOrderMark.size());
    return text;
}

// The playlist's lines without their ends, blank lines dropped; checks the bounds.
std::vector<std::string> linesOf(const std::string& text)
{
    if (text.size() > maxPlaylistBytes)
        throw PlaylistError("a playlist larger than " + std::to_string(maxPlaylistBytes) + " bytes");
    if (!isPlaylist(text))
        throw PlaylistError("a playlist that does not start with #EXTM3U");
    std::string_view rest = withoutMark(text);
    std::vector<std::string> lines;
    std::size_t count = 0;
    while (!rest.empty()) {
        if (++count > maxPlaylistLines)
            throw PlaylistError("a playlist of more than " + std::to_string(maxPlaylistLines) + " lines");
        std::size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (std::any_of(line.begin(), line.end(), [](char c) { return c == '\0'; }))
            throw PlaylistError("a playlist line holding a NUL byte");
        if (!line.empty())
            lines.emplace_back(line);
    }
    return lines;
}

// A URI line or URI attribute: printable, no spaces.
std::string checkedUri(const std::string& uri, std::size_t line)
{
    if (uri.empty() || std::any_of(uri.begin(), uri.end(), [](char c) { return c <= ' ' || c == 0x7f; }))
        throw PlaylistError("line " + std::to_string(line) + ": a URI holding spaces or control characters");
    return uri;
}

// The attribute list of a tag line: NAME=value or NAME="quoted value", comma-separated.
std::map<std::string, std::string> attributes(std::string_view list, std::size_t line)
{
    std::map<std::string, std::string> result;
    while (!list.empty()) {
        std::size_t equals = list.find('=');
        if (equals == std::string_view::npos || equals == 0)
            throw PlaylistError("line " + std::to_string(line) + ": a malformed attribute list");
        std::string name(list.substr(0, equals));
        list.remove_prefix(equals + 1);
        std::string value;
        if (list.starts_with('"')) {
            std::size_t close = list.find('"', 1);
            if (close == std::string_view::npos)
                throw PlaylistError("line " + std::to_string(line) + ": an unclosed quoted value");
            value = list.substr(1, close - 1);
            list.remove_prefix(close + 1);
        } else {
            std::size_t comma = std::min(list.find(','), list.size());
            value = list.substr(0, comma);
            list.remove_prefix(comma);
        }
        if (!list.empty()) {
            if (list.front() != ',')
                throw PlaylistError("line " + std::to_string(line) + ": a malformed attribute list");
            list.remove_prefix(1);
        }
        result[name] = value;
    }
    return result;
}

double seconds(std::string_view text, std::size_t line)
{
    std::string copy(text);
    char* end = nullptr;
    double value = std::strtod(copy.c_str(), &end);
    if (copy.empty() || end != copy.c_str() + copy.size() || !std::isfinite(value) || value < 0 ||
        value > maxSegmentSeconds)
        throw PlaylistError("line " + std::to_string(line) + ": \"" + copy + "\" is not a duration");
    return value;
}

} // namespace

double HlsMedia::duration() const
{
    return segments.empty() ? 0 : segments.back().start + segments.back().duration;
}

std::size_t HlsMedia::segmentAt(double position) const
{
    auto after = std::upper_bound(segments.begin(), segments.end(), position,
                                  [](double p, const HlsSegmentEntry& segment) { return p < segment.start; });
    return after == segments.begin() ? 0 : static_cast<std::size_t>(after - segments.begin()) - 1;
}

bool isPlaylist(const std::string& text)
{
    std::string_view rest = withoutMark(text);
    return rest.starts_with("#EXTM3U") && (rest.size() == 7 || rest[7] == '\n' || rest[7] == '\r');
}

bool isMasterPlaylist(const std::string& text)
{
    return text.find("#EXT-X-STREAM-INF:") != std::string::npos;
}

HlsMaster parseMasterPlaylist(const std::string& text, const std::string& url)
{
    std::vector<std::string> lines = linesOf(text);
    HlsMaster master;
    std::optional<HlsVariantEntry> pending;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        std::size_t number = i + 1;
        if (line.starts_with("#EXT-X-STREAM-INF:")) {
            auto list = attributes(std::string_view(line).substr(18), number);
            if (!list.contains("BANDWIDTH"))
                throw PlaylistError("line " + std::to_string(number) + ": a variant without BANDWIDTH");
            pending = HlsVariantEntry{};
            if (auto codecs = list.find("CODECS"); codecs != list.end())
                pending->codecs = codecs->second;
            pending->audioGroup = list["AUDIO"];
        } else if (line.starts_with("#EXT-X-MEDIA:")) {
            auto list = attributes(std::string_view(line).substr(13), number);
            HlsRenditionEntry rendition{list["TYPE"], list["GROUP-ID"], "", list["DEFAULT"] == "YES"};
            if (rendition.type.empty() || rendition.groupId.empty())
                throw PlaylistError("line " + std::to_string(number) +
                                    ": a rendition without TYPE or GROUP-ID");
            if (auto uri = list.find("URI"); uri != list.end())
                rendition.uri = resolveUrl(url, checkedUri(uri->second, number));
            master.renditions.push_back(std::move(rendition));
        } else if (!line.starts_with('#') && pending) {
            pending->uri = resolveUrl(url, checkedUri(line, number));
            master.variants.push_back(std::move(*pending));
            pending.reset();
        } else if (!line.starts_with('#')) {
            throw PlaylistError("line " + std::to_string(number) +
                                ": a URI that no #EXT-X-STREAM-INF announces");
        }
    }
    if (master.variants.empty())
        throw PlaylistError("a master playlist without a variant");
    return master;
}

HlsMedia parseMediaPlaylist(const std::string& text, const std::string& url)
{
    std::vector<std::string> lines = linesOf(text);
    HlsMedia media;
    double pendingDuration = -1; // none until an #EXTINF
    bool ended = false;
    bool hasTarget = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        std::size_t number = i + 1;
        if (ended)
            throw PlaylistError("line " + std::to_string(number) + ": something after #EXT-X-ENDLIST");
        if (line.starts_with("#EXT-X-TARGETDURATION:")) {
            media.targetDuration = seconds(std::string_view(line).substr(22), number);
            hasTarget = true;
        } else if (line.starts_with("#EXT-X-MAP:")) {
            auto list = attributes(std::string_view(line).substr(11), number);
            if (!list.contains("URI"))
                throw PlaylistError("line " + std::to_string(number) + ": #EXT-X-MAP without URI");
            media.initUri = resolveUrl(url, checkedUri(list["URI"], number));
        } else if (line.starts_with("#EXTINF:")) {
            std::string_view value = std::string_view(line).substr(8);
            pendingDuration = seconds(value.substr(0, value.find(',')), number);
        } else if (line == "#EXT-X-ENDLIST") {
            ended = true;
        } else if (!line.starts_with('#')) {
            if (pendingDuration < 0)
                throw PlaylistError("line " + std::to_string(number) + ": a segment without #EXTINF");
            if (media.segments.size() == maxSegments)
                throw PlaylistError("a playlist of more than " + std::to_string(maxSegments) + " segments");
            media.segments.push_back(
                {resolveUrl(url, checkedUri(line, number)), media.duration(), pendingDuration});
            pendingDuration = -1;
        }
    }
    if (!hasTarget)
        throw PlaylistError("a media playlist without #EXT-X-TARGETDURATION");
    if (!ended)
        throw PlaylistError("a media playlist without #EXT-X-ENDLIST (a live stream)");
    if (media.segments.empty())
        throw PlaylistError("a media playlist without a segment");
    for (std::size_t i = 0; i < media.segments.size(); ++i) {
        if (std::lround(media.segments[i].duration) > std::lround(media.targetDuration))
            throw PlaylistError("segment " + std::to_string(i) + " lasts " +
                                std::to_string(media.segments[i].duration) +
                                " s, longer than the target duration");
    }
    return media;
}

std::string resolveUrl(const std::string& base, const std::string& reference)
{
    if (std::size_t colon = reference.find("://");
        colon != std::string::npos && reference.find_first_of("/?#") > colon)
        return reference;
    std::size_t scheme = base.find("://");
    std::size_t pathStart = scheme == std::string::npos ? 0 : base.find('/', scheme + 3);
    if (pathStart == std::string::npos)
        pathStart = base.size();
    if (reference.starts_with("//"))
        return base.substr(0, scheme + 1) + reference;
    if (reference.starts_with('/'))
        return base.substr(0, pathStart) + reference;
    std::string path = base.substr(0, std::min(base.find_first_of("?#", pathStart), base.size()));
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash < pathStart)
        return path + "/" + reference;
    return path.substr(0, slash + 1) + reference;
}
