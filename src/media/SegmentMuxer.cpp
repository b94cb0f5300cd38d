#include "media/SegmentMuxer.h"

#include <cstring>

namespace {

std::uint64_t readBig(const std::uint8_t* data, int bytes)
{
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value = (value << 8) | data[i];
    }
    return value;
}

// Splits a fragmented MP4 output into its leading ftyp and moov boxes and the rest; the
// random-access index a trailer may add (mfra) is dropped.
bool splitBoxes(const std::uint8_t* data, std::size_t size, std::string& init, std::string& media)
{
    std::size_t at = 0;
    while (at + 8 <= size) {
        std::uint64_t length = readBig(data + at, 4);
        if (length == 1) {
            if (at + 16 > size) {
                return false;
            }
            length = readBig(data + at + 8, 8);
        } else if (length == 0) {
            length = size - at;
        }
        if (length < 8 || length > size - at) {
            return false;
        }
        const char* type = reinterpret_cast<const char*>(data + at + 4);
        const char* box = reinterpret_cast<const char*>(data + at);
        if (std::memcmp(type, "ftyp", 4) == 0 || std::memcmp(type, "moov", 4) == 0) {
            init.append(box, length);
        } else if (std::memcmp(type, "mfra", 4) != 0) {
            media.append(box, length);
        }
        at += length;
    }
    return at == size;
}

} // namespace

std::unique_ptr<SegmentMuxer> SegmentMuxer::open(SegmentFormat format, const std::vector<MuxerTrack>& tracks,
                                                 std::int64_t origin, std::size_t number, std::string& error)
{
    std::unique_ptr<SegmentMuxer> muxer(new SegmentMuxer());
    muxer->format_ = format;
    muxer->tracks_ = tracks;
    const char* name = format == SegmentFormat::Fmp4 ? "mp4" : "mpegts";
    if (avformat_alloc_output_context2(&muxer->context_, nullptr, name, nullptr) < 0 || !muxer->context_) {
        error = "cannot make a " + std::string(name) + " muxer";
        return nullptr;
    }
    AVFormatContext* context = muxer->context_;
    context->flags |= AVFMT_FLAG_BITEXACT;
    for (const MuxerTrack& track : tracks) {
        AVStream* stream = avformat_new_stream(context, nullptr);
        if (!stream || avcodec_parameters_copy(stream->codecpar, track.parameters) < 0) {
            error = "out of memory";
            return nullptr;
        }
        stream->codecpar->codec_tag = track.tag;
        stream->time_base = track.timeBase;
    }
    constexpr int chunk = 64 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(chunk));
    context->pb =
        buffer ? avio_alloc_context(buffer, chunk, 1, muxer.get(), nullptr, &SegmentMuxer::append, nullptr)
               : nullptr;
    if (!context->pb) {
        av_free(buffer);
        error = "out of memory";
        return nullptr;
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "avoid_negative_ts", "disabled", 0);
    if (format == SegmentFormat::Fmp4) {
        av_dict_set(&options, "movflags", "+frag_custom+default_base_moof+delay_moov+frag_discont", 0);
        av_dict_set(&options, "use_editlist", "0", 0);
        av_dict_set_int(&options, "fragment_index", static_cast<std::int64_t>(number) + 1, 0);
    } else {
        av_dict_set(&options, "mpegts_copyts", "1", 0);
    }
    const int written = avformat_write_header(context, &options);
    av_dict_free(&options);
    if (written < 0) {
        error = "cannot start a " + std::string(name) + " segment: " + ffmpeg::errorText(written);
        return nullptr;
    }
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        muxer->shifts_.push_back(
            av_rescale_q(origin - outputOffset, AV_TIME_BASE_Q, context->streams[i]->time_base));
    }
    return muxer;
}

SegmentMuxer::~SegmentMuxer()
{
    if (context_) {
        if (context_->pb) {
            av_freep(&context_->pb->buffer);
            avio_context_free(&context_->pb);
        }
        avformat_free_context(context_);
    }
}

int SegmentMuxer::append(void* opaque, std::uint8_t* data, int size)
{
    static_cast<SegmentMuxer*>(opaque)->output_.append(reinterpret_cast<const char*>(data),
                                                       static_cast<std::size_t>(size));
    return size;
}

bool SegmentMuxer::write(AVPacket& packet, std::string& error)
{
    const int index = packet.stream_index;
    const AVRational target = context_->streams[index]->time_base;
    av_packet_rescale_ts(&packet, tracks_[index].timeBase, target);
    if (packet.pts != AV_NOPTS_VALUE) {
        packet.pts -= shifts_[index];
    }
    if (packet.dts != AV_NOPTS_VALUE) {
        packet.dts -= shifts_[index];
    }
    packet.pos = -1;
    packet.time_base = target;
    const int written = av_write_frame(context_, &packet);
    if (written < 0) {
        error = "writing a segment: " + ffmpeg::errorText(written);
        return false;
    }
    return true;
}

bool SegmentMuxer::finish(std::string& init, std::string& media, std::string& error)
{
    if (format_ == SegmentFormat::Fmp4) {
        const int flushed = av_write_frame(context_, nullptr);
        if (flushed < 0) {
            error = "writing a segment: " + ffmpeg::errorText(flushed);
            return false;
        }
    }
    const int ended = av_write_trailer(context_);
    avio_flush(context_->pb);
    if (ended < 0 || context_->pb->error < 0) {
        error = "ending a segment: " + ffmpeg::errorText(ended < 0 ? ended : context_->pb->error);
        return false;
    }
    bool whole = true;
    if (format_ == SegmentFormat::Fmp4) {
        whole =
            splitBoxes(reinterpret_cast<const std::uint8_t*>(output_.data()), output_.size(), init, media);
    } else {
        media = std::move(output_);
    }
    if (!whole) {
        error = "the MP4 muxer wrote a damaged fragment";
        return false;
    }
    return true;
}
