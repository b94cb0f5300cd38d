#include "media/HlsPlaylists.h"

#include <cstdio>

namespace {

// A quoted-string attribute value may hold neither a double quote nor a line break.
std::string quoted(const std::string& value)
{
    std::string text = "\"";
    for (const char c : value) {
        if (c != '"' && c != '\r' && c != '\n') {
            text.push_back(c);
        }
    }
    return text + "\"";
}

std::string decimal(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

} // namespace

std::string masterPlaylist(const HlsVariant& variant, const std::vector<HlsRendition>& renditions,
                           int version)
{
    std::string text =
        "#EXTM3U\n#EXT-X-VERSION:" + std::to_string(version) + "\n#EXT-X-INDEPENDENT-SEGMENTS\n";
    bool audioGroup = false;
    bool subtitleGroup = false;
    for (const HlsRendition& rendition : renditions) {
        text += "#EXT-X-MEDIA:TYPE=";
        text += rendition.subtitles ? "SUBTITLES,GROUP-ID=\"subtitles\"" : "AUDIO,GROUP-ID=\"audio\"";
        if (!rendition.language.empty()) {
            text += ",LANGUAGE=" + quoted(rendition.language);
        }
        text += ",NAME=" + quoted(rendition.name);
        text += rendition.isDefault ? ",DEFAULT=YES" : ",DEFAULT=NO";
        text += ",AUTOSELECT=YES";
        if (rendition.subtitles) {
            text += rendition.forced ? ",FORCED=YES" : ",FORCED=NO";
        } else if (rendition.channels > 0) {
            text += ",CHANNELS=\"" + std::to_string(rendition.channels) + "\"";
        }
        if (!rendition.uri.empty()) {
            text += ",URI=" + quoted(rendition.uri);
        }
        text += "\n";
        (rendition.subtitles ? subtitleGroup : audioGroup) = true;
    }
    text += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(variant.peakBitRate);
    if (variant.averageBitRate > 0) {
        text += ",AVERAGE-BANDWIDTH=" + std::to_string(variant.averageBitRate);
    }
    text += ",CODECS=" + quoted(variant.codecs);
    if (variant.width > 0 && variant.height > 0) {
        text += ",RESOLUTION=" + std::to_string(variant.width) + "x" + std::to_string(variant.height);
    }
    if (variant.frameRate > 0) {
        text += ",FRAME-RATE=" + decimal(variant.frameRate);
    }
    if (!variant.videoRange.empty()) {
        text += ",VIDEO-RANGE=" + variant.videoRange;
    }
    if (audioGroup) {
        text += ",AUDIO=\"audio\"";
    }
    if (subtitleGroup) {
        text += ",SUBTITLES=\"subtitles\"";
    }
    text += "\n" + variant.uri + "\n";
    return text;
}

std::string mediaPlaylist(const SegmentTimeline& timeline, const std::string& prefix,
                          const std::string& suffix, const std::string& initUri, int version)
{
    std::string text = "#EXTM3U\n#EXT-X-VERSION:" + std::to_string(version) +
                       "\n#EXT-X-TARGETDURATION:" + std::to_string(timeline.targetDurationSeconds()) +
                       "\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-INDEPENDENT-SEGMENTS\n";
    if (!initUri.empty()) {
        text += "#EXT-X-MAP:URI=" + quoted(initUri) + "\n";
    }
    for (std::size_t i = 0; i < timeline.count(); ++i) {
        text +=
            "#EXTINF:" + decimal(timeline.seconds(i)) + ",\n" + prefix + std::to_string(i) + suffix + "\n";
    }
    text += "#EXT-X-ENDLIST\n";
    return text;
}
