#pragma once

#include "media/SegmentTrack.h"

// A stream copied as it is. Video is cut at keyframes: the segment runs from the first
// keyframe at or after `from` to the first keyframe at or after `to`, in decode order.
// Audio is cut by presentation time.
class StreamCopier : public SegmentTrack
{
public:
    // `frameRate`: the video's, for decoding times the demuxer cannot tell.
    StreamCopier(int stream, AVRational timeBase, AVRational frameRate, bool cutAtKeyframes,
                 std::int64_t from, std::int64_t to);

    int sourceStream() const override { return stream_; }
    std::int64_t readFrom() const override;
    bool startsEarlyEnough(const AVPacket& first) const override;
    bool push(const AVPacket& packet, std::vector<ffmpeg::Packet>& out, std::string& error) override;
    bool done() const override { return done_; }
    bool finish(std::vector<ffmpeg::Packet>& out, std::string& error) override;

private:
    int stream_;
    AVRational timeBase_;
    std::int64_t frameDuration_ = 1;
    bool cutAtKeyframes_;
    std::int64_t from_;
    std::int64_t to_;
    bool started_ = false;
    bool done_ = false;
};
