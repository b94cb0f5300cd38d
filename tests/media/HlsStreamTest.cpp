#include "HlsFetch.h"
#include "MediaCorpus.h"

#include "media/HlsStream.h"
#include "media/PlayPlan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <thread>

namespace {

constexpr double target = 1;        // seconds: short segments, so that a 4 s clip has several
constexpr double outputOffset = 10; // where the item's start lies in the segments' timestamps

HlsOptions testOptions()
{
    HlsOptions options;
    options.segmentSeconds = target;
    return options;
}

std::shared_ptr<HlsStream> openStream(const std::string& clip, const HlsOptions& options = testOptions())
{
    const std::string path = corpusClip(clip);
    std::string error;
    const std::optional<PlayPlan> plan = planPlayback(path, error);
    if (!plan) {
        ADD_FAILURE() << clip << ": " << error;
        return nullptr;
    }
    std::shared_ptr<HlsStream> stream = HlsStream::open(*plan, options, error);
    if (!stream) {
        ADD_FAILURE() << clip << ": " << error;
    }
    return stream;
}

std::vector<double> extinfs(const std::string& playlist)
{
    std::vector<double> durations;
    std::size_t at = 0;
    while ((at = playlist.find("#EXTINF:", at)) != std::string::npos) {
        at += 8;
        durations.push_back(std::stod(playlist.substr(at)));
    }
    return durations;
}

std::string attribute(const std::string& playlist, const std::string& name)
{
    const std::size_t at = playlist.find(name + "=\"");
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t from = at + name.size() + 2;
    return playlist.substr(from, playlist.find('"', from) - from);
}

double probedDuration(const std::string& path)
{
    const auto entries = ffprobeEntries(path, "format=duration");
    return entries.empty() || !entries.front().count("duration") ? -1
                                                                 : std::stod(entries.front().at("duration"));
}

// "h264_ac3_mkv" for "h264-ac3.mkv".
std::string testName(const char* clip)
{
    std::string name = clip;
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

struct ConvertedItem
{
    const char* clip;
    const char* codecs; // the master playlist's CODECS
    std::map<std::string, std::vector<std::string>>
        streams;          // media playlist → codecs of each of its segments
    const char* videoTag; // the sample entry of fMP4 video, or ""
};

void PrintTo(const ConvertedItem& item, std::ostream* out)
{
    *out << item.clip;
}

class ConvertedItemTest : public ::testing::TestWithParam<ConvertedItem>
{};

// Each item as the Apple TV fetches it: every playlist and segment is there, the codecs are
// declared, each segment holds the right streams, starts with a keyframe where it has video,
// and starts and lasts what its playlist says; ffmpeg reads the whole stream from the master
// playlist without an error, and it lasts as long as the source.
TEST_P(ConvertedItemTest, PlaysThroughFfmpegAsThePlaylistsSay)
{
    const ConvertedItem& item = GetParam();
    const std::shared_ptr<HlsStream> stream = openStream(item.clip);
    ASSERT_TRUE(stream);
    const FetchedStream fetched = fetchAll(*stream);
    ASSERT_TRUE(fetched.missing.empty()) << "not served: " << fetched.missing.front();
    const std::string& master = fetched.files.at("master.m3u8");
    EXPECT_EQ(attribute(master, "CODECS"), item.codecs) << master;

    TemporaryFolder folder;
    writeFiles(fetched, folder.path());
    for (const auto& [playlist, expectedCodecs] : item.streams) {
        ASSERT_TRUE(fetched.segments.count(playlist)) << playlist << " is not in the master playlist";
        std::vector<std::string> segments = fetched.segments.at(playlist);
        std::string init;
        if (!segments.empty() && segments.front().find("init") != std::string::npos) {
            init = fetched.files.at(segments.front());
            segments.erase(segments.begin());
        }
        const std::vector<double> durations = extinfs(fetched.files.at(playlist));
        ASSERT_EQ(durations.size(), segments.size());
        double start = outputOffset;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            SCOPED_TRACE(segments[i]);
            // An fMP4 segment is read behind its initialization section, as a player does.
            const std::filesystem::path probed = folder.path() / ("probed-" + segments[i]);
            std::ofstream(probed, std::ios::binary) << init << fetched.files.at(segments[i]);
            const auto entries =
                ffprobeEntries(probed, "packet=stream_index,pts_time,duration_time,flags:stream=index,codec_"
                                       "type,codec_name,codec_tag_string");
            std::map<int, std::string> codecsByStream; // MPEG-TS lists its streams twice, once in the program
            int videoIndex = -1;
            for (const auto& entry : entries) {
                if (entry.at("section") == "stream") {
                    codecsByStream[std::stoi(entry.at("index"))] = entry.at("codec_name");
                    if (entry.at("codec_type") == "video") {
                        videoIndex = std::stoi(entry.at("index"));
                        if (*item.videoTag) {
                            EXPECT_EQ(entry.at("codec_tag_string"), item.videoTag);
                        }
                    }
                }
            }
            std::vector<std::string> codecs;
            for (const auto& [index, codec] : codecsByStream) {
                codecs.push_back(codec);
            }
            std::sort(codecs.begin(), codecs.end());
            EXPECT_EQ(codecs, expectedCodecs);
            double first = 1e9;
            double last = 0;
            bool videoSeen = false;
            for (const auto& entry : entries) {
                if (entry.at("section") != "packet" || entry.at("pts_time") == "N/A") {
                    continue;
                }
                const double pts = std::stod(entry.at("pts_time"));
                const double duration =
                    entry.at("duration_time") == "N/A" ? 0 : std::stod(entry.at("duration_time"));
                first = std::min(first, pts);
                last = std::max(last, pts + duration);
                if (std::stoi(entry.at("stream_index")) == videoIndex && !videoSeen) {
                    videoSeen = true;
                    EXPECT_EQ(entry.at("flags").front(), 'K') << "the segment does not start with a keyframe";
                }
            }
            EXPECT_NEAR(first, start, target)
                << "segment " << i << " starts elsewhere than its playlist says";
            EXPECT_NEAR(last - first, durations[i], target)
                << "segment " << i << " lasts other than its playlist says";
            start += durations[i];
        }
    }

    const CommandResult played = runCommand("cd " + shellQuoted(folder.path()) +
                                            " && ffmpeg -nostdin -v error -i master.m3u8 -map 0 -f null -");
    EXPECT_EQ(played.status, 0);
    EXPECT_EQ(played.output, "") << "ffmpeg reading the stream reported errors";
    const double source = probedDuration(corpusClip(item.clip));
    EXPECT_NEAR(probedDuration((folder.path() / "master.m3u8").string()), source, target);
}

const std::vector<std::string> h264Ac3{"ac3", "h264"};
const std::vector<std::string> h264Aac{"aac", "h264"};

INSTANTIATE_TEST_SUITE_P(
    Corpus, ConvertedItemTest,
    ::testing::Values(
        ConvertedItem{"h264-ac3.mkv", "avc1.42C00D,ac-3", {{"main.m3u8", h264Ac3}}, ""},
        ConvertedItem{"h264-dts-subrip.mkv", "avc1.42C00D,ac-3", {{"main.m3u8", h264Ac3}}, ""},
        ConvertedItem{"hevc-eac3.mkv", "hvc1.1.6.L60.90,ec-3", {{"main.m3u8", {"eac3", "hevc"}}}, "hvc1"},
        ConvertedItem{"hevc-hev1.mp4", "hvc1.1.6.L60.90,mp4a.40.2", {{"main.m3u8", {"aac", "hevc"}}}, "hvc1"},
        ConvertedItem{"mpeg4-mp3.avi", "avc1.640029,mp4a.40.34", {{"main.m3u8", {"h264", "mp3"}}}, ""},
        ConvertedItem{"mpeg2-mp2.mpeg", "avc1.640029,mp4a.40.2", {{"main.m3u8", h264Aac}}, ""},
        ConvertedItem{"vp9-opus.webm", "avc1.640029,mp4a.40.2", {{"main.m3u8", h264Aac}}, ""},
        ConvertedItem{"song.flac", "mp4a.40.2", {{"main.m3u8", {"aac"}}}, ""},
        ConvertedItem{"h264-aac.ts", "avc1.42C00D,mp4a.40.2", {{"main.m3u8", h264Aac}}, ""},
        ConvertedItem{"h264-two-audio.mkv",
                      "avc1.42C00D,mp4a.40.2,ac-3",
                      {{"main.m3u8", h264Aac}, {"audio1.m3u8", {"ac3"}}},
                      ""}),
    [](const ::testing::TestParamInfo<ConvertedItem>& item) { return testName(item.param.clip); });

// The names of everything a fetched stream served, segments last.
std::vector<std::string> segmentNames(const FetchedStream& fetched)
{
    std::vector<std::string> names;
    for (const auto& [playlist, segments] : fetched.segments) {
        names.insert(names.end(), segments.begin(), segments.end());
    }
    return names;
}

class AnyOrderTest : public ::testing::TestWithParam<const char*>
{};

// The Apple TV asks for segments in any order when it seeks: a segment is the same bytes
// whether it is made in order, first of all, or after a later one.
TEST_P(AnyOrderTest, SegmentsAreTheSameInAnyOrder)
{
    const std::shared_ptr<HlsStream> inOrder = openStream(GetParam());
    ASSERT_TRUE(inOrder);
    const FetchedStream expected = fetchAll(*inOrder);
    ASSERT_TRUE(expected.missing.empty());

    std::vector<std::string> names = segmentNames(expected);
    std::shuffle(names.begin(), names.end(), std::mt19937(20261212));
    // The first request is for the last segment, as when the user jumps to the end.
    const auto last = std::find(names.begin(), names.end(), expected.segments.at("main.m3u8").back());
    std::rotate(names.begin(), last, last + 1);
    const std::shared_ptr<HlsStream> shuffled = openStream(GetParam());
    ASSERT_TRUE(shuffled);
    for (const std::string& name : names) {
        const auto resource = shuffled->resource(name);
        ASSERT_TRUE(resource) << name;
        EXPECT_TRUE(*resource->bytes == expected.files.at(name))
            << name << " differs when asked out of order";
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, AnyOrderTest,
                         ::testing::Values("h264-ac3.mkv", "h264-aac.ts", "hevc-eac3.mkv",
                                           "h264-dts-subrip.mkv", "mpeg2-mp2.mpeg", "song.flac"),
                         [](const ::testing::TestParamInfo<const char*>& clip) {
                             return testName(clip.param);
                         });

// The media server calls from several threads at once, for the same segments.
TEST(HlsStreamTest, ThreadsAskingAtOnceGetTheSameBytes)
{
    const std::shared_ptr<HlsStream> reference = openStream("mpeg4-mp3.avi");
    ASSERT_TRUE(reference);
    const FetchedStream expected = fetchAll(*reference);
    const std::vector<std::string> names = segmentNames(expected);

    const std::shared_ptr<HlsStream> shared = openStream("mpeg4-mp3.avi");
    ASSERT_TRUE(shared);
    std::vector<std::map<std::string, std::string>> got(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < got.size(); ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::string> order = names;
            std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<unsigned>(t)));
            for (const std::string& name : order) {
                if (const auto resource = shared->resource(name)) {
                    got[t][name] = *resource->bytes;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const auto& results : got) {
        ASSERT_EQ(results.size(), names.size());
        for (const std::string& name : names) {
            EXPECT_TRUE(results.at(name) == expected.files.at(name)) << name;
        }
    }
}

TEST(HlsStreamTest, ServesOnlyWhatItsPlaylistsName)
{
    const std::shared_ptr<HlsStream> stream = openStream("h264-dts-subrip.mkv");
    ASSERT_TRUE(stream);
    const struct
    {
        const char* name;
        const char* type;
    } known[] = {
        {"master.m3u8", "application/vnd.apple.mpegurl"},
        {"main.m3u8", "application/vnd.apple.mpegurl"},
        {"main-0.ts", "video/mp2t"},
        {"main-3.ts", "video/mp2t"},
        {"subtitles0.m3u8", "application/vnd.apple.mpegurl"},
        {"subtitles0-1.vtt", "text/vtt"},
    };
    for (const auto& [name, type] : known) {
        const auto resource = stream->resource(name);
        ASSERT_TRUE(resource) << name;
        EXPECT_EQ(resource->contentType, type) << name;
        EXPECT_FALSE(resource->bytes->empty()) << name;
    }
    for (const char* unknown : {"",
                                "master.m3u8x",
                                "../master.m3u8",
                                "/master.m3u8",
                                "MASTER.M3U8",
                                "main-4.ts",
                                "main-01.ts",
                                "main--1.ts",
                                "main-+1.ts",
                                "main-1.m4s",
                                "main-1.ts?x=1",
                                "main-1",
                                "main-init.mp4",
                                "main-99999999999.ts",
                                "audio1.m3u8",
                                "audio0-0.ts",
                                "subtitles1.m3u8",
                                "subtitles0-4.vtt",
                                "subtitles0-0.ts",
                                "main.m3u8/main-0.ts"}) {
        EXPECT_FALSE(stream->resource(unknown)) << "served \"" << unknown << "\"";
    }
    EXPECT_FALSE(stream->resource(std::string_view("main-0.ts\0", 10))) << "served a name with a NUL byte";
}

// A clock that stops the first call made after arm() until the test lets it go, so that the
// test can act while a segment is being made.
class GateClock
{
public:
    std::chrono::steady_clock::time_point now()
    {
        std::unique_lock lock(mutex_);
        if (armed_) {
            armed_ = false;
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
        }
        return std::chrono::steady_clock::now();
    }
    void arm()
    {
        const std::lock_guard lock(mutex_);
        armed_ = true;
    }
    bool waitUntilHeld()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return held_; });
    }
    void release()
    {
        const std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool held_ = false;
    bool released_ = false;
};

