#include "HlsFetch.h"

#include "media/SegmentCache.h"

#include <gtest/gtest.h>

namespace {

SegmentCache::Bytes bytes(char fill, std::size_t size)
{
    return std::make_shared<const std::string>(size, fill);
}

TEST(SegmentCacheTest, MemoryAndDiskStayWithinTheirBoundsAndTheFolderStaysEmpty)
{
    TemporaryFolder folder;
    SegmentCache cache(SegmentCache::Limits{1000, 1000, 2, folder.path().string()});
    cache.insert({0, 0}, bytes('a', 400), true);
    cache.insert({0, 1}, bytes('b', 400), false);
    cache.insert({0, 2}, bytes('c', 400), true); // pushes segment 0 out of memory, onto disk
    EXPECT_LE(cache.memoryBytes(), 1000u);
    EXPECT_EQ(cache.diskBytes(), 400u);
    cache.insert({0, 3}, bytes('d', 400), true); // pushes segment 1 out, and away: not kept on disk
    EXPECT_FALSE(cache.find({0, 1})) << "a segment cheap to make again is not kept on disk";
    const SegmentCache::Bytes back = cache.find({0, 0});
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, std::string(400, 'a'));

    for (std::int64_t n = 4; n < 12; ++n) {
        cache.insert({1, n}, bytes(static_cast<char>('e' + n), 300), true);
        EXPECT_LE(cache.memoryBytes(), 1000u);
        EXPECT_LE(cache.diskBytes(), 1000u);
        EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << "a file of the cache has a name";
    }
    EXPECT_FALSE(cache.find({0, 0})) << "the disk keeps two files at most";
    const SegmentCache::Bytes recent = cache.find({1, 11});
    ASSERT_TRUE(recent);
    EXPECT_EQ(*recent, std::string(300, static_cast<char>('e' + 11)));
}

TEST(SegmentCacheTest, ASegmentLargerThanMemoryGoesStraightToDisk)
{
    TemporaryFolder folder;
    SegmentCache cache(SegmentCache::Limits{100, 1000, 4, folder.path().string()});
    cache.insert({0, 0}, bytes('x', 500), true);
    EXPECT_EQ(cache.memoryBytes(), 0u);
    EXPECT_EQ(cache.diskBytes(), 500u);
    const SegmentCache::Bytes back = cache.find({0, 0});
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), 500u);
    cache.insert({0, 1}, bytes('y', 5000), true);
    EXPECT_FALSE(cache.find({0, 1})) << "larger than the disk allows";
}

TEST(SegmentCacheTest, AFolderThatCannotHoldFilesOnlyLosesTheSegments)
{
    SegmentCache cache(SegmentCache::Limits{100, 1000, 4, "/nonexistent/orvanta"});
    cache.insert({0, 0}, bytes('x', 500), true);
    EXPECT_FALSE(cache.find({0, 0}));
    cache.insert({0, 1}, bytes('y', 50), true);
    EXPECT_TRUE(cache.find({0, 1}));
}

} // namespace
