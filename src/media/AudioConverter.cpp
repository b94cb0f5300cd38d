#include "media/AudioConverter.h"

extern "C"
{
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace {

constexpr double prerollSeconds = 0.5;
constexpr std::int64_t decoderWarmUp = 300'000; // microseconds decoded and thrown away before encoding
constexpr int framesPastEnd = 2;                // frames fed past the segment's end before flushing

AVChannelLayout outputLayout(int channels)
{
    AVChannelLayout layout{};
    if (channels == 6) {
        layout = AV_CHANNEL_LAYOUT_5POINT1;
    } else if (channels == 1) {
        layout = AV_CHANNEL_LAYOUT_MONO;
    } else {
        layout = AV_CHANNEL_LAYOUT_STEREO;
    }
    return layout;
}

ffmpeg::CodecContext openEncoder(const AudioPlan& plan, std::string& error)
{
    const AVCodec* codec =
        avcodec_find_encoder(plan.output == AudioOutput::Ac3 ? AV_CODEC_ID_AC3 : AV_CODEC_ID_AAC);
    if (!codec) {
        error = "no AAC or AC-3 encoder in this FFmpeg";
        return nullptr;
    }
    ffmpeg::CodecContext encoder(avcodec_alloc_context3(codec));
    if (!encoder) {
        error = "out of memory";
        return nullptr;
    }
    encoder->sample_rate = plan.sampleRate;
    encoder->ch_layout = outputLayout(plan.channels);
    encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder->time_base = AVRational{1, plan.sampleRate};
    if (plan.output == AudioOutput::Ac3) {
        encoder->bit_rate = 384'000;
    } else {
        encoder->bit_rate = plan.channels == 1 ? 96'000 : 160'000;
    }
    encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int opened = avcodec_open2(encoder.get(), codec, nullptr);
    if (opened < 0) {
        error = "cannot open the " + std::string(codec->name) + " encoder: " + ffmpeg::errorText(opened);
        return nullptr;
    }
    return encoder;
}

} // namespace

bool AudioConverter::describeOutput(const AudioPlan& plan, AVCodecParameters* parameters,
                                    AVRational& timeBase, std::string& error)
{
    const ffmpeg::CodecContext encoder = openEncoder(plan, error);
    if (!encoder) {
        return false;
    }
    timeBase = encoder->time_base;
    return avcodec_parameters_from_context(parameters, encoder.get()) >= 0;
}

std::unique_ptr<AudioConverter> AudioConverter::open(const AVStream& source, const AudioPlan& plan,
                                                     std::int64_t origin, std::int64_t from, std::int64_t to,
                                                     std::string& error)
{
    std::unique_ptr<AudioConverter> converter(new AudioConverter());
    converter->stream_ = source.index;
    converter->sourceTimeBase_ = source.time_base;
    const AVCodec* decoder = avcodec_find_decoder(source.codecpar->codec_id);
    if (!decoder) {
        error = "no decoder for " + std::string(avcodec_get_name(source.codecpar->codec_id));
        return nullptr;
    }
    converter->decoder_.reset(avcodec_alloc_context3(decoder));
    if (!converter->decoder_ ||
        avcodec_parameters_to_context(converter->decoder_.get(), source.codecpar) < 0) {
        error = "out of memory";
        return nullptr;
    }
    converter->decoder_->pkt_timebase = source.time_base;
    const int decoderOpened = avcodec_open2(converter->decoder_.get(), decoder, nullptr);
    if (decoderOpened < 0) {
        error =
            "cannot open the " + std::string(decoder->name) + " decoder: " + ffmpeg::errorText(decoderOpened);
        return nullptr;
    }
    converter->encoder_ = openEncoder(plan, error);
    if (!converter->encoder_) {
        return nullptr;
    }
    const int rate = plan.sampleRate;
    converter->rate_ = rate;
    converter->frameSize_ = converter->encoder_->frame_size;
    converter->originSamples_ = av_rescale_q(origin, AV_TIME_BASE_Q, AVRational{1, rate});
    converter->keepFrom_ = av_rescale_rnd(from - origin, rate, AV_TIME_BASE, AV_ROUND_UP);
    converter->keepTo_ = av_rescale_rnd(to - origin, rate, AV_TIME_BASE, AV_ROUND_UP);
    const auto preroll = static_cast<std::int64_t>(prerollSeconds * rate);
    const std::int64_t frameSize = converter->frameSize_;
    converter->encodeFrom_ =
        std::max<std::int64_t>(0, (converter->keepFrom_ - preroll) / frameSize) * frameSize;
    converter->next_ = converter->encodeFrom_;
    converter->fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, plan.channels, 4 * converter->frameSize_);
    if (!converter->fifo_) {
        error = "out of memory";
        return nullptr;
    }
    converter->chunk_->format = AV_SAMPLE_FMT_FLTP;
    converter->chunk_->ch_layout = outputLayout(plan.channels);
    converter->chunk_->sample_rate = rate;
    converter->chunk_->nb_samples = converter->frameSize_;
    if (av_frame_get_buffer(converter->chunk_.get(), 0) < 0) {
        error = "out of memory";
        return nullptr;
    }
    return converter;
}

