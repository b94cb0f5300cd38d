#pragma once

#include "media/Ffmpeg.h"

#include <cstdint>
#include <string>
#include <vector>

// One output stream of one segment [from, to): fed its source stream's packets in file
// order from a point before `from`, it yields the packets that belong to the segment, with
// timestamps on the source's clock in the output stream's time base.
class SegmentTrack
{
public:
    virtual ~SegmentTrack() = default;

    virtual int sourceStream() const = 0;
    // Where reading must start (AV_TIME_BASE units) for the whole segment to be made.
    virtual std::int64_t readFrom() const = 0;
    // Whether the first packet of the stream after a seek came early enough.
    virtual bool startsEarlyEnough(const AVPacket& first) const = 0;
    virtual bool push(const AVPacket& packet, std::vector<ffmpeg::Packet>& out, std::string& error) = 0;
    // Nothing further of the source is needed.
    virtual bool done() const = 0;
    // The source ended or is no longer needed: what is still held back.
    virtual bool finish(std::vector<ffmpeg::Packet>& out, std::string& error) = 0;
};
