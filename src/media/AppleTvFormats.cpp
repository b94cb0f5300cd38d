#include "media/AppleTvFormats.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <utility>

namespace {

// FFmpeg's profile numbers (libavcodec/avcodec.h FF_PROFILE_*).
constexpr int unknownProfile = -99;
constexpr int h264Baseline = 66;
constexpr int h264ConstrainedBaseline = 66 | (1 << 9);
constexpr int h264Main = 77;
constexpr int h264High = 100;
constexpr int hevcMain = 1;
constexpr int hevcMain10 = 2;
constexpr int aacLow = 1;
constexpr int aacHe = 4;
constexpr int aacHeV2 = 28;

constexpr int maxWidth = 4096;
constexpr int maxHeight = 2304;
constexpr int maxH264Level = 52;

std::string extensionOf(const std::string& path)
{
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// "4:2:2 10-bit" for yuv422p10le: what a person can read of a pixel format.
std::string pixelFormatText(const std::string& format)
{
    std::string text;
    if (format.find("422") != std::string::npos) {
        text = "4:2:2";
    } else if (format.find("444") != std::string::npos) {
        text = "4:4:4";
    }
    for (const char* depth : {"9", "10", "12", "14", "16"}) {
        const std::size_t at = format.find(depth, 6);
        if (at != std::string::npos && format.rfind("yuv", 0) == 0) {
            text += (text.empty() ? "" : " ") + std::string(depth) + "-bit";
            break;
        }
    }
    return text.empty() ? format : text;
}

bool isMp4Family(const std::string& format)
{
    return format.rfind("mov,", 0) == 0;
}

} // namespace

bool playsAsFile(const MediaProbe& probe)
{
    const std::string extension = extensionOf(probe.path);
    if (isMp4Family(probe.format)) {
        return extension == ".mp4" || extension == ".m4v" || extension == ".mov" || extension == ".m4a";
    }
    return probe.format == "mp3" && extension == ".mp3";
}

VideoFit judgeVideo(const StreamInfo& stream, std::string* why)
{
    const bool h264 = stream.codec == "h264";
    const bool hevc = stream.codec == "hevc";
    if (!h264 && !hevc) {
        return VideoFit::NeedsConversion;
    }
    const bool profileFits =
        stream.profile == unknownProfile ||
        (h264 ? stream.profile == h264Baseline || stream.profile == h264ConstrainedBaseline ||
                    stream.profile == h264Main || stream.profile == h264High
              : stream.profile == hevcMain || stream.profile == hevcMain10);
    const bool formatFits = stream.pixelFormat == "yuv420p" || (h264 && stream.pixelFormat == "yuvj420p") ||
                            (hevc && stream.pixelFormat == "yuv420p10le");
    std::string reason;
    if (!profileFits) {
        reason =
            stream.profileName.empty() ? "profile " + std::to_string(stream.profile) : stream.profileName;
    } else if (!formatFits) {
        reason = stream.pixelFormat.empty() ? "unknown pixel format" : pixelFormatText(stream.pixelFormat);
    } else if (stream.interlaced) {
        reason = "interlaced";
    } else if (stream.width > maxWidth || stream.height > maxHeight) {
        reason = std::to_string(stream.width) + "×" + std::to_string(stream.height);
    } else if (h264 && stream.level > maxH264Level) {
        reason = "level " + std::to_string(stream.level / 10) + "." + std::to_string(stream.level % 10);
    } else if (hevc && !stream.parameterSetsInHeader) {
        reason = "parameter sets only in the stream";
    }
    if (!reason.empty()) {
        if (why) {
            *why = reason;
        }
        return VideoFit::NeedsConversion;
    }
    return stream.tag == (h264 ? "avc3" : "hev1") ? VideoFit::NeedsTag : VideoFit::Plays;
}

bool audioPlays(const StreamInfo& stream, std::string* why)
{
    std::string reason;
    if (stream.codec == "aac") {
        const bool profileFits = stream.profile == unknownProfile || stream.profile == aacLow ||
                                 stream.profile == aacHe || stream.profile == aacHeV2;
        if (!profileFits) {
            reason =
                stream.profileName.empty() ? "profile " + std::to_string(stream.profile) : stream.profileName;
        } else if (stream.sampleRate > 48000) {
            reason = std::to_string(stream.sampleRate / 1000) + " kHz";
        }
    } else if (stream.codec == "mp3") {
        if (stream.channels > 2) {
            reason = std::to_string(stream.channels) + " channels";
        }
    } else {
        return stream.codec == "alac" || stream.codec == "ac3" || stream.codec == "eac3";
    }
    if (why) {
        *why = reason;
    }
    return reason.empty();
}

std::string codecDisplayName(const std::string& codec)
{
    static constexpr std::array<std::pair<const char*, const char*>, 36> names{{
        {"h264", "H.264"},
        {"hevc", "HEVC"},
        {"mpeg2video", "MPEG-2"},
        {"mpeg1video", "MPEG-1"},
        {"mpeg4", "MPEG-4 Part 2"},
        {"msmpeg4v3", "MPEG-4 Part 2 (Microsoft)"},
        {"vc1", "VC-1"},
        {"wmv3", "WMV 9"},
        {"vp8", "VP8"},
        {"vp9", "VP9"},
        {"av1", "AV1"},
        {"mjpeg", "Motion JPEG"},
        {"theora", "Theora"},
        {"h263", "H.263"},
        {"aac", "AAC"},
        {"mp3", "MP3"},
        {"mp2", "MP2"},
        {"ac3", "AC-3"},
        {"eac3", "E-AC-3"},
        {"dts", "DTS"},
        {"truehd", "TrueHD"},
        {"vorbis", "Vorbis"},
        {"opus", "Opus"},
        {"flac", "FLAC"},
        {"alac", "ALAC"},
        {"wmav2", "WMA"},
        {"subrip", "SubRip"},
        {"ass", "ASS"},
        {"ssa", "SSA"},
        {"mov_text", "MP4 text"},
        {"webvtt", "WebVTT"},
        {"text", "plain text"},
        {"dvd_subtitle", "DVD subtitles"},
        {"hdmv_pgs_subtitle", "PGS"},
        {"dvb_subtitle", "DVB subtitles"},
        {"mlp", "MLP"},
    }};
    for (const auto& [name, display] : names) {
        if (codec == name) {
            return display;
        }
    }
    if (codec.rfind("pcm_", 0) == 0) {
        return "PCM";
    }
    std::string upper = codec;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

std::string containerDisplayName(const MediaProbe& probe)
{
    const std::string& format = probe.format;
    if (isMp4Family(format)) {
        return "MP4";
    }
    if (format.rfind("matroska", 0) == 0) {
        return extensionOf(probe.path) == ".webm" ? "WebM" : "Matroska";
    }
    static constexpr std::array<std::pair<const char*, const char*>, 11> names{{
        {"avi", "AVI"},
        {"mpeg", "MPEG program stream"},
        {"mpegts", "MPEG transport stream"},
        {"mpegvideo", "MPEG video"},
        {"mp3", "MP3"},
        {"flac", "FLAC"},
        {"ogg", "Ogg"},
        {"wav", "WAV"},
        {"aac", "AAC"},
        {"ac3", "AC-3"},
        {"eac3", "E-AC-3"},
    }};
    for (const auto& [name, display] : names) {
        if (format == name) {
            return display;
        }
    }
    return format;
}
