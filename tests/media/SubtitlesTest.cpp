#include "HlsFetch.h"
#include "MediaCorpus.h"

#include "media/HlsStream.h"
#include "media/PlayPlan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

const std::string timestampMap = "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:00:00:00.000\n\n";

std::shared_ptr<HlsStream> openStream(const std::string& path, double segmentSeconds)
{
    std::string error;
    const std::optional<PlayPlan> plan = planPlayback(path, error);
    if (!plan) {
        ADD_FAILURE() << path << ": " << error;
        return nullptr;
    }
    HlsOptions options;
    options.segmentSeconds = segmentSeconds;
    std::shared_ptr<HlsStream> stream = HlsStream::open(*plan, options, error);
    if (!stream) {
        ADD_FAILURE() << path << ": " << error;
    }
    return stream;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// An embedded SubRip track becomes a WebVTT rendition: each segment holds the cues shown
// during it (a cue across a boundary in both), timed against the media segments.
TEST(SubtitlesTest, EmbeddedSubRipBecomesWebVttSegments)
{
    const std::shared_ptr<HlsStream> stream = openStream(corpusClip("h264-dts-subrip.mkv"), 1);
    ASSERT_TRUE(stream);
    const FetchedStream fetched = fetchAll(*stream);
    ASSERT_TRUE(fetched.missing.empty());
    const std::string& master = fetched.files.at("master.m3u8");
    EXPECT_TRUE(contains(
        master, "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subtitles\",LANGUAGE=\"en\",NAME=\"English\","
                "DEFAULT=NO,AUTOSELECT=YES,FORCED=NO,URI=\"subtitles0.m3u8\""))
        << master;
    EXPECT_TRUE(contains(master, "SUBTITLES=\"subtitles\"")) << master;
    const std::vector<std::string>& segments = fetched.segments.at("subtitles0.m3u8");
    ASSERT_EQ(segments.size(), 4u);
    const std::string first = "00:00:00.500 --> 00:00:01.500\nFirst line\n";
    const std::string second = "00:00:02.500 --> 00:00:03.200\n<i>Second</i> line\n";
    const bool expected[4][2] = {{true, false}, {true, false}, {false, true}, {false, true}};
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const std::string& vtt = fetched.files.at(segments[i]);
        EXPECT_EQ(vtt.rfind(timestampMap, 0), 0u) << vtt;
        EXPECT_EQ(contains(vtt, first), expected[i][0]) << segments[i] << ":\n" << vtt;
        EXPECT_EQ(contains(vtt, second), expected[i][1]) << segments[i] << ":\n" << vtt;
    }

    TemporaryFolder folder;
    writeFiles(fetched, folder.path());
    const CommandResult read = runCommand("cd " + shellQuoted(folder.path()) +
                                          " && ffmpeg -nostdin -v error -i subtitles0.m3u8 -f webvtt -");
    EXPECT_EQ(read.status, 0) << read.output;
    EXPECT_TRUE(contains(read.output, "First line")) << read.output;
    EXPECT_TRUE(contains(read.output, "<i>Second</i> line")) << read.output;
}

// Sidecar files count from the item's start, also where the file's own clock starts later
// (this MPEG-TS clip starts at 1.4 s); one in Windows-1252 is read as such; one that is
// no subtitle file gives segments without cues, and the item still plays.
TEST(SubtitlesTest, SidecarFilesBecomeWebVttRenditions)
{
    TemporaryFolder folder;
    std::filesystem::create_symlink(corpusClip("h264-aac.ts"), folder.path() / "clip.ts");
    std::filesystem::copy_file(corpusClip("film.srt"), folder.path() / "clip.en.srt");
    std::ofstream(folder.path() / "clip.fr.srt", std::ios::binary)
        << "1\r\n00:00:01,000 --> 00:00:02,000\r\nCaf\xe9 cr\xe8me\r\n\r\n";
    std::ofstream(folder.path() / "clip.de.srt", std::ios::binary) << std::string(300, '\x01');
    const std::shared_ptr<HlsStream> stream = openStream((folder.path() / "clip.ts").string(), 2);
    ASSERT_TRUE(stream);
    const FetchedStream fetched = fetchAll(*stream);
    ASSERT_TRUE(fetched.missing.empty());
    const std::string& master = fetched.files.at("master.m3u8");
    EXPECT_TRUE(contains(master, "LANGUAGE=\"de\",NAME=\"German\"")) << master;
    EXPECT_TRUE(contains(master, "LANGUAGE=\"en\",NAME=\"English\"")) << master;
    EXPECT_TRUE(contains(master, "LANGUAGE=\"fr\",NAME=\"French\"")) << master;

    const std::string german = fetched.files.at("subtitles0-0.vtt");
    const std::string english = fetched.files.at("subtitles1-0.vtt");
    const std::string french = fetched.files.at("subtitles2-0.vtt");
    EXPECT_EQ(german, timestampMap) << "a file that holds no subtitles gives no cues";
    EXPECT_TRUE(contains(english, "00:00:00.500 --> 00:00:01.500\nFirst line\n")) << english;
    EXPECT_TRUE(contains(french, "00:00:01.000 --> 00:00:02.000\nCafé crème\n")) << french;

    // The item's start is where the media segments start too.
    TemporaryFolder served;
    writeFiles(fetched, served.path());
    const auto packets = ffprobeEntries((served.path() / "main-0.ts").string(), "packet=pts_time");
    ASSERT_FALSE(packets.empty());
    double first = 1e9;
    for (const auto& packet : packets) {
        if (packet.count("pts_time") && packet.at("pts_time") != "N/A") {
            first = std::min(first, std::stod(packet.at("pts_time")));
        }
    }
    EXPECT_NEAR(first, 10.0, 0.05);
}

} // namespace
