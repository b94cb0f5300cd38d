#pragma once

#include "media/PlayPlan.h"
#include "media/SegmentTrack.h"

#include <memory>

extern "C"
{
#include <libavutil/audio_fifo.h>
}

// Audio decoded, resampled and encoded again (AAC, or AC-3 5.1) for one segment. Encoded
// frames lie on one grid of frame-size steps from the item's start, so that the frames of
// neighbouring segments, made apart, follow each other without gap or overlap; the encoder
// starts half a second before the segment so that its first kept frame is already settled.
class AudioConverter : public SegmentTrack
{
public:
    // What the encoder for `plan` makes: its parameters (with extradata) and time base.
    static bool describeOutput(const AudioPlan& plan, AVCodecParameters* parameters, AVRational& timeBase,
                               std::string& error);
    static std::unique_ptr<AudioConverter> open(const AVStream& source, const AudioPlan& plan,
                                                std::int64_t origin, std::int64_t from, std::int64_t to,
                                                std::string& error);
    ~AudioConverter() override;

    int sourceStream() const override { return stream_; }
    std::int64_t readFrom() const override;
    bool startsEarlyEnough(const AVPacket& first) const override;
    bool push(const AVPacket& packet, std::vector<ffmpeg::Packet>& out, std::string& error) override;
    bool done() const override { return done_; }
    bool finish(std::vector<ffmpeg::Packet>& out, std::string& error) override;

private:
    AudioConverter() = default;
    bool receiveFrames(std::vector<ffmpeg::Packet>& out, std::string& error);
    bool takeFrame(const AVFrame& frame, std::vector<ffmpeg::Packet>& out, std::string& error);
    bool configureResampler(const AVFrame& frame, std::string& error);
    bool feedEncoder(bool final, std::vector<ffmpeg::Packet>& out, std::string& error);
    bool receivePackets(std::vector<ffmpeg::Packet>& out, std::string& error);

    int stream_ = -1;
    AVRational sourceTimeBase_{0, 1};
    int rate_ = 0;
    int frameSize_ = 0;
    std::int64_t originSamples_ = 0; // the item's start in samples on the source's clock
    std::int64_t keepFrom_ = 0;      // the segment in samples from the start: [keepFrom_, keepTo_)
    std::int64_t keepTo_ = 0;
    std::int64_t encodeFrom_ = 0; // where encoding starts, on the frame grid
    std::int64_t next_ = 0;       // the sample the encoder is fed next
    std::int64_t toDrop_ = 0;     // decoded samples before encodeFrom_ still to discard
    bool positioned_ = false;
    bool done_ = false;
    ffmpeg::CodecContext decoder_;
    ffmpeg::CodecContext encoder_;
    ffmpeg::Resampler resampler_;
    AVChannelLayout resamplerInput_{};
    int resamplerInputRate_ = 0;
    int resamplerInputFormat_ = -1;
    AVAudioFifo* fifo_ = nullptr;
    ffmpeg::Frame decoded_ = ffmpeg::makeFrame();
    ffmpeg::Frame resampled_ = ffmpeg::makeFrame();
    ffmpeg::Frame chunk_ = ffmpeg::makeFrame();
    ffmpeg::Packet encoded_ = ffmpeg::makePacket();
};
