#include "media/SubtitleTrack.h"

#include "media/SegmentMuxer.h"
#include "media/SourceReader.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include <spdlog/spdlog.h>

namespace {

constexpr std::size_t maxCues = 100'000;
constexpr std::size_t maxTextBytes = 16u << 20;
constexpr std::size_t maxCueBytes = 4096;
constexpr std::uintmax_t maxSidecarBytes = 16u << 20;
constexpr std::int64_t untimedCueLength = 5 * AV_TIME_BASE;

// Whether a sidecar file is UTF-8; many older .srt files are Windows-1252 instead.
bool isUtf8(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const int length = lead < 0x80           ? 1
                           : (lead >> 5) == 0x6  ? 2
                           : (lead >> 4) == 0xe  ? 3
                           : (lead >> 3) == 0x1e ? 4
                                                 : 0;
        if (length == 0 || i + length > bytes.size()) {
            return false;
        }
        for (int k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xc0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

// A cue's text as WebVTT allows it: no carriage returns, no empty line (which would end
// the cue), bounded.
std::string cleanCueText(const char* text, std::size_t size)
{
    std::string clean;
    std::string line;
    const auto endLine = [&] {
        if (!line.empty()) {
            clean += (clean.empty() ? "" : "\n") + line;
            line.clear();
        }
    };
    for (std::size_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (c == '\n') {
            endLine();
        } else if (c != '\r' && c != '\0') {
            line.push_back(c);
        }
    }
    endLine();
    if (clean.size() > maxCueBytes) {
        clean.resize(maxCueBytes);
        while (!clean.empty() && (static_cast<unsigned char>(clean.back()) & 0xc0) == 0x80) {
            clean.pop_back();
        }
        if (!clean.empty() && static_cast<unsigned char>(clean.back()) >= 0xc0) {
            clean.pop_back();
        }
    }
    return clean;
}

std::string cueTime(std::int64_t microseconds)
{
    const std::int64_t milliseconds = std::max<std::int64_t>(0, microseconds / 1000);
    char text[32];
    std::snprintf(
        text, sizeof text, "%02lld:%02lld:%02lld.%03lld", static_cast<long long>(milliseconds / 3'600'000),
        static_cast<long long>(milliseconds / 60'000 % 60), static_cast<long long>(milliseconds / 1000 % 60),
        static_cast<long long>(milliseconds % 1000));
    return text;
}

} // namespace

SubtitleTrack::SubtitleTrack(std::string mediaPath, SubtitlePlan plan, std::int64_t origin)
    : mediaPath_(std::move(mediaPath)), plan_(std::move(plan)), origin_(origin)
{
}

std::optional<std::string> SubtitleTrack::segment(std::int64_t from, std::int64_t to, const WorkLimit& limit)
{
    const std::lock_guard lock(mutex_);
    if (state_ == State::Unread) {
        std::string error;
        if (read(limit, error)) {
            state_ = State::Read;
        } else if (limit.reached()) {
            cues_.clear();
            return std::nullopt;
        } else {
            spdlog::warn("Media: subtitles \"{}\" of \"{}\" cannot be read, they stay empty: {}", plan_.name,
                         mediaPath_, error);
            cues_.clear();
            state_ = State::Unreadable;
        }
    }
    // Local time 0 is the item's start, which the media segments carry at outputOffset.
    std::string text = "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:" +
                       std::to_string(av_rescale(SegmentMuxer::outputOffset, 90000, AV_TIME_BASE)) +
                       ",LOCAL:00:00:00.000\n\n";
    for (const Cue& cue : cues_) {
        if (cue.end > from && cue.start < to) {
            text += cueTime(cue.start - origin_) + " --> " + cueTime(cue.end - origin_) + "\n" + cue.text +
                    "\n\n";
        }
    }
    return text;
}

bool SubtitleTrack::read(const WorkLimit& limit, std::string& error)
{
    const bool sidecar = plan_.stream < 0;
    const std::string& path = sidecar ? plan_.sidecarPath : mediaPath_;
    if (sidecar) {
        std::error_code sizeError;
        const std::uintmax_t size = std::filesystem::file_size(path, sizeError);
        if (sizeError || size > maxSidecarBytes) {
            error = sizeError ? sizeError.message() : "larger than 16 MiB";
            return false;
        }
    }
    const std::unique_ptr<SourceReader> reader = SourceReader::open(
        path, sidecar ? SourceReader::subtitleFormats : SourceReader::mediaFormats, limit, error);
    if (!reader) {
        return false;
    }
    reader->setLimit(&limit);
    AVFormatContext* context = reader->context();
    const int index =
        sidecar ? av_find_best_stream(context, AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0) : plan_.stream;
    if (index < 0 || index >= static_cast<int>(context->nb_streams) ||
        context->streams[index]->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) {
        error = "no subtitle stream";
        return false;
    }
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        context->streams[i]->discard = static_cast<int>(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    const AVStream& stream = *context->streams[index];
    const AVCodec* decoderCodec = avcodec_find_decoder(stream.codecpar->codec_id);
    const AVCodec* encoderCodec = avcodec_find_encoder(AV_CODEC_ID_WEBVTT);
    if (!decoderCodec || !encoderCodec) {
        error = "no decoder for these subtitles, or no WebVTT encoder";
        return false;
    }
    const ffmpeg::CodecContext decoder(avcodec_alloc_context3(decoderCodec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream.codecpar) < 0) {
        error = "out of memory";
        return false;
    }
    decoder->pkt_timebase = stream.time_base;
    AVDictionary* options = nullptr;
    if (sidecar && !isUtf8(path)) {
        av_dict_set(&options, "sub_charenc", "CP1252", 0);
    }
    const int decoderOpened = avcodec_open2(decoder.get(), decoderCodec, &options);
    av_dict_free(&options);
    if (decoderOpened < 0) {
        error = "cannot open the subtitle decoder: " + ffmpeg::errorText(decoderOpened);
        return false;
    }
    const ffmpeg::CodecContext encoder(avcodec_alloc_context3(encoderCodec));
    if (!encoder) {
        error = "out of memory";
        return false;
    }
    encoder->time_base = AVRational{1, 1000};
    if (decoder->subtitle_header && decoder->subtitle_header_size > 0) {
        encoder->subtitle_header = static_cast<std::uint8_t*>(av_malloc(decoder->subtitle_header_size + 1));
        if (!encoder->subtitle_header) {
            error = "out of memory";
            return false;
        }
        std::copy_n(decoder->subtitle_header, decoder->subtitle_header_size, encoder->subtitle_header);
        encoder->subtitle_header[decoder->subtitle_header_size] = 0;
        encoder->subtitle_header_size = decoder->subtitle_header_size;
    }
    const int encoderOpened = avcodec_open2(encoder.get(), encoderCodec, nullptr);
    if (encoderOpened < 0) {
        error = "cannot open the WebVTT encoder: " + ffmpeg::errorText(encoderOpened);
        return false;
    }

    const std::int64_t shift = sidecar ? origin_ : 0; // a sidecar's times count from the item's start
    std::vector<Cue> cues;
    std::vector<bool> untimed;
    std::size_t textBytes = 0;
    std::vector<char> buffer(64 * 1024);
    const ffmpeg::Packet packet = ffmpeg::makePacket();
    while (reader->read(packet.get()) >= 0) {
        if (packet->stream_index != index || packet->pts == AV_NOPTS_VALUE) {
            av_packet_unref(packet.get());
            continue;
        }
        AVSubtitle subtitle{};
        int got = 0;
        const int decoded = avcodec_decode_subtitle2(decoder.get(), &subtitle, &got, packet.get());
        if (decoded >= 0 && got && subtitle.num_rects > 0) {
            Cue cue;
            cue.start = av_rescale_q(packet->pts, stream.time_base, AV_TIME_BASE_Q) + shift +
                        static_cast<std::int64_t>(subtitle.start_display_time) * 1000;
            bool timed = true;
            if (packet->duration > 0) {
                cue.end =
                    av_rescale_q(packet->pts + packet->duration, stream.time_base, AV_TIME_BASE_Q) + shift;
            } else if (subtitle.end_display_time > subtitle.start_display_time &&
                       subtitle.end_display_time != UINT32_MAX) {
                cue.end =
                    cue.start +
                    static_cast<std::int64_t>(subtitle.end_display_time - subtitle.start_display_time) * 1000;
            } else {
                cue.end = cue.start + untimedCueLength;
                timed = false;
            }
            const int written =
                avcodec_encode_subtitle(encoder.get(), reinterpret_cast<std::uint8_t*>(buffer.data()),
                                        static_cast<int>(buffer.size()), &subtitle);
            if (written > 0) {
                cue.text = cleanCueText(buffer.data(), static_cast<std::size_t>(written));
            }
            if (!cue.text.empty() && cue.end > cue.start) {
                textBytes += cue.text.size();
                cues.push_back(std::move(cue));
                untimed.push_back(!timed);
            }
        }
        avsubtitle_free(&subtitle);
        av_packet_unref(packet.get());
        if (cues.size() >= maxCues || textBytes >= maxTextBytes) {
            spdlog::warn("Media: subtitles \"{}\" of \"{}\" hold more than we keep; the rest is left out",
                         plan_.name, mediaPath_);
            break;
        }
    }
    if (limit.reached()) {
        error = limit.reason();
        return false;
    }
    // A cue without an end lasts until the next one begins, five seconds at most.
    for (std::size_t i = 0; i + 1 < cues.size(); ++i) {
        if (untimed[i]) {
            cues[i].end = std::max(cues[i].start + 1, std::min(cues[i].end, cues[i + 1].start));
        }
    }
    std::stable_sort(cues.begin(), cues.end(), [](const Cue& a, const Cue& b) { return a.start < b.start; });
    cues_ = std::move(cues);
    return true;
}
