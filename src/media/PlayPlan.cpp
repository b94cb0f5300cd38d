#include "media/PlayPlan.h"

#include "media/AppleTvFormats.h"
#include "media/Languages.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <tuple>

#include <spdlog/spdlog.h>

namespace {

constexpr std::size_t maxAudioTracks = 8;
constexpr std::size_t maxSubtitleTracks = 16;
constexpr double maxConvertedWidth = 1920;
constexpr double maxConvertedHeight = 1080;
// Larger pictures are not decoded: each frame would take hundreds of MiB.
constexpr int maxDecodedWidth = 8192;
constexpr int maxDecodedHeight = 4352;
constexpr std::size_t maxNameLength = 80;

bool isTextSubtitle(const std::string& codec)
{
    return codec == "subrip" || codec == "ass" || codec == "ssa" || codec == "mov_text" ||
           codec == "webvtt" || codec == "text";
}

std::string describeStream(const StreamInfo& stream)
{
    return "#" + std::to_string(stream.index) + " (" + codecDisplayName(stream.codec) + ")";
}

// Square pixels, within 1920×1080, even sides.
std::pair<int, int> convertedSize(const StreamInfo& video)
{
    double width = video.width;
    const double height = video.height;
    if (video.sampleAspectNum > 0 && video.sampleAspectNum != video.sampleAspectDen) {
        width = width * video.sampleAspectNum / video.sampleAspectDen;
    }
    const double scale = std::min({1.0, maxConvertedWidth / width, maxConvertedHeight / height});
    const auto even = [](double side) { return std::max(2, static_cast<int>(std::lround(side / 2)) * 2); };
    return {even(width * scale), even(height * scale)};
}

// Names shown in the Apple TV's menus: printable, short, unique within the item.
std::string cleanName(const std::string& text)
{
    std::string clean;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f && c != '"') {
            clean.push_back(c);
        }
    }
    if (clean.size() > maxNameLength) {
        clean.resize(maxNameLength);
        while (!clean.empty() && (static_cast<unsigned char>(clean.back()) & 0xc0) == 0x80) {
            clean.pop_back();
        }
        if (!clean.empty() && static_cast<unsigned char>(clean.back()) >= 0xc0) {
            clean.pop_back();
        }
    }
    return clean;
}

std::string uniqueName(const std::string& wanted, const std::string& detail, std::set<std::string>& used)
{
    std::string name = cleanName(wanted);
    if (used.count(name) && !detail.empty() && detail != wanted) {
        name = cleanName(wanted + " – " + detail);
    }
    const std::string base = name;
    for (int n = 2; used.count(name); ++n) {
        name = base + " " + std::to_string(n);
    }
    used.insert(name);
    return name;
}

std::string trackName(const std::string& language, const std::string& title, const std::string& fallback)
{
    const std::string languageText = languageName(language);
    if (!languageText.empty()) {
        return languageText;
    }
    if (!title.empty()) {
        return title;
    }
    return language.empty() ? fallback : language;
}

void addChange(std::vector<std::string>& changes, const std::string& change)
{
    if (std::find(changes.begin(), changes.end(), change) == changes.end()) {
        changes.push_back(change);
    }
}

const char* kindName(PlanKind kind)
{
    switch (kind) {
    case PlanKind::Direct:
        return "direct";
    case PlanKind::Remux:
        return "remux";
    case PlanKind::AudioConversion:
        return "audio conversion";
    case PlanKind::FullConversion:
        return "full conversion";
    }
    return "";
}

const char* outputName(AudioOutput output)
{
    switch (output) {
    case AudioOutput::Copy:
        return "copy";
    case AudioOutput::Aac:
        return "AAC";
    case AudioOutput::Ac3:
        return "AC-3";
    }
    return "";
}

