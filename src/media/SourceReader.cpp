#include "media/SourceReader.h"

#include <cstring>

namespace {

// A file with more streams than this is not media a person made to be watched.
constexpr int maxStreams = 64;

} // namespace

std::unique_ptr<SourceReader> SourceReader::open(const std::string& path, const char* formats,
                                                 const WorkLimit& limit, std::string& error)
{
    ffmpeg::quietLog();
    std::unique_ptr<SourceReader> reader(new SourceReader());
    reader->limit_ = &limit;
    AVFormatContext* context = avformat_alloc_context();
    if (!context) {
        error = "out of memory";
        return nullptr;
    }
    context->interrupt_callback.callback = &SourceReader::interrupt;
    context->interrupt_callback.opaque = reader.get();
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", formats, 0);
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set_int(&options, "max_streams", maxStreams, 0);
    const int opened = avformat_open_input(&context, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        error = limit.reached() ? limit.reason() : ffmpeg::errorText(opened);
        return nullptr;
    }
    reader->context_.reset(context);
    const int found = avformat_find_stream_info(context, nullptr);
    if (found < 0) {
        error = limit.reached() ? limit.reason() : ffmpeg::errorText(found);
        return nullptr;
    }
    reader->limit_ = nullptr;
    return reader;
}

int SourceReader::interrupt(void* opaque)
{
    return static_cast<const SourceReader*>(opaque)->limitReached() ? 1 : 0;
}

bool SourceReader::seekBefore(std::int64_t time)
{
    AVFormatContext* context = context_.get();
    if (avformat_seek_file(context, -1, INT64_MIN, time, time, 0) >= 0) {
        return true;
    }
    return avformat_seek_file(context, -1, INT64_MIN, time, INT64_MAX, 0) >= 0;
}

int SourceReader::read(AVPacket* packet)
{
    return av_read_frame(context_.get(), packet);
}

bool SourceReader::seeksByFixedIndex() const
{
    const char* name = context_->iformat->name;
    return std::strncmp(name, "mov,", 4) == 0 || std::strncmp(name, "matroska", 8) == 0;
}
