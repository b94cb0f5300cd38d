#include "media/MediaProbe.h"

#include "media/SourceReader.h"

extern "C"
{
#include <libavutil/pixdesc.h>
}

#include <chrono>

namespace {

std::string tagText(std::uint32_t tag)
{
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((tag >> (8 * i)) & 0xff);
        if (c < 0x20 || c > 0x7e) {
            return {};
        }
        text.push_back(c);
    }
    return text;
}

std::string metadataValue(const AVDictionary* metadata, const char* key)
{
    const AVDictionaryEntry* entry = av_dict_get(metadata, key, nullptr, 0);
    return entry ? entry->value : "";
}

// Whether an avcC or hvcC record, or Annex B parameter sets, carry the sequence parameter
// set: a stream tagged avc3/hev1 may keep them in its packets only.
bool hasParameterSets(const AVCodecParameters& codec)
{
    const std::uint8_t* data = codec.extradata;
    const int size = codec.extradata_size;
    if (!data || size < 4) {
        return false;
    }
    if (data[0] != 1) {
        return true; // Annex B start codes: FFmpeg found them in the stream itself
    }
    if (codec.codec_id == AV_CODEC_ID_H264) {
        return size >= 7 && (data[5] & 0x1f) > 0;
    }
    if (size < 23) {
        return false;
    }
    bool sps = false;
    int at = 23;
    for (int array = 0; array < data[22] && at + 3 <= size; ++array) {
        const int type = data[at] & 0x3f;
        const int count = (data[at + 1] << 8) | data[at + 2];
        at += 3;
        for (int n = 0; n < count && at + 2 <= size; ++n) {
            const int length = (data[at] << 8) | data[at + 1];
            at += 2 + length;
        }
        if (type == 33 && count > 0) {
            sps = true;
        }
    }
    return sps;
}

StreamInfo describe(const AVStream& stream)
{
    const AVCodecParameters& codec = *stream.codecpar;
    StreamInfo info;
    info.index = stream.index;
    info.codec = avcodec_get_name(codec.codec_id);
    info.profile = codec.profile;
    if (const char* name = avcodec_profile_name(codec.codec_id, codec.profile)) {
        info.profileName = name;
    }
    info.level = codec.level;
    info.tag = tagText(codec.codec_tag);
    info.language = metadataValue(stream.metadata, "language");
    info.title = metadataValue(stream.metadata, "title");
    info.isDefault = (stream.disposition & AV_DISPOSITION_DEFAULT) != 0;
    info.isForced = (stream.disposition & AV_DISPOSITION_FORCED) != 0;
    info.bitRate = codec.bit_rate;
    switch (codec.codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        info.kind = StreamKind::Video;
        info.width = codec.width;
        info.height = codec.height;
        info.sampleAspectNum = codec.sample_aspect_ratio.num;
        info.sampleAspectDen = codec.sample_aspect_ratio.den > 0 ? codec.sample_aspect_ratio.den : 1;
        if (const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(codec.format))) {
            info.pixelFormat = name;
        }
        info.interlaced = codec.field_order != AV_FIELD_UNKNOWN && codec.field_order != AV_FIELD_PROGRESSIVE;
        info.attachedPicture = (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
        if (codec.codec_id == AV_CODEC_ID_H264 || codec.codec_id == AV_CODEC_ID_HEVC) {
            info.parameterSetsInHeader = hasParameterSets(codec);
        }
        break;
    case AVMEDIA_TYPE_AUDIO:
        info.kind = StreamKind::Audio;
        info.channels = codec.ch_layout.nb_channels;
        info.sampleRate = codec.sample_rate;
        break;
    case AVMEDIA_TYPE_SUBTITLE: {
        info.kind = StreamKind::Subtitle;
        const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec.codec_id);
        info.bitmapSubtitle = descriptor && (descriptor->props & AV_CODEC_PROP_BITMAP_SUB);
        break;
    }
    default:
        info.kind = StreamKind::Other;
        break;
    }
    return info;
}

} // namespace

std::optional<MediaProbe> probeMedia(const std::string& path, std::string& error, double timeoutSeconds)
{
    const WorkLimit limit(&std::chrono::steady_clock::now,
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(timeoutSeconds)));
    const std::unique_ptr<SourceReader> reader =
        SourceReader::open(path, SourceReader::mediaFormats, limit, error);
    if (!reader) {
        return std::nullopt;
    }
    const AVFormatContext& context = *reader->context();
    MediaProbe probe;
    probe.path = path;
    probe.format = context.iformat->name;
    if (context.duration != AV_NOPTS_VALUE && context.duration > 0) {
        probe.durationSeconds = static_cast<double>(context.duration) / AV_TIME_BASE;
    }
    probe.bitRate = context.bit_rate;
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        probe.streams.push_back(describe(*context.streams[i]));
    }
    return probe;
}