AudioPlan planAudio(const StreamInfo& stream, std::string& why)
{
    AudioPlan audio;
    audio.stream = stream.index;
    audio.codec = stream.codec;
    audio.language = languageTag(stream.language);
    audio.isDefault = stream.isDefault;
    if (audioPlays(stream, &why)) {
        audio.output = AudioOutput::Copy;
        audio.channels = stream.channels;
        audio.sampleRate = stream.sampleRate;
    } else {
        audio.output = stream.channels > 2 ? AudioOutput::Ac3 : AudioOutput::Aac;
        audio.channels = stream.channels > 2 ? 6 : std::max(1, stream.channels);
        audio.sampleRate = stream.sampleRate == 44100 ? 44100 : 48000;
    }
    return audio;
}

} // namespace

std::optional<PlayPlan> decidePlan(const MediaProbe& probe, const std::vector<SidecarSubtitle>& sidecars,
                                   std::string& error)
{
    PlayPlan plan;
    plan.path = probe.path;
    plan.durationSeconds = probe.durationSeconds;
    plan.container = containerDisplayName(probe);

    const StreamInfo* video = nullptr;
    std::vector<const StreamInfo*> audio;
    std::vector<const StreamInfo*> subtitles;
    for (const StreamInfo& stream : probe.streams) {
        switch (stream.kind) {
        case StreamKind::Video:
            if (stream.attachedPicture) {
                plan.leftOut.push_back(describeStream(stream) + ": cover art");
            } else if (!video || (stream.isDefault && !video->isDefault)) {
                if (video) {
                    plan.leftOut.push_back(describeStream(*video) + ": a further video stream");
                }
                video = &stream;
            } else {
                plan.leftOut.push_back(describeStream(stream) + ": a further video stream");
            }
            break;
        case StreamKind::Audio:
            if (audio.size() < maxAudioTracks) {
                audio.push_back(&stream);
            } else {
                plan.leftOut.push_back(describeStream(stream) + ": more than " +
                                       std::to_string(maxAudioTracks) + " audio tracks");
            }
            break;
        case StreamKind::Subtitle:
            if (stream.bitmapSubtitle) {
                plan.leftOut.push_back(describeStream(stream) +
                                       ": bitmap subtitles cannot be served as text");
            } else if (!isTextSubtitle(stream.codec)) {
                plan.leftOut.push_back(describeStream(stream) + ": not a text subtitle format");
            } else if (subtitles.size() < maxSubtitleTracks) {
                subtitles.push_back(&stream);
            } else {
                plan.leftOut.push_back(describeStream(stream) + ": too many subtitle tracks");
            }
            break;
        case StreamKind::Other:
            plan.leftOut.push_back("#" + std::to_string(stream.index) + " (" + stream.codec +
                                   "): not audio or video");
            break;
        }
    }
    if (!video && audio.empty()) {
        error = "The file holds no video or audio that Orvanta can play.";
        return std::nullopt;
    }

    bool retag = false;
    if (video) {
        VideoPlan videoPlan;
        videoPlan.stream = video->index;
        videoPlan.codec = video->codec;
        std::string why;
        const VideoFit fit = judgeVideo(*video, &why);
        videoPlan.convert = fit == VideoFit::NeedsConversion;
        if (videoPlan.convert) {
            if (video->width <= 0 || video->height <= 0 || video->width > maxDecodedWidth ||
                video->height > maxDecodedHeight) {
                error = "The video of this file (" + std::to_string(video->width) + "×" +
                        std::to_string(video->height) + ") is too large to convert for the Apple TV.";
                return std::nullopt;
            }
            std::tie(videoPlan.width, videoPlan.height) = convertedSize(*video);
            videoPlan.deinterlace = video->interlaced;
            addChange(plan.changes, "video " + codecDisplayName(video->codec) +
                                        (why.empty() ? "" : " " + why) + " → H.264");
        } else {
            videoPlan.width = video->width;
            videoPlan.height = video->height;
        }
        if (fit == VideoFit::NeedsTag) {
            retag = true;
            addChange(plan.changes,
                      "video tag " + video->tag + " → " + (video->codec == "hevc" ? "hvc1" : "avc1"));
        }
        plan.video = videoPlan;
    }

    const auto defaultTrack =
        std::find_if(audio.begin(), audio.end(), [](const StreamInfo* stream) { return stream->isDefault; });
    if (defaultTrack != audio.end()) {
        std::rotate(audio.begin(), defaultTrack, defaultTrack + 1);
    }
    std::set<std::string> audioNames;
    std::vector<std::string> audioReasons;
    for (const StreamInfo* stream : audio) {
        std::string why;
        AudioPlan track = planAudio(*stream, why);
        audioReasons.push_back(why);
        track.isDefault = plan.audio.empty();
        track.name = uniqueName(
            trackName(track.language, stream->title, "Audio " + std::to_string(plan.audio.size() + 1)),
            stream->title, audioNames);
        plan.audio.push_back(track);
    }

    const bool hevcCopied = plan.video && !plan.video->convert && plan.video->codec == "hevc";
    const bool alacCopied = std::any_of(plan.audio.begin(), plan.audio.end(), [](const AudioPlan& track) {
        return track.output == AudioOutput::Copy && track.codec == "alac";
    });
    plan.segments = hevcCopied || alacCopied ? SegmentFormat::Fmp4 : SegmentFormat::MpegTs;
    for (std::size_t i = 0; i < plan.audio.size(); ++i) {
        AudioPlan& track = plan.audio[i];
        // MP3 travels in MPEG-TS segments only.
        if (plan.segments == SegmentFormat::Fmp4 && track.output == AudioOutput::Copy &&
            track.codec == "mp3") {
            track.output = AudioOutput::Aac;
            track.channels = std::max(1, std::min(track.channels, 2));
            track.sampleRate = track.sampleRate == 44100 ? 44100 : 48000;
        }
        if (track.output != AudioOutput::Copy) {
            const std::string& why = audioReasons[i];
            addChange(plan.changes, "audio " + codecDisplayName(track.codec) +
                                        (why.empty() ? "" : " " + why) + " → " + outputName(track.output));
        }
    }

    std::set<std::string> subtitleNames;
    std::vector<std::string> subtitleSources;
    for (const StreamInfo* stream : subtitles) {
        SubtitlePlan track;
        track.stream = stream->index;
        track.codec = stream->codec;
        track.language = languageTag(stream->language);
        track.forced = stream->isForced;
        const std::string name = trackName(track.language, stream->title,
                                           "Subtitles " + std::to_string(plan.subtitles.size() + 1));
        track.name = uniqueName(track.forced ? name + " (forced)" : name, stream->title, subtitleNames);
        plan.subtitles.push_back(track);
    }
    for (const SidecarSubtitle& sidecar : sidecars) {
        SubtitlePlan track;
        track.sidecarPath = sidecar.path;
        track.codec = sidecar.format == "vtt" ? "webvtt" : "subrip";
        track.language = sidecar.language;
        track.forced = sidecar.forced;
        const std::string name = trackName(track.language, sidecar.label,
                                           "Subtitles " + std::to_string(plan.subtitles.size() + 1));
        track.name = uniqueName(track.forced ? name + " (forced)" : name, sidecar.label, subtitleNames);
        plan.subtitles.push_back(track);
    }

    const bool anyAudioConverted =
        std::any_of(plan.audio.begin(), plan.audio.end(),
                    [](const AudioPlan& track) { return track.output != AudioOutput::Copy; });
    const bool subtitlesOnlyInFile =
        sidecars.empty() && std::all_of(subtitles.begin(), subtitles.end(),
                                        [](const StreamInfo* stream) { return stream->codec == "mov_text"; });
    if (plan.video && plan.video->convert) {
        plan.kind = PlanKind::FullConversion;
    } else if (anyAudioConverted) {
        plan.kind = PlanKind::AudioConversion;
    } else if (playsAsFile(probe) && !retag && subtitlesOnlyInFile) {
        plan.kind = PlanKind::Direct;
        plan.subtitles.clear();
        plan.changes.clear();
        return plan;
    } else {
        plan.kind = PlanKind::Remux;
    }
    if (plan.kind == PlanKind::Remux && !playsAsFile(probe)) {
        plan.changes.insert(plan.changes.begin(), plan.container + " → HLS");
    }
    for (const SubtitlePlan& track : plan.subtitles) {
        const std::string source = codecDisplayName(track.codec);
        if (track.codec != "webvtt" &&
            std::find(subtitleSources.begin(), subtitleSources.end(), source) == subtitleSources.end()) {
            subtitleSources.push_back(source);
        }
    }
    if (!plan.subtitles.empty()) {
        std::string sources;
        for (const std::string& source : subtitleSources) {
            sources += (sources.empty() ? "" : ", ") + source;
        }
        addChange(plan.changes, sources.empty() ? "subtitles WebVTT" : "subtitles " + sources + " → WebVTT");
    }
    if (plan.durationSeconds <= 0) {
        error = "Orvanta cannot tell how long this file plays, so it cannot convert it for the Apple TV.";
        return std::nullopt;
    }
    return plan;
}

