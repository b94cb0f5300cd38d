#include "media/VideoConverter.h"

extern "C"
{
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
}

namespace {

constexpr int highProfile = 100; // FF_PROFILE_H264_HIGH

// The bit rate converted video may peak at, by its height.
std::int64_t peakBitRate(int height)
{
    if (height > 720) {
        return 8'000'000;
    }
    return height > 480 ? 5'000'000 : 2'500'000;
}

ffmpeg::CodecContext openEncoder(const AVStream& source, const VideoPlan& plan, const VideoEncoding& encoding,
                                 bool globalHeader, std::string& error)
{
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        error = "this FFmpeg has no libx264 encoder";
        return nullptr;
    }
    ffmpeg::CodecContext encoder(avcodec_alloc_context3(codec));
    if (!encoder) {
        error = "out of memory";
        return nullptr;
    }
    const AVCodecParameters& input = *source.codecpar;
    encoder->width = plan.width;
    encoder->height = plan.height;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->time_base = source.time_base;
    encoder->sample_aspect_ratio = AVRational{1, 1};
    const AVRational rate = source.avg_frame_rate.num > 0 ? source.avg_frame_rate : source.r_frame_rate;
    if (rate.num > 0 && rate.den > 0) {
        encoder->framerate = rate;
    }
    const bool fast = rate.den > 0 && av_q2d(rate) > 30.5;
    encoder->profile = highProfile;
    encoder->level = fast ? 42 : 41;
    encoder->rc_max_rate = peakBitRate(plan.height);
    encoder->rc_buffer_size = static_cast<int>(2 * encoder->rc_max_rate);
    encoder->color_primaries = input.color_primaries;
    encoder->color_trc = input.color_trc;
    encoder->colorspace = input.color_space;
    encoder->color_range = AVCOL_RANGE_MPEG;
    // One thread, and no macroblock-tree rate control: libx264 then makes the same bytes from
    // the same frames every time (threads or mbtree let it vary with timing and with memory it
    // reads before writing), which a segment made again must be. Segments are made two at a
    // time instead. A short lookahead and one B-frame keep two 1080p encoders within our
    // memory budget (libx264 holds every frame of its lookahead).
    encoder->thread_count = 1;
    if (globalHeader) {
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    av_opt_set(encoder->priv_data, "preset", encoding.preset.c_str(), 0);
    av_opt_set_double(encoder->priv_data, "crf", encoding.crf, 0);
    av_opt_set(encoder->priv_data, "x264-params", "mbtree=0:rc-lookahead=3:bframes=1", 0);
    const int opened = avcodec_open2(encoder.get(), codec, nullptr);
    if (opened < 0) {
        error = "cannot open the H.264 encoder: " + ffmpeg::errorText(opened);
        return nullptr;
    }
    return encoder;
}

} // namespace

bool VideoConverter::describeOutput(const AVStream& source, const VideoPlan& plan,
                                    const VideoEncoding& encoding, AVCodecParameters* parameters,
                                    AVRational& timeBase, std::string& error)
{
    const ffmpeg::CodecContext encoder = openEncoder(source, plan, encoding, true, error);
    if (!encoder) {
        return false;
    }
    timeBase = encoder->time_base;
    if (avcodec_parameters_from_context(parameters, encoder.get()) < 0) {
        error = "out of memory";
        return false;
    }
    parameters->bit_rate = encoder->rc_max_rate;
    return true;
}

std::unique_ptr<VideoConverter> VideoConverter::open(const AVStream& source, const VideoPlan& plan,
                                                     const VideoEncoding& encoding, bool globalHeader,
                                                     std::int64_t from, std::int64_t to, std::string& error)
{
    std::unique_ptr<VideoConverter> converter(new VideoConverter());
    converter->stream_ = source.index;
    converter->timeBase_ = source.time_base;
    converter->from_ = from;
    converter->to_ = to;
    converter->plan_ = plan;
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
    // One thread: segments are made two at a time, and a decoder's frame threads would each
    // hold frames of their own.
    converter->decoder_->thread_count = 1;
    const int decoderOpened = avcodec_open2(converter->decoder_.get(), decoder, nullptr);
    if (decoderOpened < 0) {
        error =
            "cannot open the " + std::string(decoder->name) + " decoder: " + ffmpeg::errorText(decoderOpened);
        return nullptr;
    }
    converter->encoder_ = openEncoder(source, plan, encoding, globalHeader, error);
    if (!converter->encoder_) {
        return nullptr;
    }
    return converter;
}

