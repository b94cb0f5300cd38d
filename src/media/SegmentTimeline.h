#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Where an item's segments begin and end, fixed when its stream opens so that segment N is
// the same whichever order segments are asked for. Times are in microseconds on the
// source's clock; `origin` is where the item starts.
//
// Copied video is cut at keyframes: segment N begins at the first keyframe at or after its
// start time and ends where segment N+1 begins. Everything else is cut at the times
// themselves.
class SegmentTimeline
{
public:
    // Segments of `target` microseconds (the last one shorter).
    static SegmentTimeline evenly(std::int64_t origin, std::int64_t end, std::int64_t target);
    // Segment starts at keyframes (sorted times): each segment starts at the first keyframe
    // at or after the next multiple of `target` past the previous start, so that segment N
    // starts near N × target whatever the spacing of keyframes.
    static SegmentTimeline atKeyframes(std::int64_t origin, std::int64_t end, std::int64_t target,
                                       const std::vector<std::int64_t>& keyframes);

    std::size_t count() const { return starts_.size() - 1; }
    std::int64_t origin() const { return starts_.front(); }
    std::int64_t end() const { return starts_.back(); }
    std::int64_t start(std::size_t segment) const { return starts_[segment]; }
    std::int64_t finish(std::size_t segment) const { return starts_[segment + 1]; }
    double seconds(std::size_t segment) const;
    // EXT-X-TARGETDURATION: the longest segment, rounded to the nearest second, at least 1.
    int targetDurationSeconds() const;

private:
    explicit SegmentTimeline(std::vector<std::int64_t> starts) : starts_(std::move(starts)) {}

    std::vector<std::int64_t> starts_; // every segment's start, then the end
};
