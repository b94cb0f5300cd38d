#include "StrictFormats.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <vector>

namespace {

bool isMp4Family(const ProbedMedia& media)
{
    return media.format.starts_with("mov,");
}

std::string lower(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

bool played(const ProbedStream& stream)
{
    return (stream.type == "video" && !stream.attachedPicture) || stream.type == "audio";
}

std::optional<std::string> refusalOfStream(const ProbedStream& stream, bool tagged)
{
    if (stream.type == "video") {
        if (stream.codec == "h264")
            return std::nullopt;
        if (stream.codec == "hevc") {
            if (tagged && stream.tag != "hvc1")
                return "HEVC video tagged " + stream.tag + " (an Apple TV reads HEVC tagged hvc1 only)";
            return std::nullopt;
        }
        return "video in " + stream.codec + " (an Apple TV decodes H.264 and HEVC only)";
    }
    constexpr std::array<std::string_view, 5> audioCodecs{"aac", "mp3", "alac", "ac3", "eac3"};
    if (std::find(audioCodecs.begin(), audioCodecs.end(), stream.codec) == audioCodecs.end())
        return "audio in " + stream.codec + " (an Apple TV decodes AAC, MP3, ALAC, AC-3 and E-AC-3 only)";
    return std::nullopt;
}

std::optional<std::string> refusalOfStreams(const ProbedMedia& media, bool tagged)
{
    bool anything = false;
    for (const ProbedStream& stream : media.streams) {
        if (!played(stream))
            continue;
        anything = true;
        if (std::optional<std::string> refusal = refusalOfStream(stream, tagged))
            return refusal;
    }
    if (!anything)
        return std::string("no audio or video stream");
    return std::nullopt;
}

std::vector<std::string> codecList(const std::string& declared)
{
    std::vector<std::string> codecs;
    std::size_t at = 0;
    while (at <= declared.size()) {
        std::size_t comma = std::min(declared.find(',', at), declared.size());
        std::string codec = declared.substr(at, comma - at);
        codec.erase(0, codec.find_first_not_of(' '));
        codec.erase(codec.find_last_not_of(' ') + 1);
        if (!codec.empty())
            codecs.push_back(codec);
        at = comma + 1;
    }
    return codecs;
}

// The CODECS entries that name ffprobe's codec: the prefixes of RFC 6381 names.
std::vector<std::string_view> declarations(const std::string& codec)
{
    if (codec == "h264")
        return {"avc1.", "avc3."};
    if (codec == "hevc")
        return {"hvc1."};
    if (codec == "aac")
        return {"mp4a.40.2", "mp4a.40.5", "mp4a.40.29"};
    if (codec == "mp3")
        return {"mp4a.40.34", "mp4a.6b", "mp4a.69"};
    if (codec == "ac3")
        return {"ac-3"};
    if (codec == "eac3")
        return {"ec-3"};
    if (codec == "alac")
        return {"alac"};
    return {};
}

bool declares(const std::vector<std::string>& codecs, const std::string& codec)
{
    std::vector<std::string_view> names = declarations(codec);
    return std::any_of(codecs.begin(), codecs.end(), [&](const std::string& declared) {
        std::string entry = lower(declared);
        return std::any_of(names.begin(), names.end(), [&](std::string_view name) {
            return name.back() == '.' ? entry.starts_with(name) : entry == name;
        });
    });
}

} // namespace

std::optional<std::string> refusalAsFile(const ProbedMedia& media)
{
    if (!isMp4Family(media) && media.format != "mp3")
        return "a file in " + media.format + " (an Apple TV plays MP4, MOV, M4V and MP3 files, and HLS)";
    return refusalOfStreams(media, true);
}

std::optional<std::string> refusalAsSegment(const ProbedMedia& segment,
                                            const std::optional<std::string>& declaredCodecs)
{
    constexpr std::array<std::string_view, 5> packed{"mpegts", "aac", "mp3", "ac3", "eac3"};
    bool fragmentedMp4 = isMp4Family(segment);
    if (!fragmentedMp4 && std::find(packed.begin(), packed.end(), segment.format) == packed.end())
        return "a segment in " + segment.format +
               " (HLS segments are MPEG-TS, fragmented MP4 or packed audio)";
    if (std::optional<std::string> refusal = refusalOfStreams(segment, fragmentedMp4))
        return refusal;
    std::vector<std::string> codecs =
        declaredCodecs ? codecList(*declaredCodecs) : std::vector<std::string>{};
    for (const ProbedStream& stream : segment.streams) {
        if (!played(stream))
            continue;
        if (stream.codec == "hevc" && !fragmentedMp4)
            return std::string("HEVC in MPEG-TS segments (HLS carries HEVC in fragmented MP4 only)");
        if (stream.codec == "hevc" && !declaredCodecs)
            return std::string("HEVC without a master playlist that declares it in CODECS");
        if (declaredCodecs && !declares(codecs, stream.codec))
            return "the segments hold " + stream.codec + ", which CODECS \"" + *declaredCodecs +
                   "\" does not declare";
    }
    return std::nullopt;
}

std::optional<std::string> refusalOfCodecs(const std::string& declaredCodecs)
{
    for (const std::string& codec : codecList(declaredCodecs)) {
        if (lower(codec).starts_with("hev1."))
            return "CODECS declares HEVC as " + codec + " (an Apple TV reads HEVC tagged hvc1 only)";
    }
    return std::nullopt;
}
