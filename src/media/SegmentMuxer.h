#pragma once

#include "media/Ffmpeg.h"
#include "media/PlayPlan.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One stream of the segments of a rendition.
struct MuxerTrack
{
    const AVCodecParameters* parameters = nullptr;
    AVRational timeBase{1, AV_TIME_BASE}; // of the packets handed in
    std::uint32_t tag = 0;                // the sample entry to write in fMP4 ("hvc1"); 0 for the default
};

// The container of one segment, made in memory: an MPEG-TS segment, or one fragment of a
// fragmented MP4 file (and the initialization section before it). Timestamps go out as
// `outputOffset` plus the time since the item's start, the same in every segment; so the
// fragment's number is the segment's.
class SegmentMuxer
{
public:
    // Where the item's start lies on the output clock: clear of zero, so that no stream's
    // decoding time goes negative (B-frames, encoder delay).
    static constexpr std::int64_t outputOffset = 10 * AV_TIME_BASE;

    static std::unique_ptr<SegmentMuxer> open(SegmentFormat format, const std::vector<MuxerTrack>& tracks,
                                              std::int64_t origin, std::size_t number, std::string& error);
    ~SegmentMuxer();
    SegmentMuxer(const SegmentMuxer&) = delete;
    SegmentMuxer& operator=(const SegmentMuxer&) = delete;

    // `packet` carries its track in stream_index and its times on the source's clock in the
    // track's time base. Packets go in decoding order.
    bool write(AVPacket& packet, std::string& error);
    // Ends the segment: `media` is the segment; for fMP4, `init` is the initialization
    // section (ftyp, moov) that the muxer wrote before it.
    bool finish(std::string& init, std::string& media, std::string& error);

private:
    SegmentMuxer() = default;
    static int append(void* opaque, std::uint8_t* data, int size);

    SegmentFormat format_ = SegmentFormat::MpegTs;
    std::vector<MuxerTrack> tracks_;
    std::vector<std::int64_t> shifts_; // per stream, in its muxer time base
    AVFormatContext* context_ = nullptr;
    std::string output_; // what the muxer wrote
};
