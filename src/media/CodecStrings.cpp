#include "media/CodecStrings.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

// The first `count` bytes of the payload of the first NAL unit of `type` in Annex B data,
// emulation prevention bytes removed.
std::optional<std::vector<std::uint8_t>> annexBPayload(const std::uint8_t* data, int size, bool hevc,
                                                       int type, std::size_t count)
{
    for (int i = 0; i + 3 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) {
            continue;
        }
        const int header = i + 3;
        const int nalType = hevc ? (data[header] >> 1) & 0x3f : data[header] & 0x1f;
        if (nalType != type) {
            continue;
        }
        std::vector<std::uint8_t> payload;
        int zeros = 0;
        for (int at = header + (hevc ? 2 : 1); at < size && payload.size() < count; ++at) {
            if (zeros >= 2 && data[at] == 3) {
                zeros = 0;
                continue;
            }
            zeros = data[at] == 0 ? zeros + 1 : 0;
            payload.push_back(data[at]);
        }
        if (payload.size() == count) {
            return payload;
        }
    }
    return std::nullopt;
}

std::string avcString(const AVCodecParameters& codec)
{
    const std::uint8_t* data = codec.extradata;
    const int size = codec.extradata_size;
    std::uint8_t profile = 0;
    std::uint8_t constraints = 0;
    std::uint8_t level = 0;
    if (data && size >= 4 && data[0] == 1) {
        profile = data[1];
        constraints = data[2];
        level = data[3];
    } else if (const auto sps = annexBPayload(data, size, false, 7, 3)) {
        profile = (*sps)[0];
        constraints = (*sps)[1];
        level = (*sps)[2];
    } else if (codec.profile >= 0 && codec.level > 0) {
        profile = static_cast<std::uint8_t>(codec.profile & 0xff);
        level = static_cast<std::uint8_t>(codec.level);
    } else {
        return {};
    }
    char text[16];
    std::snprintf(text, sizeof text, "avc1.%02X%02X%02X", profile, constraints, level);
    return text;
}

std::string hevcString(const AVCodecParameters& codec)
{
    const std::uint8_t* data = codec.extradata;
    const int size = codec.extradata_size;
    std::vector<std::uint8_t> ptl; // profile_tier_level: 12 bytes, as in hvcC from its second byte
    if (data && size >= 13 && data[0] == 1) {
        ptl.assign(data + 1, data + 13);
    } else if (const auto sps = annexBPayload(data, size, true, 33, 13)) {
        ptl.assign(sps->begin() + 1, sps->end());
    } else {
        return {};
    }
    const int space = ptl[0] >> 6;
    const bool highTier = (ptl[0] >> 5) & 1;
    const int profile = ptl[0] & 0x1f;
    std::uint32_t compatibility = 0;
    for (int i = 0; i < 4; ++i) {
        compatibility = (compatibility << 8) | ptl[1 + i];
    }
    std::uint32_t reversed = 0;
    for (int bit = 0; bit < 32; ++bit) {
        if (compatibility & (1u << bit)) {
            reversed |= 1u << (31 - bit);
        }
    }
    const std::string spacePrefix = space == 0 ? "" : std::string(1, static_cast<char>('A' + space - 1));
    char text[64];
    std::snprintf(text, sizeof text, "hvc1.%s%d.%X.%c%d", spacePrefix.c_str(), profile, reversed,
                  highTier ? 'H' : 'L', ptl[11]);
    std::string result = text;
    int lastNonZero = -1;
    for (int i = 0; i < 6; ++i) {
        if (ptl[5 + i] != 0) {
            lastNonZero = i;
        }
    }
    for (int i = 0; i <= lastNonZero; ++i) {
        std::snprintf(text, sizeof text, ".%02X", ptl[5 + i]);
        result += text;
    }
    return result;
}

std::string aacString(const AVCodecParameters& codec)
{
    int objectType = 0;
    switch (codec.profile) {
    case 1: // FF_PROFILE_AAC_LOW
        objectType = 2;
        break;
    case 4: // FF_PROFILE_AAC_HE
        objectType = 5;
        break;
    case 28: // FF_PROFILE_AAC_HE_V2
        objectType = 29;
        break;
    default:
        if (codec.extradata && codec.extradata_size >= 1) {
            objectType = codec.extradata[0] >> 3;
        }
        break;
    }
    return "mp4a.40." + std::to_string(objectType > 0 && objectType < 31 ? objectType : 2);
}

} // namespace

std::string codecString(const AVCodecParameters& codec)
{
    switch (codec.codec_id) {
    case AV_CODEC_ID_H264:
        return avcString(codec);
    case AV_CODEC_ID_HEVC:
        return hevcString(codec);
    case AV_CODEC_ID_AAC:
        return aacString(codec);
    case AV_CODEC_ID_MP3:
        return "mp4a.40.34";
    case AV_CODEC_ID_AC3:
        return "ac-3";
    case AV_CODEC_ID_EAC3:
        return "ec-3";
    case AV_CODEC_ID_ALAC:
        return "alac";
    default:
        return {};
    }
}
