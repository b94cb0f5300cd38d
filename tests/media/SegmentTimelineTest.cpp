#include "media/SegmentTimeline.h"

#include <gtest/gtest.h>

namespace {

constexpr std::int64_t second = 1'000'000;

std::vector<std::int64_t> startsOf(const SegmentTimeline& timeline)
{
    std::vector<std::int64_t> starts;
    for (std::size_t i = 0; i < timeline.count(); ++i) {
        starts.push_back(timeline.start(i));
    }
    starts.push_back(timeline.end());
    return starts;
}

TEST(SegmentTimelineTest, EvenSegmentsJoinAShortTailToTheLastOne)
{
    const SegmentTimeline timeline = SegmentTimeline::evenly(1'400'000, 5'421'333, 2 * second);
    EXPECT_EQ(startsOf(timeline), (std::vector<std::int64_t>{1'400'000, 3'400'000, 5'421'333}));
    EXPECT_EQ(timeline.targetDurationSeconds(), 2);

    const SegmentTimeline longerTail = SegmentTimeline::evenly(0, 7 * second, 6 * second);
    EXPECT_EQ(startsOf(longerTail), (std::vector<std::int64_t>{0, 7 * second}));
    EXPECT_EQ(longerTail.targetDurationSeconds(), 7);

    const SegmentTimeline keptTail = SegmentTimeline::evenly(0, 8 * second, 6 * second);
    EXPECT_EQ(startsOf(keptTail), (std::vector<std::int64_t>{0, 6 * second, 8 * second}));
}

// Segment N starts at the first keyframe past the next multiple of the target, so it
// starts near N × target however the keyframes lie, and never without a keyframe.
TEST(SegmentTimelineTest, SegmentsStartAtKeyframesNearMultiplesOfTheTarget)
{
    const struct
    {
        std::vector<std::int64_t> keyframes; // seconds
        std::int64_t end;
        std::vector<std::int64_t> starts; // seconds, then the end
    } cases[] = {
        {{0, 2, 4, 6, 8, 10, 12, 14}, 15, {0, 6, 12, 15}},
        {{0, 5, 10, 15, 20}, 22, {0, 10, 15, 20, 22}},
        {{0, 7, 13, 19}, 20, {0, 7, 13, 20}}, // a last segment under a quarter target joins the one before
        {{-1, 3, 9, 30}, 40, {0, 9, 30, 40}}, // a keyframe before the start is not a start
        {{0}, 15, {0, 15}},
        {{0, 6, 12}, 12, {0, 6, 12}}, // a keyframe at the end starts nothing
    };
    for (const auto& c : cases) {
        std::vector<std::int64_t> keyframes;
        for (const std::int64_t k : c.keyframes) {
            keyframes.push_back(k * second);
        }
        std::vector<std::int64_t> expected;
        for (const std::int64_t s : c.starts) {
            expected.push_back(s * second);
        }
        EXPECT_EQ(startsOf(SegmentTimeline::atKeyframes(0, c.end * second, 6 * second, keyframes)), expected);
    }
}

TEST(SegmentTimelineTest, TargetDurationIsTheLongestSegmentRounded)
{
    EXPECT_EQ(SegmentTimeline::atKeyframes(0, 20 * second, 6 * second, {0, 6'499'000, 13'000'000})
                  .targetDurationSeconds(),
              7);
    EXPECT_EQ(
        SegmentTimeline::atKeyframes(0, 12 * second, 6 * second, {0, 6'400'000}).targetDurationSeconds(), 6);
    EXPECT_EQ(SegmentTimeline::evenly(0, 300'000, 6 * second).targetDurationSeconds(), 1);
}

} // namespace