bool VideoConverter::startsEarlyEnough(const AVPacket& first) const
{
    const std::int64_t time = first.pts != AV_NOPTS_VALUE ? first.pts : first.dts;
    return time == AV_NOPTS_VALUE || av_compare_ts(time, timeBase_, from_, AV_TIME_BASE_Q) <= 0;
}

bool VideoConverter::push(const AVPacket& packet, std::vector<ffmpeg::Packet>& out, std::string& error)
{
    if (done_) {
        return true;
    }
    const int sent = avcodec_send_packet(decoder_.get(), &packet);
    if (sent < 0 && sent != AVERROR_INVALIDDATA) {
        error = "decoding video: " + ffmpeg::errorText(sent);
        return false;
    }
    return receiveFrames(out, error);
}

bool VideoConverter::receiveFrames(std::vector<ffmpeg::Packet>& out, std::string& error)
{
    while (!done_) {
        const int received = avcodec_receive_frame(decoder_.get(), decoded_.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            return true;
        }
        if (received == AVERROR_INVALIDDATA) {
            continue;
        }
        if (received < 0) {
            error = "decoding video: " + ffmpeg::errorText(received);
            return false;
        }
        const bool taken = takeFrame(*decoded_, out, error);
        av_frame_unref(decoded_.get());
        if (!taken) {
            return false;
        }
    }
    return true;
}

bool VideoConverter::takeFrame(AVFrame& frame, std::vector<ffmpeg::Packet>& out, std::string& error)
{
    std::int64_t time =
        frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
    if (time == AV_NOPTS_VALUE) {
        if (previousTime_ == AV_NOPTS_VALUE) {
            return true; // nothing tells where this frame lies
        }
        time = previousTime_ + std::max<std::int64_t>(1, frame.pkt_duration);
    }
    previousTime_ = time;
    if (av_compare_ts(time, timeBase_, to_, AV_TIME_BASE_Q) >= 0) {
        done_ = true;
        return true;
    }
    if (av_compare_ts(time, timeBase_, from_, AV_TIME_BASE_Q) < 0) {
        return true;
    }
    frame.pts = time;
    // A stream may change its picture size or format midway: the filters are set up anew.
    const bool changed = graph_ && (frame.width != graphWidth_ || frame.height != graphHeight_ ||
                                    frame.format != graphFormat_);
    if (changed && !drainFilters(out, error)) {
        return false;
    }
    if ((!graph_ || changed) && !setUpFilters(frame, error)) {
        return false;
    }
    const int added = av_buffersrc_add_frame_flags(filterSource_, &frame, AV_BUFFERSRC_FLAG_KEEP_REF);
    if (added < 0) {
        error = "filtering video: " + ffmpeg::errorText(added);
        return false;
    }
    return drainFilters(out, error);
}

