#include "library/MediaMetadata.h"

#include <QFile>

extern "C"
{
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <memory>

namespace {

// The demuxers for what hides behind the accepted file names (MP4, M4V and M4A are "mov",
// WebM is "matroska", M2TS is "mpegts"). Nothing else is probed, so that a file that merely
// carries such a name (a playlist, a script for another demuxer) cannot make FFmpeg open
// further files.
const char* const formatWhitelist = "mp3,aac,mov,matroska,avi,mpeg,mpegts,mpegvideo,flac,ogg,wav";

struct FormatContextCloser
{
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

QString ffmpegError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// FFmpeg's own messages would go to standard error unasked; a failure reaches the caller as
// an error instead.
void silenceFfmpegLog()
{
    static const bool silenced = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)silenced;
}

bool isPlayable(const AVStream* stream)
{
    const AVMediaType type = stream->codecpar->codec_type;
    return (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO) &&
           stream->codecpar->codec_id != AV_CODEC_ID_NONE &&
           (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0;
}

const AVStream* firstPlayableStream(const AVFormatContext* context)
{
    for (unsigned int i = 0; i < context->nb_streams; ++i) {
        if (isPlayable(context->streams[i])) {
            return context->streams[i];
        }
    }
    return nullptr;
}

// Sets the fields from the title, artist and album tags, in their order; a later tag of the
// same name wins. Keys are compared in any case ("TITLE" in Matroska, "title" in MP4).
void readTags(const AVDictionary* tags, MediaMetadata& metadata)
{
    const AVDictionaryEntry* tag = nullptr;
    while ((tag = av_dict_get(tags, "", tag, AV_DICT_IGNORE_SUFFIX))) {
        const QString key = QString::fromUtf8(tag->key);
        QString* field = nullptr;
        if (key.compare(QLatin1String("title"), Qt::CaseInsensitive) == 0) {
            field = &metadata.title;
        } else if (key.compare(QLatin1String("artist"), Qt::CaseInsensitive) == 0) {
            field = &metadata.artist;
        } else if (key.compare(QLatin1String("album"), Qt::CaseInsensitive) == 0) {
            field = &metadata.album;
        }
        if (field) {
            *field = QString::fromUtf8(tag->value);
        }
    }
}

} // namespace

MediaMetadata MediaMetadata::read(const QString& path, QString& error)
{
    silenceFfmpegLog();
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", formatWhitelist, 0);
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* opened = nullptr;
    const int openResult =
        avformat_open_input(&opened, QFile::encodeName(path).constData(), nullptr, &options);
    av_dict_free(&options);
    if (openResult < 0) {
        error = ffmpegError(openResult);
        return {};
    }
    const std::unique_ptr<AVFormatContext, FormatContextCloser> context(opened);

    // Some containers (MPEG-TS, files without headers) tell their streams only once packets
    // have been read.
    if (context->duration == AV_NOPTS_VALUE || !firstPlayableStream(context.get())) {
        const int infoResult = avformat_find_stream_info(context.get(), nullptr);
        if (infoResult < 0) {
            error = ffmpegError(infoResult);
        }
    }

    // The container's tags; where it has none of a field (Ogg keeps them with the streams),
    // those of the first stream that can be played.
    MediaMetadata metadata;
    readTags(context->metadata, metadata);
    const AVStream* stream = firstPlayableStream(context.get());
    metadata.playable = stream != nullptr;
    if (stream && (metadata.title.isEmpty() || metadata.artist.isEmpty() || metadata.album.isEmpty())) {
        MediaMetadata fromStream;
        readTags(stream->metadata, fromStream);
        for (auto [field, fallback] :
             {std::pair{&metadata.title, &fromStream.title}, std::pair{&metadata.artist, &fromStream.artist},
              std::pair{&metadata.album, &fromStream.album}}) {
            if (field->isEmpty()) {
                *field = *fallback;
            }
        }
    }
    if (context->duration != AV_NOPTS_VALUE && context->duration > 0) {
        metadata.seconds = context->duration / AV_TIME_BASE;
    }
    return metadata;
}
