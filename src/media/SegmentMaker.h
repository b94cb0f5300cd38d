#pragma once

#include "media/Rendition.h"
#include "media/SourceReader.h"
#include "media/VideoEncoding.h"

#include <cstdint>
#include <string>

// A segment as made: its bytes and, for fMP4, the initialization section its muxer wrote.
struct MadeSegment
{
    std::string init;
    std::string media;
};

// Makes segment `number`, covering [from, to) on the source's clock, of `rendition` from
// `reader`: seeks before the segment (further back when the demuxer lands too late), reads
// what the segment needs, and muxes it. Depends on nothing but its arguments, so a segment
// comes out the same however often and in whatever order it is made.
bool makeSegment(SourceReader& reader, const Rendition& rendition, const VideoEncoding& encoding,
                 std::int64_t origin, std::size_t number, std::int64_t from, std::int64_t to,
                 MadeSegment& made, std::string& error);
