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

VideoFit judgeVideo(const StreamInfo& stream)
{
    const bool sizeFits = stream.width <= maxWidth && stream.height <= maxHeight;
    if (stream.codec == "h264") {
        const bool profileFits = stream.profile == unknownProfile || stream.profile == h264Baseline ||
                                 stream.profile == h264ConstrainedBaseline || stream.profile == h264Main ||
                                 stream.profile == h264High;
        const bool formatFits = stream.pixelFormat == "yuv420p" || stream.pixelFormat == "yuvj420p";
        const bool levelFits = stream.level <= maxH264Level;
        if (!profileFits || !formatFits || !levelFits || !sizeFits || stream.interlaced) {
            return VideoFit::NeedsConversion;
        }
        return stream.tag == "avc3" ? VideoFit::NeedsTag : VideoFit::Plays;
    }
    if (stream.codec == "hevc") {
        const bool profileFits =
            stream.profile == unknownProfile || stream.profile == hevcMain || stream.profile == hevcMain10;
        const bool formatFits = stream.pixelFormat == "yuv420p" || stream.pixelFormat == "yuv420p10le";
        if (!profileFits || !formatFits || !sizeFits || stream.interlaced || !stream.parameterSetsInHeader) {
            return VideoFit::NeedsConversion;
        }
        return stream.tag == "hev1" ? VideoFit::NeedsTag : VideoFit::Plays;
    }
    return VideoFit::NeedsConversion;
}

bool audioPlays(const StreamInfo& stream)
{
    if (stream.codec == "aac") {
        const bool profileFits = stream.profile == unknownProfile || stream.profile == aacLow ||
                                 stream.profile == aacHe || stream.profile == aacHeV2;
        return profileFits && stream.sampleRate <= 48000;
    }
    if (stream.codec == "mp3") {
        return stream.channels <= 2;
    }
    return stream.codec == "alac" || stream.codec == "ac3" || stream.codec == "eac3";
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