bool VideoConverter::setUpFilters(const AVFrame& frame, std::string& error)
{
    graphWidth_ = frame.width;
    graphHeight_ = frame.height;
    graphFormat_ = frame.format;
    graph_.reset(avfilter_graph_alloc());
    if (!graph_) {
        error = "out of memory";
        return false;
    }
    const AVRational aspect =
        frame.sample_aspect_ratio.num > 0 ? frame.sample_aspect_ratio : AVRational{1, 1};
    const std::string sourceArguments =
        "video_size=" + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
        ":pix_fmt=" + std::to_string(frame.format) + ":time_base=" + std::to_string(timeBase_.num) + "/" +
        std::to_string(timeBase_.den) + ":pixel_aspect=" + std::to_string(aspect.num) + "/" +
        std::to_string(aspect.den);
    if (avfilter_graph_create_filter(&filterSource_, avfilter_get_by_name("buffer"), "in",
                                     sourceArguments.c_str(), nullptr, graph_.get()) < 0 ||
        avfilter_graph_create_filter(&filterSink_, avfilter_get_by_name("buffersink"), "out", nullptr,
                                     nullptr, graph_.get()) < 0) {
        error = "cannot set up the video filters";
        return false;
    }
    const std::string chain =
        std::string(plan_.deinterlace ? "yadif=mode=send_frame:parity=auto:deint=interlaced," : "") +
        "scale=" + std::to_string(plan_.width) + ":" + std::to_string(plan_.height) +
        ",setsar=1,format=yuv420p";
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    if (!outputs || !inputs) {
        avfilter_inout_free(&outputs);
        avfilter_inout_free(&inputs);
        error = "out of memory";
        return false;
    }
    outputs->name = av_strdup("in");
    outputs->filter_ctx = filterSource_;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = filterSink_;
    const int parsed = avfilter_graph_parse_ptr(graph_.get(), chain.c_str(), &inputs, &outputs, nullptr);
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    const int configured = parsed < 0 ? parsed : avfilter_graph_config(graph_.get(), nullptr);
    if (configured < 0) {
        error = "cannot set up the video filters \"" + chain + "\": " + ffmpeg::errorText(configured);
        return false;
    }
    return true;
}

bool VideoConverter::drainFilters(std::vector<ffmpeg::Packet>& out, std::string& error)
{
    for (;;) {
        const int got = av_buffersink_get_frame(filterSink_, filtered_.get());
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) {
            return true;
        }
        if (got < 0) {
            error = "filtering video: " + ffmpeg::errorText(got);
            return false;
        }
        // Back to the source's time base (the deinterlacer doubles it), strictly increasing
        // as the encoder needs, which a damaged source may not be.
        filtered_->pts = av_rescale_q(filtered_->pts, av_buffersink_get_time_base(filterSink_), timeBase_);
        if (previousPts_ != AV_NOPTS_VALUE && filtered_->pts <= previousPts_) {
            filtered_->pts = previousPts_ + 1;
        }
        previousPts_ = filtered_->pts;
        filtered_->pict_type = AV_PICTURE_TYPE_NONE;
        const bool encoded = encode(filtered_.get(), out, error);
        av_frame_unref(filtered_.get());
        if (!encoded) {
            return false;
        }
    }
}

bool VideoConverter::encode(AVFrame* frame, std::vector<ffmpeg::Packet>& out, std::string& error)
{
    const int sent = avcodec_send_frame(encoder_.get(), frame);
    if (sent < 0 && !(frame == nullptr && sent == AVERROR_EOF)) {
        error = "encoding video: " + ffmpeg::errorText(sent);
        return false;
    }
    for (;;) {
        const int received = avcodec_receive_packet(encoder_.get(), encoded_.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            return true;
        }
        if (received < 0) {
            error = "encoding video: " + ffmpeg::errorText(received);
            return false;
        }
        encoded_->time_base = encoder_->time_base;
        out.push_back(ffmpeg::makePacket());
        av_packet_move_ref(out.back().get(), encoded_.get());
    }
}

bool VideoConverter::finish(std::vector<ffmpeg::Packet>& out, std::string& error)
{
    if (!done_ && avcodec_send_packet(decoder_.get(), nullptr) >= 0 && !receiveFrames(out, error)) {
        return false;
    }
    done_ = true;
    if (graph_) {
        const int closed = av_buffersrc_add_frame_flags(filterSource_, nullptr, 0);
        if (closed < 0 || !drainFilters(out, error)) {
            if (error.empty()) {
                error = "filtering video: " + ffmpeg::errorText(closed);
            }
            return false;
        }
    }
    return encode(nullptr, out, error);
}
