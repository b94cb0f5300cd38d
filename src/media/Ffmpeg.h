#pragma once

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include <memory>
#include <string>

// Owning handles for FFmpeg's objects, and FFmpeg's error codes as text.
namespace ffmpeg {

struct InputCloser
{
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer
{
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFreer
{
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFreer
{
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct ResamplerFreer
{
    void operator()(SwrContext* context) const { swr_free(&context); }
};
struct FilterGraphFreer
{
    void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};
struct ParametersFreer
{
    void operator()(AVCodecParameters* parameters) const { avcodec_parameters_free(&parameters); }
};

using Input = std::unique_ptr<AVFormatContext, InputCloser>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecFreer>;
using Packet = std::unique_ptr<AVPacket, PacketFreer>;
using Frame = std::unique_ptr<AVFrame, FrameFreer>;
using Resampler = std::unique_ptr<SwrContext, ResamplerFreer>;
using FilterGraph = std::unique_ptr<AVFilterGraph, FilterGraphFreer>;
using Parameters = std::unique_ptr<AVCodecParameters, ParametersFreer>;

Packet makePacket();
Frame makeFrame();

// "Invalid data found when processing input" for AVERROR_INVALIDDATA, and so on.
std::string errorText(int code);

// FFmpeg writes its own messages to standard error unasked; failures reach our callers as
// errors instead, so its log is kept quiet.
void quietLog();

} // namespace ffmpeg
