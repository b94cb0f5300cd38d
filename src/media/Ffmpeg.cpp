#include "media/Ffmpeg.h"

extern "C"
{
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <new>

namespace ffmpeg {

Packet makePacket()
{
    Packet packet(av_packet_alloc());
    if (!packet) {
        throw std::bad_alloc();
    }
    return packet;
}

Frame makeFrame()
{
    Frame frame(av_frame_alloc());
    if (!frame) {
        throw std::bad_alloc();
    }
    return frame;
}

std::string errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

void quietLog()
{
    av_log_set_level(AV_LOG_QUIET);
}

} // namespace ffmpeg