TEST(HlsStreamTest, CancelStopsTheSegmentBeingMadeAndEverythingAfter)
{
    GateClock gate;
    HlsOptions options = testOptions();
    options.readAhead = 0;
    options.clock = [&gate] { return gate.now(); };
    const std::shared_ptr<HlsStream> stream = openStream("vp9-opus.webm", options);
    ASSERT_TRUE(stream);
    gate.arm();
    auto pending = std::async(std::launch::async, [stream] { return stream->resource("main-2.ts"); });
    ASSERT_TRUE(gate.waitUntilHeld());
    stream->cancel();
    gate.release();
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(pending.get()) << "a segment was served after the stream was cancelled";
    EXPECT_FALSE(stream->resource("master.m3u8"));
    EXPECT_FALSE(stream->resource("main-0.ts"));
}

TEST(HlsStreamTest, ASegmentThatTakesTooLongIsNotServedAndIsMadeAgainLater)
{
    std::atomic<bool> slow{false};
    std::atomic<int> ticks{0};
    const auto start = std::chrono::steady_clock::now();
    HlsOptions options = testOptions();
    options.readAhead = 0;
    options.workTimeLimit = std::chrono::seconds(60);
    // While slow, every look at the clock finds a minute gone.
    options.clock = [&] {
        return slow ? start + std::chrono::minutes(++ticks) : std::chrono::steady_clock::now();
    };
    const std::shared_ptr<HlsStream> stream = openStream("mpeg2-mp2.mpeg", options);
    ASSERT_TRUE(stream);
    slow = true;
    EXPECT_FALSE(stream->resource("main-1.ts"));
    slow = false;
    const auto again = stream->resource("main-1.ts");
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->bytes->empty());
}