AudioConverter::~AudioConverter()
{
    if (fifo_) {
        av_audio_fifo_free(fifo_);
    }
    av_channel_layout_uninit(&resamplerInput_);
}

std::int64_t AudioConverter::readFrom() const
{
    return av_rescale(originSamples_ + encodeFrom_, AV_TIME_BASE, rate_) - decoderWarmUp;
}

bool AudioConverter::startsEarlyEnough(const AVPacket& first) const
{
    const std::int64_t time = first.pts != AV_NOPTS_VALUE ? first.pts : first.dts;
    return time == AV_NOPTS_VALUE ||
           av_compare_ts(time, sourceTimeBase_, originSamples_ + encodeFrom_, AVRational{1, rate_}) <= 0;
}

bool AudioConverter::push(const AVPacket& packet, std::vector<ffmpeg::Packet>& out, std::string& error)
{
    if (done_) {
        return true;
    }
    const int sent = avcodec_send_packet(decoder_.get(), &packet);
    if (sent < 0 && sent != AVERROR_INVALIDDATA) {
        error = "decoding audio: " + ffmpeg::errorText(sent);
        return false;
    }
    return receiveFrames(out, error);
}

bool AudioConverter::receiveFrames(std::vector<ffmpeg::Packet>& out, std::string& error)
{
    for (;;) {
        const int received = avcodec_receive_frame(decoder_.get(), decoded_.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            return true;
        }
        if (received == AVERROR_INVALIDDATA) {
            continue; // a damaged frame: the next one decodes again
        }
        if (received < 0) {
            error = "decoding audio: " + ffmpeg::errorText(received);
            return false;
        }
        const bool taken = takeFrame(*decoded_, out, error);
        av_frame_unref(decoded_.get());
        if (!taken) {
            return false;
        }
    }
}

bool AudioConverter::configureResampler(const AVFrame& frame, std::string& error)
{
    AVChannelLayout input{};
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_default(&input, frame.ch_layout.nb_channels);
    } else if (av_channel_layout_copy(&input, &frame.ch_layout) < 0) {
        error = "out of memory";
        return false;
    }
    if (resampler_ && av_channel_layout_compare(&input, &resamplerInput_) == 0 &&
        frame.sample_rate == resamplerInputRate_ && frame.format == resamplerInputFormat_) {
        av_channel_layout_uninit(&input);
        return true;
    }
    AVChannelLayout output = encoder_->ch_layout;
    SwrContext* resampler = nullptr;
    const int made =
        swr_alloc_set_opts2(&resampler, &output, AV_SAMPLE_FMT_FLTP, rate_, &input,
                            static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
    resampler_.reset(resampler);
    if (made < 0 || swr_init(resampler) < 0) {
        av_channel_layout_uninit(&input);
        error = "cannot convert audio of " + std::to_string(frame.ch_layout.nb_channels) + " channels at " +
                std::to_string(frame.sample_rate) + " Hz";
        return false;
    }
    av_channel_layout_uninit(&resamplerInput_);
    resamplerInput_ = input;
    resamplerInputRate_ = frame.sample_rate;
    resamplerInputFormat_ = frame.format;
    return true;
}