std::optional<PlayPlan> planPlayback(const std::string& path, std::string& error)
{
    std::optional<MediaProbe> probe = probeMedia(path, error);
    if (!probe) {
        spdlog::warn("Media: cannot read \"{}\": {}", path, error);
        return std::nullopt;
    }
    std::optional<PlayPlan> plan = decidePlan(*probe, findSidecarSubtitles(path), error);
    if (!plan) {
        spdlog::warn("Media: no way to play \"{}\": {}", path, error);
        return std::nullopt;
    }
    spdlog::info("{}", plan->logLine());
    return plan;
}

std::string PlayPlan::summary() const
{
    if (kind == PlanKind::Direct) {
        return {};
    }
    std::string text =
        kind == PlanKind::Remux ? "Repackaged for the Apple TV: " : "Converted for the Apple TV: ";
    for (std::size_t i = 0; i < changes.size(); ++i) {
        text += (i == 0 ? "" : ", ") + changes[i];
    }
    return text;
}

std::string PlayPlan::logLine() const
{
    std::string line = "Media plan for \"" + path + "\": " + kindName(kind) + " (" + container;
    if (kind != PlanKind::Direct) {
        line += segments == SegmentFormat::Fmp4 ? " → HLS, fMP4 segments" : " → HLS, MPEG-TS segments";
    }
    line += ")";
    if (video) {
        line += "; video #" + std::to_string(video->stream) + " " + codecDisplayName(video->codec) + " " +
                std::to_string(video->width) + "x" + std::to_string(video->height) +
                (video->convert ? " → H.264" : " copied") + (video->deinterlace ? ", deinterlaced" : "");
    }
    for (const AudioPlan& track : audio) {
        line += "; audio #" + std::to_string(track.stream) + " " + codecDisplayName(track.codec) + " " +
                std::to_string(track.channels) + " ch " +
                (track.output == AudioOutput::Copy ? std::string("copied")
                                                   : std::string("→ ") + outputName(track.output)) +
                " \"" + track.name + "\"" + (track.isDefault ? " (default)" : "");
    }
    for (const SubtitlePlan& track : subtitles) {
        line +=
            "; subtitles " +
            (track.stream >= 0 ? "#" + std::to_string(track.stream)
                               : "\"" + std::filesystem::path(track.sidecarPath).filename().string() + "\"") +
            " " + codecDisplayName(track.codec) + " → WebVTT \"" + track.name + "\"";
    }
    for (const std::string& reason : leftOut) {
        line += "; left out " + reason;
    }
    return line;
}
