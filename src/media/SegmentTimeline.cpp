#include "media/SegmentTimeline.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// A last segment shorter than a quarter of the target joins the one before it.
void endAt(std::vector<std::int64_t>& starts, std::int64_t end, std::int64_t target)
{
    if (starts.size() > 1 && end - starts.back() < target / 4) {
        starts.pop_back();
    }
    starts.push_back(std::max(end, starts.back() + 1));
}

} // namespace

SegmentTimeline SegmentTimeline::evenly(std::int64_t origin, std::int64_t end, std::int64_t target)
{
    std::vector<std::int64_t> starts{origin};
    for (std::int64_t at = origin + target; at < end; at += target) {
        starts.push_back(at);
    }
    endAt(starts, end, target);
    return SegmentTimeline(std::move(starts));
}

SegmentTimeline SegmentTimeline::atKeyframes(std::int64_t origin, std::int64_t end, std::int64_t target,
                                             const std::vector<std::int64_t>& keyframes)
{
    std::vector<std::int64_t> starts{origin};
    std::int64_t next = origin + target;
    for (const std::int64_t keyframe : keyframes) {
        if (keyframe >= next && keyframe < end) {
            starts.push_back(keyframe);
            next = origin + ((keyframe - origin) / target + 1) * target;
        }
    }
    endAt(starts, end, target);
    return SegmentTimeline(std::move(starts));
}

double SegmentTimeline::seconds(std::size_t segment) const
{
    return static_cast<double>(finish(segment) - start(segment)) / 1e6;
}

int SegmentTimeline::targetDurationSeconds() const
{
    double longest = 0;
    for (std::size_t i = 0; i < count(); ++i) {
        longest = std::max(longest, seconds(i));
    }
    // EXTINF values are written with three decimals; round what the client will read.
    return std::max(1, static_cast<int>(std::lround(std::round(longest * 1000) / 1000)));
}