bool AudioConverter::takeFrame(const AVFrame& frame, std::vector<ffmpeg::Packet>& out, std::string& error)
{
    if (frame.nb_samples <= 0 || frame.sample_rate <= 0) {
        return true;
    }
    if (!positioned_) {
        const std::int64_t time =
            frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
        if (time == AV_NOPTS_VALUE) {
            return true; // nothing tells where this audio lies
        }
        const std::int64_t first = av_rescale_q(time, sourceTimeBase_, AVRational{1, rate_}) - originSamples_;
        if (first > encodeFrom_) {
            // The audio starts later than the encoder does: silence up to it, within the segment.
            const std::int64_t limit = keepTo_ + (framesPastEnd + 1) * frameSize_;
            const auto silence = static_cast<int>(std::min(first, limit) - encodeFrom_);
            AVFrame* quiet = resampled_.get();
            av_frame_unref(quiet);
            quiet->format = AV_SAMPLE_FMT_FLTP;
            quiet->ch_layout = encoder_->ch_layout;
            quiet->nb_samples = silence;
            if (av_frame_get_buffer(quiet, 0) < 0) {
                error = "out of memory";
                return false;
            }
            av_samples_set_silence(quiet->extended_data, 0, silence, quiet->ch_layout.nb_channels,
                                   AV_SAMPLE_FMT_FLTP);
            if (av_audio_fifo_write(fifo_, reinterpret_cast<void**>(quiet->extended_data), silence) <
                silence) {
                error = "out of memory";
                return false;
            }
            av_frame_unref(quiet);
        } else {
            toDrop_ = encodeFrom_ - first;
        }
        positioned_ = true;
    }
    if (!configureResampler(frame, error)) {
        return false;
    }
    AVFrame* output = resampled_.get();
    av_frame_unref(output);
    output->format = AV_SAMPLE_FMT_FLTP;
    output->ch_layout = encoder_->ch_layout;
    output->sample_rate = rate_;
    output->nb_samples =
        static_cast<int>(av_rescale_rnd(swr_get_delay(resampler_.get(), frame.sample_rate) + frame.nb_samples,
                                        rate_, frame.sample_rate, AV_ROUND_UP));
    if (av_frame_get_buffer(output, 0) < 0) {
        error = "out of memory";
        return false;
    }
    const int converted =
        swr_convert(resampler_.get(), output->extended_data, output->nb_samples,
                    const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
    if (converted < 0) {
        error = "converting audio: " + ffmpeg::errorText(converted);
        return false;
    }
    int offset = 0;
    if (toDrop_ > 0) {
        offset = static_cast<int>(std::min<std::int64_t>(toDrop_, converted));
        toDrop_ -= offset;
    }
    if (converted > offset) {
        void* planes[AV_NUM_DATA_POINTERS] = {};
        for (int channel = 0; channel < output->ch_layout.nb_channels; ++channel) {
            planes[channel] = output->extended_data[channel] + offset * sizeof(float);
        }
        if (av_audio_fifo_write(fifo_, planes, converted - offset) < converted - offset) {
            error = "out of memory";
            return false;
        }
    }
    av_frame_unref(output);
    return feedEncoder(false, out, error);
}

bool AudioConverter::feedEncoder(bool final, std::vector<ffmpeg::Packet>& out, std::string& error)
{
    const std::int64_t feedUntil = keepTo_ + framesPastEnd * frameSize_;
    while (next_ < feedUntil) {
        const int available = av_audio_fifo_size(fifo_);
        if (available <= 0 || (available < frameSize_ && !final)) {
            break;
        }
        if (av_frame_make_writable(chunk_.get()) < 0) {
            error = "out of memory";
            return false;
        }
        const int taken = std::min(available, frameSize_);
        av_audio_fifo_read(fifo_, reinterpret_cast<void**>(chunk_->extended_data), taken);
        if (taken < frameSize_) {
            av_samples_set_silence(chunk_->extended_data, taken, frameSize_ - taken,
                                   chunk_->ch_layout.nb_channels, AV_SAMPLE_FMT_FLTP);
        }
        chunk_->pts = next_;
        next_ += frameSize_;
        const int sent = avcodec_send_frame(encoder_.get(), chunk_.get());
        if (sent < 0) {
            error = "encoding audio: " + ffmpeg::errorText(sent);
            return false;
        }
        if (!receivePackets(out, error)) {
            return false;
        }
    }
    if (next_ >= feedUntil) {
        done_ = true;
    }
    return true;
}

bool AudioConverter::receivePackets(std::vector<ffmpeg::Packet>& out, std::string& error)
{
    for (;;) {
        const int received = avcodec_receive_packet(encoder_.get(), encoded_.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            return true;
        }
        if (received < 0) {
            error = "encoding audio: " + ffmpeg::errorText(received);
            return false;
        }
        const std::int64_t at = encoded_->pts;
        if (at >= keepFrom_ && at < keepTo_) {
            av_packet_free_side_data(encoded_.get());
            encoded_->pts = originSamples_ + at;
            encoded_->dts = encoded_->pts;
            encoded_->time_base = AVRational{1, rate_};
            out.push_back(ffmpeg::makePacket());
            av_packet_move_ref(out.back().get(), encoded_.get());
        } else {
            av_packet_unref(encoded_.get());
        }
    }
}

bool AudioConverter::finish(std::vector<ffmpeg::Packet>& out, std::string& error)
{
    if (!done_) {
        if (avcodec_send_packet(decoder_.get(), nullptr) >= 0 && !receiveFrames(out, error)) {
            return false;
        }
        if (!feedEncoder(true, out, error)) {
            return false;
        }
    }
    done_ = true;
    const int sent = avcodec_send_frame(encoder_.get(), nullptr);
    if (sent < 0 && sent != AVERROR_EOF) {
        error = "encoding audio: " + ffmpeg::errorText(sent);
        return false;
    }
    return receivePackets(out, error);
}
