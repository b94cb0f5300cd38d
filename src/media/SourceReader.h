#pragma once

#include "media/Ffmpeg.h"
#include "media/WorkLimit.h"

#include <cstdint>
#include <memory>
#include <string>

// One opened media file, its streams known: FFmpeg's demuxer restricted to local files of
// the formats we read, every blocking call bounded by the WorkLimit of the work at hand.
// Used by one thread at a time.
class SourceReader
{
public:
    // The demuxers behind the media file names we accept, and those of subtitle files.
    static constexpr const char* mediaFormats =
        "mov,mp3,matroska,avi,mpeg,mpegts,mpegvideo,flac,ogg,wav,aac,ac3,eac3";
    static constexpr const char* subtitleFormats = "srt,webvtt";

    // Opens `path` and reads enough of it to know its streams. Nothing, and `error` set,
    // when it cannot be read as media of `formats`.
    static std::unique_ptr<SourceReader> open(const std::string& path, const char* formats,
                                              const WorkLimit& limit, std::string& error);

    SourceReader(const SourceReader&) = delete;
    SourceReader& operator=(const SourceReader&) = delete;

    AVFormatContext* context() const { return context_.get(); }
    // The limit that bounds the calls from now on; it must outlive them.
    void setLimit(const WorkLimit* limit) { limit_ = limit; }
    bool limitReached() const { return limit_ && limit_->reached(); }
    // Why the limit stopped the work: "cancelled" or "out of time".
    const char* stopReason() const { return limit_ ? limit_->reason() : "stopped"; }

    // Moves to the last keyframe at or before `time` (AV_TIME_BASE units) of the stream
    // FFmpeg seeks by (video where there is one), or the nearest point after it where
    // there is none before. False when the demuxer cannot seek there.
    bool seekBefore(std::int64_t time);
    // The next packet; a negative FFmpeg code at the end or on failure.
    int read(AVPacket* packet);

    // Whether seeking lands on the same packet whatever was read before: the demuxer seeks
    // by an index read whole from the file's header, not by one it grows while reading.
    bool seeksByFixedIndex() const;

private:
    SourceReader() = default;
    static int interrupt(void* opaque);

    ffmpeg::Input context_;
    const WorkLimit* limit_ = nullptr;
};
