#include "media/StreamCopier.h"

#include <algorithm>

namespace {

std::int64_t packetTime(const AVPacket& packet)
{
    return packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
}

// Matroska keeps no decoding times: the demuxer derives them once it has seen a few frames,
// so the first frames of the file come without one. They are filled in frame steps back
// from the first known time (and forward past gaps), kept strictly increasing.
void fillDecodingTimes(std::vector<ffmpeg::Packet>& packets, std::int64_t frameDuration)
{
    std::size_t known = 0;
    while (known < packets.size() && packets[known]->dts == AV_NOPTS_VALUE) {
        ++known;
    }
    if (known == packets.size()) {
        // None at all: the presentation times in order, shifted so that none comes early.
        std::vector<std::int64_t> sorted;
        for (const ffmpeg::Packet& packet : packets) {
            if (packet->pts != AV_NOPTS_VALUE) {
                sorted.push_back(packet->pts);
            }
        }
        if (sorted.size() != packets.size()) {
            return;
        }
        std::sort(sorted.begin(), sorted.end());
        std::int64_t shift = 0;
        for (std::size_t i = 0; i < packets.size(); ++i) {
            shift = std::max(shift, sorted[i] - packets[i]->pts);
        }
        for (std::size_t i = 0; i < packets.size(); ++i) {
            packets[i]->dts = sorted[i] - shift;
        }
        return;
    }
    for (std::size_t i = 0; i < known; ++i) {
        packets[i]->dts = packets[known]->dts - static_cast<std::int64_t>(known - i) * frameDuration;
    }
    for (std::size_t i = 1; i < packets.size(); ++i) {
        AVPacket& packet = *packets[i];
        const std::int64_t previous = packets[i - 1]->dts;
        if (packet.dts == AV_NOPTS_VALUE) {
            packet.dts = previous + frameDuration;
            if (packet.pts != AV_NOPTS_VALUE) {
                packet.dts = std::min(packet.dts, packet.pts);
            }
        }
        packet.dts = std::max(packet.dts, previous + 1);
    }
}

} // namespace

StreamCopier::StreamCopier(int stream, AVRational timeBase, AVRational frameRate, bool cutAtKeyframes,
                           std::int64_t from, std::int64_t to)
    : stream_(stream), timeBase_(timeBase), cutAtKeyframes_(cutAtKeyframes), from_(from), to_(to)
{
    if (frameRate.num > 0 && frameRate.den > 0) {
        frameDuration_ = std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(frameRate), timeBase));
    }
}

std::int64_t StreamCopier::readFrom() const
{
    return from_;
}

bool StreamCopier::startsEarlyEnough(const AVPacket& first) const
{
    // Video must start at or before the segment's keyframe (by decoding time: a keyframe's
    // presentation may come later). Audio may start up to one packet after the segment's
    // start; later, the packets between may lie before the place the demuxer landed on.
    if (cutAtKeyframes_) {
        const std::int64_t time = first.dts != AV_NOPTS_VALUE ? first.dts : first.pts;
        return time == AV_NOPTS_VALUE || av_compare_ts(time, timeBase_, from_, AV_TIME_BASE_Q) <= 0;
    }
    const std::int64_t time = packetTime(first);
    return time == AV_NOPTS_VALUE || av_compare_ts(time - std::max<std::int64_t>(first.duration, 0),
                                                   timeBase_, from_, AV_TIME_BASE_Q) <= 0;
}

bool StreamCopier::push(const AVPacket& packet, std::vector<ffmpeg::Packet>& out, std::string& error)
{
    if (done_) {
        return true;
    }
    const std::int64_t time = packetTime(packet);
    const bool timed = time != AV_NOPTS_VALUE;
    const bool atOrAfterStart = timed && av_compare_ts(time, timeBase_, from_, AV_TIME_BASE_Q) >= 0;
    const bool atOrAfterEnd = timed && av_compare_ts(time, timeBase_, to_, AV_TIME_BASE_Q) >= 0;
    if (cutAtKeyframes_) {
        const bool keyframe = (packet.flags & AV_PKT_FLAG_KEY) != 0;
        if (keyframe && atOrAfterEnd) {
            done_ = true;
            return true;
        }
        if (!started_) {
            if (!keyframe || !atOrAfterStart) {
                return true;
            }
            started_ = true;
        }
    } else {
        if (atOrAfterEnd) {
            done_ = true;
            return true;
        }
        if (!atOrAfterStart) {
            return true;
        }
    }
    ffmpeg::Packet copy(av_packet_clone(&packet));
    if (!copy) {
        error = "out of memory";
        return false;
    }
    out.push_back(std::move(copy));
    return true;
}

bool StreamCopier::finish(std::vector<ffmpeg::Packet>& out, std::string&)
{
    done_ = true;
    if (cutAtKeyframes_) {
        fillDecodingTimes(out, frameDuration_);
    }
    return true;
}