TEST(HlsStreamTest, DestroyingAStreamWhileItMakesSegmentsAheadReturns)
{
    const std::shared_ptr<HlsStream> reference = openStream("vp9-opus.webm");
    ASSERT_TRUE(reference);
    HlsOptions options = testOptions();
    options.readAhead = 4;
    std::shared_ptr<HlsStream> stream = openStream("vp9-opus.webm", options);
    ASSERT_TRUE(stream);
    const auto first = stream->resource("main-0.ts");
    ASSERT_TRUE(first);
    stream.reset(); // joins the read-ahead, which is converting the next segments
    EXPECT_TRUE(*first->bytes == *reference->resource("main-0.ts")->bytes);
}

// Converted segments pushed out of memory go to nameless files: asked again they are the
// same bytes, and the temporary folder never shows a file.
TEST(HlsStreamTest, SegmentsLeavingMemoryComeBackFromDiskAndLeaveNothingBehind)
{
    TemporaryFolder temporary;
    HlsOptions options = testOptions();
    options.memoryCacheBytes = 1;
    options.temporaryFolder = temporary.path().string();
    const std::shared_ptr<HlsStream> stream = openStream("mpeg2-mp2.mpeg", options);
    ASSERT_TRUE(stream);
    const FetchedStream first = fetchAll(*stream);
    ASSERT_TRUE(first.missing.empty());
    for (const std::string& name : segmentNames(first)) {
        const auto again = stream->resource(name);
        ASSERT_TRUE(again) << name;
        EXPECT_TRUE(*again->bytes == first.files.at(name)) << name;
    }
    EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
}

} // namespace
