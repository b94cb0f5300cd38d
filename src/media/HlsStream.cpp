#include "media/HlsStream.h"

#include "media/AudioConverter.h"
#include "media/CodecStrings.h"
#include "media/HlsPlaylists.h"
#include "media/Rendition.h"
#include "media/SegmentCache.h"
#include "media/SegmentMaker.h"
#include "media/SegmentTimeline.h"
#include "media/SourceReader.h"
#include "media/SubtitleTrack.h"
#include "media/VideoConverter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <malloc.h>
#include <map>
#include <set>
#include <thread>

#include <spdlog/spdlog.h>

namespace {

constexpr std::int64_t initSegment = -1; // the cache key's segment number of an fMP4 initialization section
constexpr std::size_t pooledReaders = 2;
// Segments made at once: the encoders run on one thread each (see VideoConverter), so two
// keep two cores busy.
constexpr std::size_t makers = 2;
// Copied video of a file without a usable index: how much of its start is read to learn
// how far apart its keyframes are.
constexpr std::int64_t keyframeScanTime = 30 * AV_TIME_BASE;
constexpr std::int64_t keyframeScanBytes = 64 << 20;

const char* const playlistType = "application/vnd.apple.mpegurl";

// Parses a segment number as written in the playlists: decimal, no leading zeros.
std::optional<std::int64_t> parseNumber(std::string_view text)
{
    if (text.empty() || text.size() > 9 || (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

// The start of the item on the source's clock: the earliest start of the streams served.
std::int64_t findOrigin(const AVFormatContext& context, const std::vector<int>& streams)
{
    std::int64_t origin = INT64_MAX;
    for (const int index : streams) {
        const AVStream& stream = *context.streams[index];
        if (stream.start_time != AV_NOPTS_VALUE) {
            origin = std::min(origin, av_rescale_q(stream.start_time, stream.time_base, AV_TIME_BASE_Q));
        }
    }
    if (origin != INT64_MAX) {
        return origin;
    }
    return context.start_time != AV_NOPTS_VALUE ? context.start_time : 0;
}

// The keyframes of a stream's index, when the index is read whole from the file (not grown
// while reading) and reaches the end of the item.
std::optional<std::vector<std::int64_t>> indexedKeyframes(const SourceReader& reader, AVStream& stream,
                                                          std::int64_t end, std::int64_t target)
{
    if (!reader.seeksByFixedIndex()) {
        return std::nullopt;
    }
    std::vector<std::int64_t> keyframes;
    const int count = avformat_index_get_entries_count(&stream);
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(&stream, i);
        if (entry && (entry->flags & AVINDEX_KEYFRAME) && entry->timestamp != AV_NOPTS_VALUE) {
            keyframes.push_back(
                av_rescale_q_rnd(entry->timestamp, stream.time_base, AV_TIME_BASE_Q,
                                 static_cast<AVRounding>(AV_ROUND_DOWN | AV_ROUND_PASS_MINMAX)));
        }
    }
    std::sort(keyframes.begin(), keyframes.end());
    keyframes.erase(std::unique(keyframes.begin(), keyframes.end()), keyframes.end());
    const std::int64_t reach = std::max<std::int64_t>(2 * target, 10 * AV_TIME_BASE);
    if (keyframes.empty() || end - keyframes.back() > reach) {
        return std::nullopt;
    }
    return keyframes;
}

// The longest distance between keyframes in the first half minute of the video stream.
std::int64_t longestKeyframeGap(SourceReader& reader, int videoStream, std::int64_t origin)
{
    AVFormatContext* context = reader.context();
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        context->streams[i]->discard = static_cast<int>(i) == videoStream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    const AVRational timeBase = context->streams[videoStream]->time_base;
    std::int64_t longest = 0;
    std::int64_t previous = AV_NOPTS_VALUE;
    std::int64_t bytes = 0;
    const ffmpeg::Packet packet = ffmpeg::makePacket();
    if (!reader.seekBefore(origin)) {
        return 0;
    }
    while (bytes < keyframeScanBytes && reader.read(packet.get()) >= 0) {
        bytes += packet->size;
        const std::int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        const bool keyframe = packet->stream_index == videoStream && (packet->flags & AV_PKT_FLAG_KEY);
        av_packet_unref(packet.get());
        if (!keyframe || time == AV_NOPTS_VALUE) {
            continue;
        }
        const std::int64_t at = av_rescale_q(time, timeBase, AV_TIME_BASE_Q);
        if (previous != AV_NOPTS_VALUE) {
            longest = std::max(longest, at - previous);
        }
        previous = at;
        if (at - origin > keyframeScanTime) {
            break;
        }
    }
    return longest;
}

// Samples a frame of the audio we copy holds, for muxers that want it told.
int audioFrameSize(AVCodecID codec)
{
    switch (codec) {
    case AV_CODEC_ID_AAC:
        return 1024;
    case AV_CODEC_ID_MP3:
        return 1152;
    case AV_CODEC_ID_AC3:
    case AV_CODEC_ID_EAC3:
        return 1536;
    case AV_CODEC_ID_ALAC:
        return 4096;
    default:
        return 0;
    }
}

std::string joinCodecs(const std::vector<std::string>& codecs)
{
    std::string joined;
    std::set<std::string> seen;
    for (const std::string& codec : codecs) {
        if (!codec.empty() && seen.insert(codec).second) {
            joined += (joined.empty() ? "" : ",") + codec;
        }
    }
    return joined;
}

} // namespace

class HlsStream::State
{
public:
    State(PlayPlan plan, HlsOptions options);
    ~State();

    bool open(std::string& error);
    std::optional<HlsResource> resource(std::string_view name);
    void cancel();

private:
    using Key = SegmentCache::Key;

    bool layOut(SourceReader& reader, std::string& error);
    bool addTrack(Rendition& rendition, SourceReader& reader, TrackWork work, int stream,
                  const AudioPlan* audio, std::string& error);
    void writePlaylists(const AVFormatContext& context);
    std::optional<HlsResource> segmentResource(std::size_t rendition, std::int64_t number);
    std::optional<HlsResource> subtitleResource(std::size_t track, std::int64_t number);
    SegmentCache::Bytes obtain(const Key& key, bool requested, const std::atomic<bool>* workCancelled);
    SegmentCache::Bytes make(const Key& key, const std::atomic<bool>* workCancelled);
    std::unique_ptr<SourceReader> takeReader(const WorkLimit& limit, std::string& error);
    void returnReader(std::unique_ptr<SourceReader> reader);
    void aimReadAhead(const Key& requested);
    struct Worker
    {
        std::optional<Key> work; // the segment it makes
        std::atomic<bool> cancelled{false};
        std::thread thread;
    };
    void readAhead(Worker& worker);
    std::string describe(const Key& key) const;

    const PlayPlan plan_;
    const HlsOptions options_;
    std::int64_t origin_ = 0;
    std::optional<SegmentTimeline> timeline_;
    std::vector<Rendition> renditions_;
    std::vector<std::unique_ptr<SubtitleTrack>> subtitles_;
    std::map<std::string, std::shared_ptr<const std::string>, std::less<>> playlists_;
    bool reuseReaders_ = false;
    SegmentCache cache_;

    std::atomic<bool> cancelled_{false};
    std::mutex mutex_; // guards everything below
    std::condition_variable changed_;
    std::vector<std::unique_ptr<SourceReader>> idleReaders_;
    std::vector<SegmentCache::Bytes> inits_; // per rendition, fMP4 only
    std::set<Key> inFlight_;
    std::size_t activeMakers_ = 0;
    std::size_t waitingRequests_ = 0;
    std::deque<Key> aheadQueue_;
    std::array<Worker, makers> workers_; // one a maker, so that read-ahead keeps every maker busy
};

HlsStream::State::State(PlayPlan plan, HlsOptions options)
    : plan_(std::move(plan)), options_(std::move(options)),
      cache_(SegmentCache::Limits{options_.memoryCacheBytes, options_.diskCacheBytes, 256,
                                  options_.temporaryFolder.empty()
                                      ? std::filesystem::temp_directory_path().string()
                                      : options_.temporaryFolder})
{
}

HlsStream::State::~State()
{
    cancel();
    for (Worker& worker : workers_) {
        if (worker.thread.joinable()) {
            worker.thread.join();
        }
    }
}

bool HlsStream::State::open(std::string& error)
{
    if (plan_.kind == PlanKind::Direct) {
        error = "the item plays as it is";
        return false;
    }
    const WorkLimit limit(options_.clock, options_.workTimeLimit, &cancelled_);
    std::unique_ptr<SourceReader> reader =
        SourceReader::open(plan_.path, SourceReader::mediaFormats, limit, error);
    if (!reader) {
        return false;
    }
    reader->setLimit(&limit);
    if (!layOut(*reader, error)) {
        return false;
    }
    writePlaylists(*reader->context());
    if (reuseReaders_) {
        returnReader(std::move(reader));
    }
    for (Worker& worker : workers_) {
        worker.thread = std::thread([this, &worker] { readAhead(worker); });
    }
    return true;
}

bool HlsStream::State::layOut(SourceReader& reader, std::string& error)
{
    AVFormatContext& context = *reader.context();
    std::vector<int> streams;
    if (plan_.video) {
        streams.push_back(plan_.video->stream);
    }
    for (const AudioPlan& audio : plan_.audio) {
        streams.push_back(audio.stream);
    }
    for (const int index : streams) {
        if (index < 0 || index >= static_cast<int>(context.nb_streams)) {
            error = "the file has changed since it was read";
            return false;
        }
    }
    origin_ = findOrigin(context, streams);
    const std::int64_t duration = context.duration != AV_NOPTS_VALUE && context.duration > 0
                                      ? context.duration
                                      : static_cast<std::int64_t>(plan_.durationSeconds * AV_TIME_BASE);
    if (duration <= 0) {
        error = "the length of the file cannot be told";
        return false;
    }
    const std::int64_t end = origin_ + duration;
    const auto target = static_cast<std::int64_t>(options_.segmentSeconds * AV_TIME_BASE);
    const bool videoCopied = plan_.video && !plan_.video->convert;
    const int seekStream = av_find_default_stream_index(&context);

    // A first seek makes the demuxer read its whole index (Matroska reads its cues then).
    reader.seekBefore(origin_);
    const bool fixedIndex =
        seekStream >= 0 && indexedKeyframes(reader, *context.streams[seekStream], end, target).has_value();
    if (videoCopied) {
        AVStream& video = *context.streams[plan_.video->stream];
        if (auto keyframes = indexedKeyframes(reader, video, end, target)) {
            timeline_ = SegmentTimeline::atKeyframes(origin_, end, target, *keyframes);
        } else {
            // Without an index, segments are cut at the first keyframe past each multiple of
            // the target; the target grows to the longest keyframe distance seen, so that no
            // segment goes without one.
            const std::int64_t gap = longestKeyframeGap(reader, plan_.video->stream, origin_);
            const std::int64_t seconds = (std::max(gap, target) + AV_TIME_BASE - 1) / AV_TIME_BASE;
            timeline_ = SegmentTimeline::evenly(origin_, end, std::max(target, seconds * AV_TIME_BASE));
        }
    } else {
        timeline_ = SegmentTimeline::evenly(origin_, end, target);
    }
    if (reader.limitReached()) {
        error = reader.stopReason();
        return false;
    }
    reuseReaders_ = fixedIndex;

    Rendition main;
    main.name = "main";
    main.format = plan_.segments;
    if (plan_.video &&
        !addTrack(main, reader, plan_.video->convert ? TrackWork::ConvertVideo : TrackWork::Copy,
                  plan_.video->stream, nullptr, error)) {
        return false;
    }
    for (std::size_t i = 0; i < plan_.audio.size(); ++i) {
        const AudioPlan& audio = plan_.audio[i];
        Rendition alternative;
        alternative.name = "audio" + std::to_string(i);
        alternative.format = plan_.segments;
        Rendition& into = i == 0 ? main : alternative;
        if (!addTrack(into, reader,
                      audio.output == AudioOutput::Copy ? TrackWork::Copy : TrackWork::ConvertAudio,
                      audio.stream, &audio, error)) {
            return false;
        }
        if (i == 0) {
            renditions_.push_back(std::move(main));
        } else {
            renditions_.push_back(std::move(alternative));
        }
    }
    if (plan_.audio.empty()) {
        renditions_.push_back(std::move(main));
    }
    inits_.resize(renditions_.size());
    for (const SubtitlePlan& subtitle : plan_.subtitles) {
        subtitles_.push_back(std::make_unique<SubtitleTrack>(plan_.path, subtitle, origin_));
    }
    return true;
}

bool HlsStream::State::addTrack(Rendition& rendition, SourceReader& reader, TrackWork work, int stream,
                                const AudioPlan* audio, std::string& error)
{
    const AVStream& source = *reader.context()->streams[stream];
    RenditionTrack track;
    track.work = work;
    track.sourceStream = stream;
    track.video = source.codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    track.parameters.reset(avcodec_parameters_alloc());
    if (!track.parameters) {
        error = "out of memory";
        return false;
    }
    switch (work) {
    case TrackWork::Copy:
        if (avcodec_parameters_copy(track.parameters.get(), source.codecpar) < 0) {
            error = "out of memory";
            return false;
        }
        track.timeBase = source.time_base;
        track.parameters->codec_tag = 0;
        if (track.parameters->frame_size == 0) {
            track.parameters->frame_size = audioFrameSize(source.codecpar->codec_id);
        }
        if (rendition.format == SegmentFormat::Fmp4 && source.codecpar->codec_id == AV_CODEC_ID_HEVC) {
            track.tag = MKTAG('h', 'v', 'c', '1');
        }
        break;
    case TrackWork::ConvertVideo:
        track.videoPlan = *plan_.video;
        if (!VideoConverter::describeOutput(source, track.videoPlan, options_.videoEncoding,
                                            track.parameters.get(), track.timeBase, error)) {
            return false;
        }
        rendition.converts = true;
        break;
    case TrackWork::ConvertAudio:
        track.audioPlan = *audio;
        if (!AudioConverter::describeOutput(track.audioPlan, track.parameters.get(), track.timeBase, error)) {
            return false;
        }
        rendition.converts = true;
        break;
    }
    rendition.tracks.push_back(std::move(track));
    return true;
}

void HlsStream::State::writePlaylists(const AVFormatContext& context)
{
    const bool fmp4 = plan_.segments == SegmentFormat::Fmp4;
    const int version = fmp4 ? 6 : 3;
    const std::string suffix = fmp4 ? ".m4s" : ".ts";
    const auto add = [this](const std::string& name, std::string text) {
        playlists_[name] = std::make_shared<const std::string>(std::move(text));
    };

    HlsVariant variant;
    variant.uri = "main.m3u8";
    std::vector<std::string> codecs;
    std::int64_t audioBitRate = 0;
    for (std::size_t r = 0; r < renditions_.size(); ++r) {
        for (const RenditionTrack& track : renditions_[r].tracks) {
            codecs.push_back(codecString(*track.parameters));
            if (!track.video) {
                const std::int64_t rate = track.parameters->bit_rate;
                audioBitRate = std::max(audioBitRate, rate > 0 ? rate : 256'000);
            }
        }
        const Rendition& rendition = renditions_[r];
        add(rendition.name + ".m3u8", mediaPlaylist(*timeline_, rendition.name + "-", suffix,
                                                    fmp4 ? rendition.name + "-init.mp4" : "", version));
    }
    variant.codecs = joinCodecs(codecs);
    if (plan_.video) {
        const AVStream& video = *context.streams[plan_.video->stream];
        variant.width = plan_.video->width;
        variant.height = plan_.video->height;
        const AVRational rate = video.avg_frame_rate;
        if (rate.num > 0 && rate.den > 0 && av_q2d(rate) < 400) {
            variant.frameRate = av_q2d(rate);
        }
        if (plan_.video->convert) {
            const std::int64_t videoPeak = renditions_.front().tracks.front().parameters->bit_rate;
            variant.peakBitRate = videoPeak + audioBitRate;
            variant.averageBitRate = videoPeak * 3 / 4 + audioBitRate;
        } else {
            if (video.codecpar->color_trc == AVCOL_TRC_SMPTE2084) {
                variant.videoRange = "PQ";
            } else if (video.codecpar->color_trc == AVCOL_TRC_ARIB_STD_B67) {
                variant.videoRange = "HLG";
            }
            const std::int64_t average = context.bit_rate > 0 ? context.bit_rate : 8'000'000;
            variant.averageBitRate = average;
            variant.peakBitRate = 2 * average;
        }
    } else {
        variant.averageBitRate = audioBitRate;
        variant.peakBitRate = audioBitRate;
    }

    std::vector<HlsRendition> renditions;
    if (plan_.audio.size() > 1) {
        for (std::size_t i = 0; i < plan_.audio.size(); ++i) {
            const AudioPlan& audio = plan_.audio[i];
            renditions.push_back(HlsRendition{false, i == 0 ? "" : "audio" + std::to_string(i) + ".m3u8",
                                              audio.name, audio.language, i == 0, false, audio.channels});
        }
    }
    for (std::size_t i = 0; i < plan_.subtitles.size(); ++i) {
        const SubtitlePlan& subtitle = plan_.subtitles[i];
        const std::string name = "subtitles" + std::to_string(i);
        renditions.push_back(
            HlsRendition{true, name + ".m3u8", subtitle.name, subtitle.language, false, subtitle.forced, 0});
        add(name + ".m3u8", mediaPlaylist(*timeline_, name + "-", ".vtt", "", 3));
    }
    add("master.m3u8", masterPlaylist(variant, renditions, version));
}

std::optional<HlsResource> HlsStream::State::resource(std::string_view name)
{
    if (cancelled_) {
        return std::nullopt;
    }
    const auto playlist = playlists_.find(name);
    if (playlist != playlists_.end()) {
        return HlsResource{playlistType, playlist->second};
    }
    const std::size_t dash = name.rfind('-');
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view prefix = name.substr(0, dash);
    const std::string_view rest = name.substr(dash + 1);
    const bool fmp4 = plan_.segments == SegmentFormat::Fmp4;
    for (std::size_t r = 0; r < renditions_.size(); ++r) {
        if (prefix != renditions_[r].name) {
            continue;
        }
        if (rest == "init.mp4") {
            return fmp4 ? segmentResource(r, initSegment) : std::nullopt;
        }
        const std::string_view suffix = fmp4 ? ".m4s" : ".ts";
        if (rest.size() <= suffix.size() || rest.substr(rest.size() - suffix.size()) != suffix) {
            return std::nullopt;
        }
        const auto number = parseNumber(rest.substr(0, rest.size() - suffix.size()));
        if (!number || *number >= static_cast<std::int64_t>(timeline_->count())) {
            return std::nullopt;
        }
        return segmentResource(r, *number);
    }
    for (std::size_t s = 0; s < subtitles_.size(); ++s) {
        if (prefix != "subtitles" + std::to_string(s)) {
            continue;
        }
        constexpr std::string_view suffix = ".vtt";
        if (rest.size() <= suffix.size() || rest.substr(rest.size() - suffix.size()) != suffix) {
            return std::nullopt;
        }
        const auto number = parseNumber(rest.substr(0, rest.size() - suffix.size()));
        if (!number || *number >= static_cast<std::int64_t>(timeline_->count())) {
            return std::nullopt;
        }
        return subtitleResource(s, *number);
    }
    return std::nullopt;
}

std::optional<HlsResource> HlsStream::State::segmentResource(std::size_t rendition, std::int64_t number)
{
    const Key key{static_cast<int>(rendition), number};
    if (number != initSegment) {
        aimReadAhead(key);
    }
    SegmentCache::Bytes bytes;
    if (number == initSegment) {
        {
            const std::lock_guard lock(mutex_);
            bytes = inits_[rendition];
        }
        if (!bytes && obtain(Key{key.first, 0}, true, nullptr)) {
            const std::lock_guard lock(mutex_);
            bytes = inits_[rendition];
        }
    } else {
        bytes = obtain(key, true, nullptr);
    }
    if (!bytes) {
        return std::nullopt;
    }
    const bool video = std::any_of(renditions_[rendition].tracks.begin(), renditions_[rendition].tracks.end(),
                                   [](const RenditionTrack& track) { return track.video; });
    const char* type = plan_.segments == SegmentFormat::MpegTs ? "video/mp2t"
                       : video                                 ? "video/mp4"
                                                               : "audio/mp4";
    return HlsResource{type, std::move(bytes)};
}

std::optional<HlsResource> HlsStream::State::subtitleResource(std::size_t track, std::int64_t number)
{
    const WorkLimit limit(options_.clock, options_.workTimeLimit, &cancelled_);
    const auto index = static_cast<std::size_t>(number);
    std::optional<std::string> text =
        subtitles_[track]->segment(timeline_->start(index), timeline_->finish(index), limit);
    if (!text) {
        return std::nullopt;
    }
    return HlsResource{"text/vtt", std::make_shared<const std::string>(std::move(*text))};
}

SegmentCache::Bytes HlsStream::State::obtain(const Key& key, bool requested,
                                             const std::atomic<bool>* workCancelled)
{
    if (SegmentCache::Bytes cached = cache_.find(key)) {
        return cached;
    }
    std::unique_lock lock(mutex_);
    if (requested) {
        ++waitingRequests_;
    }
    bool mine = false;
    for (;;) {
        if (cancelled_ || (workCancelled && *workCancelled)) {
            break;
        }
        if (inFlight_.count(key) == 0) {
            if (SegmentCache::Bytes cached = cache_.find(key)) {
                if (requested) {
                    --waitingRequests_;
                }
                return cached;
            }
            // A request may start work whenever a maker is free; read-ahead only while no
            // request waits.
            if (activeMakers_ < makers && (requested || waitingRequests_ == 0)) {
                mine = true;
                break;
            }
        }
        changed_.wait(lock);
    }
    if (requested) {
        --waitingRequests_;
    }
    if (!mine) {
        changed_.notify_all();
        return nullptr;
    }
    inFlight_.insert(key);
    ++activeMakers_;
    lock.unlock();
    SegmentCache::Bytes bytes = make(key, workCancelled);
    lock.lock();
    inFlight_.erase(key);
    --activeMakers_;
    changed_.notify_all();
    return bytes;
}

SegmentCache::Bytes HlsStream::State::make(const Key& key, const std::atomic<bool>* workCancelled)
{
    const auto number = static_cast<std::size_t>(key.second);
    const Rendition& rendition = renditions_[static_cast<std::size_t>(key.first)];
    const WorkLimit limit(options_.clock, options_.workTimeLimit, &cancelled_, workCancelled);
    std::string error;
    std::unique_ptr<SourceReader> reader = takeReader(limit, error);
    MadeSegment made;
    const bool ok = reader && makeSegment(*reader, rendition, options_.videoEncoding, origin_, number,
                                          timeline_->start(number), timeline_->finish(number), made, error);
    if (reader) {
        reader->setLimit(nullptr);
        if (ok) {
            returnReader(std::move(reader));
        }
    }
    if (!ok) {
        if (limit.reached()) {
            spdlog::info("Media: {} not made: {}", describe(key), limit.reason());
        } else {
            spdlog::warn("Media: {} cannot be made: {}", describe(key), error);
        }
        return nullptr;
    }
    if (made.media.empty()) {
        spdlog::warn("Media: {} holds nothing", describe(key));
    }
    auto bytes = std::make_shared<const std::string>(std::move(made.media));
    if (number == 0 && !made.init.empty()) {
        const std::lock_guard lock(mutex_);
        if (!inits_[static_cast<std::size_t>(key.first)]) {
            inits_[static_cast<std::size_t>(key.first)] =
                std::make_shared<const std::string>(std::move(made.init));
        }
    }
    cache_.insert(key, bytes, rendition.converts);
    // A converted segment's encoders and frames are freed now; without this, the allocator
    // keeps their megabytes about, and two makers at 1080p grow the program by a hundred MiB.
    if (rendition.converts) {
        malloc_trim(0);
    }
    return bytes;
}

std::unique_ptr<SourceReader> HlsStream::State::takeReader(const WorkLimit& limit, std::string& error)
{
    {
        const std::lock_guard lock(mutex_);
        if (!idleReaders_.empty()) {
            std::unique_ptr<SourceReader> reader = std::move(idleReaders_.back());
            idleReaders_.pop_back();
            reader->setLimit(&limit);
            return reader;
        }
    }
    std::unique_ptr<SourceReader> reader =
        SourceReader::open(plan_.path, SourceReader::mediaFormats, limit, error);
    if (reader) {
        reader->setLimit(&limit);
    }
    return reader;
}

void HlsStream::State::returnReader(std::unique_ptr<SourceReader> reader)
{
    // Readers are kept only where seeking does not depend on what they read before, so that
    // a segment is the same whichever reader makes it.
    if (!reuseReaders_) {
        return;
    }
    reader->setLimit(nullptr);
    const std::lock_guard lock(mutex_);
    if (idleReaders_.size() < pooledReaders && !cancelled_) {
        idleReaders_.push_back(std::move(reader));
    }
}

void HlsStream::State::aimReadAhead(const Key& requested)
{
    const std::lock_guard lock(mutex_);
    std::deque<Key> queue;
    for (const Key& key : aheadQueue_) {
        if (key.first != requested.first) {
            queue.push_back(key);
        }
    }
    const auto count = static_cast<std::int64_t>(timeline_->count());
    for (std::int64_t n = requested.second + 1;
         n < count && n <= requested.second + static_cast<std::int64_t>(options_.readAhead); ++n) {
        queue.push_back(Key{requested.first, n});
    }
    aheadQueue_ = std::move(queue);
    // Work ahead of a place the player has left (it seeked) is abandoned.
    for (Worker& worker : workers_) {
        if (worker.work && worker.work->first == requested.first &&
            (worker.work->second < requested.second ||
             worker.work->second > requested.second + static_cast<std::int64_t>(options_.readAhead))) {
            worker.cancelled = true;
        }
    }
    changed_.notify_all();
}

void HlsStream::State::readAhead(Worker& worker)
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return cancelled_ || !aheadQueue_.empty(); });
        if (cancelled_) {
            return;
        }
        const Key key = aheadQueue_.front();
        aheadQueue_.pop_front();
        worker.work = key;
        worker.cancelled = false;
        lock.unlock();
        obtain(key, false, &worker.cancelled);
        lock.lock();
        worker.work.reset();
    }
}

void HlsStream::State::cancel()
{
    {
        const std::lock_guard lock(mutex_);
        cancelled_ = true;
        for (Worker& worker : workers_) {
            worker.cancelled = true;
        }
        idleReaders_.clear();
    }
    changed_.notify_all();
}

std::string HlsStream::State::describe(const Key& key) const
{
    const std::string& name = renditions_[static_cast<std::size_t>(key.first)].name;
    return "segment " + name + "-" + std::to_string(key.second) + " of \"" + plan_.path + "\"";
}

std::shared_ptr<HlsStream> HlsStream::open(const PlayPlan& plan, const HlsOptions& options,
                                           std::string& error)
{
    auto state = std::make_unique<State>(plan, options);
    if (!state->open(error)) {
        spdlog::warn("Media: \"{}\" cannot be served as HLS: {}", plan.path, error);
        return nullptr;
    }
    return std::shared_ptr<HlsStream>(new HlsStream(std::move(state)));
}

HlsStream::HlsStream(std::unique_ptr<State> state) : state_(std::move(state)) {}

HlsStream::~HlsStream() = default;

std::optional<HlsResource> HlsStream::resource(std::string_view name)
{
    return state_->resource(name);
}

void HlsStream::cancel()
{
    state_->cancel();
}
