#include "media/SegmentMaker.h"

#include "media/AudioConverter.h"
#include "media/SegmentMuxer.h"
#include "media/StreamCopier.h"
#include "media/VideoConverter.h"

#include <algorithm>
#include <array>
#include <memory>

namespace {

// Reading stops this far past the segment's end even when a stream has not ended it (a
// stream that stops early, a damaged file).
constexpr std::int64_t maxOverrun = 20 * AV_TIME_BASE;
// When the demuxer lands after the point asked for, the seek is tried again this much
// earlier, then from the start of the file.
constexpr std::array<std::int64_t, 2> stepsBack{5 * AV_TIME_BASE, 30 * AV_TIME_BASE};

std::unique_ptr<SegmentTrack> makeTrack(const AVFormatContext& context, const Rendition& rendition,
                                        const RenditionTrack& track, const VideoEncoding& encoding,
                                        std::int64_t origin, std::int64_t from, std::int64_t to,
                                        std::string& error)
{
    const AVStream& stream = *context.streams[track.sourceStream];
    switch (track.work) {
    case TrackWork::Copy:
        return std::make_unique<StreamCopier>(track.sourceStream, stream.time_base, stream.avg_frame_rate,
                                              track.video, from, to);
    case TrackWork::ConvertVideo:
        return VideoConverter::open(stream, track.videoPlan, encoding,
                                    rendition.format == SegmentFormat::Fmp4, from, to, error);
    case TrackWork::ConvertAudio:
        return AudioConverter::open(stream, track.audioPlan, origin, from, to, error);
    }
    return nullptr;
}

std::int64_t packetTime(const AVPacket& packet)
{
    return packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
}

struct Queued
{
    ffmpeg::Packet packet;
    std::size_t track = 0;
    std::int64_t order = 0; // decoding time in microseconds
    std::size_t arrival = 0;
};

bool mux(const Rendition& rendition, std::int64_t origin, std::size_t number,
         std::vector<std::vector<ffmpeg::Packet>>& outputs, MadeSegment& made, std::string& error)
{
    std::vector<MuxerTrack> muxerTracks;
    for (const RenditionTrack& track : rendition.tracks) {
        muxerTracks.push_back(MuxerTrack{track.parameters.get(), track.timeBase, track.tag});
    }
    std::vector<Queued> packets;
    for (std::size_t t = 0; t < outputs.size(); ++t) {
        for (ffmpeg::Packet& packet : outputs[t]) {
            const std::int64_t time = packetTime(*packet);
            const std::int64_t order = time == AV_NOPTS_VALUE
                                           ? INT64_MIN
                                           : av_rescale_q(time, rendition.tracks[t].timeBase, AV_TIME_BASE_Q);
            packets.push_back(Queued{std::move(packet), t, order, packets.size()});
        }
    }
    std::stable_sort(packets.begin(), packets.end(), [](const Queued& a, const Queued& b) {
        return a.order != b.order ? a.order < b.order : a.track < b.track;
    });
    const std::unique_ptr<SegmentMuxer> muxer =
        SegmentMuxer::open(rendition.format, muxerTracks, origin, number, error);
    if (!muxer) {
        return false;
    }
    for (Queued& queued : packets) {
        queued.packet->stream_index = static_cast<int>(queued.track);
        if (!muxer->write(*queued.packet, error)) {
            return false;
        }
    }
    return muxer->finish(made.init, made.media, error);
}

} // namespace

bool makeSegment(SourceReader& reader, const Rendition& rendition, const VideoEncoding& encoding,
                 std::int64_t origin, std::size_t number, std::int64_t from, std::int64_t to,
                 MadeSegment& made, std::string& error)
{
    AVFormatContext* context = reader.context();
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const bool used =
            std::any_of(rendition.tracks.begin(), rendition.tracks.end(), [i](const RenditionTrack& track) {
                return track.sourceStream == static_cast<int>(i);
            });
        context->streams[i]->discard = used ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    const ffmpeg::Packet packet = ffmpeg::makePacket();
    for (std::size_t attempt = 0; attempt <= stepsBack.size(); ++attempt) {
        std::vector<std::unique_ptr<SegmentTrack>> tracks;
        std::int64_t target = INT64_MAX;
        for (const RenditionTrack& description : rendition.tracks) {
            tracks.push_back(makeTrack(*context, rendition, description, encoding, origin, from, to, error));
            if (!tracks.back()) {
                return false;
            }
            target = std::min(target, tracks.back()->readFrom());
        }
        const bool fromStart = attempt == stepsBack.size();
        if (fromStart) {
            target = origin;
        } else if (attempt > 0) {
            target -= stepsBack[attempt - 1];
        }
        const bool atStart = fromStart || target <= origin;
        if (!reader.seekBefore(target)) {
            if (reader.limitReached() || fromStart) {
                error = "cannot seek in the file";
                return false;
            }
            continue;
        }

        std::vector<std::vector<ffmpeg::Packet>> outputs(tracks.size());
        std::vector<bool> seen(tracks.size(), false);
        bool late = false;
        for (;;) {
            if (reader.limitReached()) {
                error = reader.stopReason();
                return false;
            }
            if (reader.read(packet.get()) < 0) {
                if (reader.limitReached()) {
                    error = reader.stopReason();
                    return false;
                }
                break; // the end of the file, or damage: what was read makes the segment
            }
            std::size_t t = 0;
            while (t < tracks.size() && tracks[t]->sourceStream() != packet->stream_index) {
                ++t;
            }
            if (t == tracks.size()) {
                av_packet_unref(packet.get());
                continue;
            }
            if (!seen[t]) {
                seen[t] = true;
                if (!atStart && !tracks[t]->startsEarlyEnough(*packet)) {
                    late = true;
                    av_packet_unref(packet.get());
                    break;
                }
            }
            if (!tracks[t]->push(*packet, outputs[t], error)) {
                return false;
            }
            const std::int64_t time = packetTime(*packet);
            const AVRational timeBase = context->streams[packet->stream_index]->time_base;
            const bool overrun =
                time != AV_NOPTS_VALUE && av_compare_ts(time, timeBase, to + maxOverrun, AV_TIME_BASE_Q) > 0;
            av_packet_unref(packet.get());
            if (overrun ||
                std::all_of(tracks.begin(), tracks.end(), [](const auto& track) { return track->done(); })) {
                break;
            }
        }
        if (late) {
            continue;
        }
        for (std::size_t t = 0; t < tracks.size(); ++t) {
            if (!tracks[t]->finish(outputs[t], error)) {
                return false;
            }
        }
        return mux(rendition, origin, number, outputs, made, error);
    }
    error = "cannot seek in the file";
    return false;
}
