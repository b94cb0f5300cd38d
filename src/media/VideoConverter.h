#pragma once

#include "media/PlayPlan.h"
#include "media/SegmentTrack.h"
#include "media/VideoEncoding.h"

#include <memory>

// Video decoded, deinterlaced and scaled where the plan says, and encoded to H.264 with
// libx264 for one segment: the frames whose presentation time lies in [from, to), the
// first of them an IDR frame, so that every segment starts with a keyframe at its boundary.
class VideoConverter : public SegmentTrack
{
public:
    // What the encoder makes for `plan`: its parameters (SPS and PPS in the extradata).
    static bool describeOutput(const AVStream& source, const VideoPlan& plan, const VideoEncoding& encoding,
                               AVCodecParameters* parameters, AVRational& timeBase, std::string& error);
    static std::unique_ptr<VideoConverter> open(const AVStream& source, const VideoPlan& plan,
                                                const VideoEncoding& encoding, bool globalHeader,
                                                std::int64_t from, std::int64_t to, std::string& error);

    int sourceStream() const override { return stream_; }
    std::int64_t readFrom() const override { return from_; }
    bool startsEarlyEnough(const AVPacket& first) const override;
    bool push(const AVPacket& packet, std::vector<ffmpeg::Packet>& out, std::string& error) override;
    bool done() const override { return done_; }
    bool finish(std::vector<ffmpeg::Packet>& out, std::string& error) override;

private:
    VideoConverter() = default;
    bool receiveFrames(std::vector<ffmpeg::Packet>& out, std::string& error);
    bool takeFrame(AVFrame& frame, std::vector<ffmpeg::Packet>& out, std::string& error);
    bool setUpFilters(const AVFrame& frame, std::string& error);
    bool drainFilters(std::vector<ffmpeg::Packet>& out, std::string& error);
    bool encode(AVFrame* frame, std::vector<ffmpeg::Packet>& out, std::string& error);

    int stream_ = -1;
    AVRational timeBase_{0, 1};
    std::int64_t from_ = 0;
    std::int64_t to_ = 0;
    VideoPlan plan_;
    std::int64_t previousTime_ = AV_NOPTS_VALUE; // of the last decoded frame
    std::int64_t previousPts_ = AV_NOPTS_VALUE;  // of the last frame encoded
    bool done_ = false;
    ffmpeg::CodecContext decoder_;
    ffmpeg::CodecContext encoder_;
    ffmpeg::FilterGraph graph_;
    AVFilterContext* filterSource_ = nullptr;
    AVFilterContext* filterSink_ = nullptr;
    int graphWidth_ = 0; // the frames the filters were set up for
    int graphHeight_ = 0;
    int graphFormat_ = -1;
    ffmpeg::Frame decoded_ = ffmpeg::makeFrame();
    ffmpeg::Frame filtered_ = ffmpeg::makeFrame();
    ffmpeg::Packet encoded_ = ffmpeg::makePacket();
};
