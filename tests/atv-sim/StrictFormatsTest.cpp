// The simulated Apple TV with --strict-formats: HLS made by ffmpeg's own muxer plays segment by
// segment and goes on from the segment of a seek; streams an Apple TV refuses, and playlists
// that are hostile, end the play with the reason.
#include "AtvSimProcess.h"
#include "ClientRequests.h"
#include "MediaFileServer.h"
#include "SimClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

struct Command
{
    int status = -1;
    std::string output;
};

Command run(const std::string& command)
{
    Command result;
    if (std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            result.output.append(buffer, got);
        int status = ::pclose(pipe);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return result;
}

bool hasEncoder(const std::string& encoder)
{
    return run("ffmpeg -hide_banner -encoders").output.find(" " + encoder + " ") != std::string::npos;
}

std::vector<std::string> fields(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> result;
    for (std::string field; in >> field;)
        result.push_back(field);
    return result;
}

// An HLS stream made by ffmpeg: "/master.m3u8", "/media.m3u8" and the segments, by path.
// `codecs` are ffmpeg's arguments for the streams.
std::map<std::string, std::string> ffmpegHls(const std::string& codecs, const std::string& segmentType,
                                             int seconds, int segmentSeconds)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "atv-sim-strict-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        ADD_FAILURE() << "cannot make a temporary folder";
        return {};
    }
    const std::filesystem::path folder = pattern;
    std::string duration = std::to_string(seconds);
    Command made =
        run("cd '" + folder.string() +
            "' && ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=24:duration=" + duration +
            " -f lavfi -i sine=sample_rate=48000:duration=" + duration + " " + codecs +
            " -g 12 -f hls -hls_time " + std::to_string(segmentSeconds) +
            " -hls_playlist_type vod -hls_segment_type " + segmentType +
            " -master_pl_name master.m3u8 media.m3u8");
    std::map<std::string, std::string> bodies;
    if (made.status == 0) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            std::ifstream file(entry.path(), std::ios::binary);
            std::ostringstream content;
            content << file.rdbuf();
            bodies["/" + entry.path().filename().string()] = content.str();
        }
    } else {
        ADD_FAILURE() << "ffmpeg cannot make the stream: " << made.output;
    }
    std::filesystem::remove_all(folder);
    return bodies;
}

class StrictSim : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(sim.start({"--strict-formats", "--speed", "50"})) << sim.error(); }

    // Plays `url`; the line that ends the wait: PLAY-ERROR, or READ-THROUGH when it plays.
    std::string playToTheEnd(const std::string& url)
    {
        SimClient client(sim.port());
        EXPECT_EQ(client.exchange(requests::play(url)).status, 200);
        return lineFrom(0, {"PLAY-ERROR " + url, "READ-THROUGH " + url}).value_or("nothing came");
    }

    // The first line from index `from` on that starts with one of `prefixes`, waited for.
    std::optional<std::string> lineFrom(std::size_t from, const std::vector<std::string>& prefixes,
                                        std::size_t* index = nullptr)
    {
        for (auto deadline = std::chrono::steady_clock::now() + 30s;
             std::chrono::steady_clock::now() < deadline;) {
            for (std::size_t i = from; i < sim.lines().size(); ++i) {
                for (const std::string& prefix : prefixes) {
                    if (sim.lines()[i].starts_with(prefix + " ")) {
                        if (index)
                            *index = i;
                        return sim.lines()[i];
                    }
                }
            }
            from = sim.lines().size();
            if (!sim.waitForLine("", 1s) && !sim.running())
                return std::nullopt;
        }
        return std::nullopt;
    }

    AtvSimProcess sim;
};

TEST_F(StrictSim, PlaysHlsSegmentBySegmentAndGoesOnFromTheSegmentOfASeek)
{
    MediaFileServer server(ffmpegHls("-c:v libx264 -preset ultrafast -c:a aac", "fmp4", 14, 4));
    const std::string url = server.url("/master.m3u8");
    SimClient client(sim.port());
    ASSERT_EQ(client.exchange(requests::play(url)).status, 200);
    std::size_t end = 0;
    ASSERT_EQ(lineFrom(0, {"READ-THROUGH " + url, "PLAY-ERROR " + url}, &end), "READ-THROUGH " + url + " 4");
    std::vector<std::string> segments;
    for (std::size_t i = 0; i < end; ++i) {
        if (sim.lines()[i].starts_with("SEGMENT "))
            segments.push_back(sim.lines()[i]);
    }
    ASSERT_EQ(segments.size(), 4u);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        std::vector<std::string> span = fields(segments[i]);
        EXPECT_EQ(span[1], server.url("/media" + std::to_string(i) + ".m4s"));
        EXPECT_EQ(std::stoul(span[2]), i) << "in order";
        EXPECT_NEAR(std::stod(span[3]), 4.0 * static_cast<double>(i), 0.1);
    }
    EXPECT_NE(std::find_if(server.requestHeads().begin(), server.requestHeads().end(),
                           [](const std::string& head) { return head.starts_with("GET /init.mp4 "); }),
              server.requestHeads().end());

    ASSERT_EQ(client.exchange(requests::seek(9)).status, 200);
    std::size_t seeked = 0;
    ASSERT_EQ(lineFrom(end, {"SEEKED " + url}, &seeked), "SEEKED " + url + " 9.000000");
    const auto next = lineFrom(seeked, {"SEGMENT"});
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(fields(*next)[1], server.url("/media2.m4s")) << "8 s to 12 s holds 9 s";
    EXPECT_EQ(lineFrom(seeked, {"READ-THROUGH " + url}), "READ-THROUGH " + url + " 2");
}

struct Refused
{
    const char* name;
    const char* encoder;
    const char* codecs;
    const char* segmentType;
    const char* played; // the playlist played; "master": ffmpeg's master
    const char* reason; // a part of the refusal
};

class StrictSimRefuses : public StrictSim, public testing::WithParamInterface<Refused>
{};

TEST_P(StrictSimRefuses, WhatAnAppleTvRefusesInHls)
{
    const Refused& refused = GetParam();
    if (!hasEncoder(refused.encoder))
        GTEST_SKIP() << "this ffmpeg has no " << refused.encoder << " encoder";
    std::map<std::string, std::string> bodies = ffmpegHls(refused.codecs, refused.segmentType, 4, 2);
    // A master playlist whose CODECS leaves out the audio the segments carry.
    bodies["/video-only.m3u8"] =
        "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=500000,CODECS=\"avc1.64000d\"\nmedia.m3u8\n";
    MediaFileServer server(bodies);
    const std::string url = server.url("/" + std::string(refused.played));
    const std::string ending = playToTheEnd(url);
    EXPECT_TRUE(ending.starts_with("PLAY-ERROR " + url + " refused: ")) << ending;
    EXPECT_NE(ending.find(refused.reason), std::string::npos) << ending;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, StrictSimRefuses,
    testing::Values(Refused{"HevcInTs", "libx265",
                            "-c:v libx265 -preset ultrafast -x265-params log-level=none -c:a aac", "mpegts",
                            "master.m3u8", "HEVC in MPEG-TS"},
                    Refused{"HevcTaggedHev1", "libx265",
                            "-c:v libx265 -preset ultrafast -x265-params log-level=none -tag:v hev1 -c:a aac",
                            "fmp4", "master.m3u8", "hev1"},
                    Refused{"HevcWithoutMaster", "libx265",
                            "-c:v libx265 -preset ultrafast -x265-params log-level=none -tag:v hvc1 -c:a aac",
                            "fmp4", "media.m3u8", "without a master playlist"},
                    Refused{"AudioNotDeclared", "libx264", "-c:v libx264 -preset ultrafast -c:a aac", "fmp4",
                            "video-only.m3u8", "which CODECS \"avc1.64000d\" does not declare"},
                    Refused{"Opus", "libopus", "-c:v libx264 -preset ultrafast -c:a libopus", "fmp4",
                            "master.m3u8", "audio in opus"},
                    Refused{"Vp9", "libvpx-vp9", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a aac",
                            "fmp4", "master.m3u8", "video in vp9"}),
    [](const testing::TestParamInfo<Refused>& param) { return std::string(param.param.name); });

TEST_F(StrictSim, HostilePlaylistsAreRefusedWithinTheirBounds)
{
    std::string segments;
    for (int i = 0; i <= 10000; ++i)
        segments += "#EXTINF:1,\ns.ts\n";
    std::string comments;
    for (int i = 0; i < 70000; ++i)
        comments += "#\n";
    const std::string head = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {head + std::string(1 << 20, '#') + "\n#EXT-X-ENDLIST\n", "larger than 1048576 bytes"},
        {head + std::string(8 << 20, '#') + "\n#EXT-X-ENDLIST\n", "larger than 1048576 bytes"},
        {head + segments + "#EXT-X-ENDLIST\n", "more than 10000 segments"},
        {"#EXTM3U\n" + comments, "more than 65536 lines"},
        {head + "#EXTINF:1,\ns.ts\n", "without #EXT-X-ENDLIST"},
        {head + "#EXTINF:9.5,\ns.ts\n#EXT-X-ENDLIST\n", "longer than the target duration"},
        {head + "#EXTINF:1,\na segment.ts\n#EXT-X-ENDLIST\n", "spaces or control characters"},
        {head + "#EXTINF:nan,\ns.ts\n#EXT-X-ENDLIST\n", "is not a duration"},
        {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n", "without a variant"},
        {"#EXTM3U\n#EXT-X-STREAM-INF:CODECS=\"avc1.64000d,mp4a.40.2\"\nm.m3u8\n", "without BANDWIDTH"},
        {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"hev1.1.6.L93.B0\"\nm.m3u8\n", "hev1"},
    };
    std::map<std::string, std::string> bodies;
    for (std::size_t i = 0; i < cases.size(); ++i)
        bodies["/" + std::to_string(i) + ".m3u8"] = cases[i].first;
    MediaFileServer server(bodies);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string url = server.url("/" + std::to_string(i) + ".m3u8");
        const std::string ending = playToTheEnd(url);
        EXPECT_TRUE(ending.starts_with("PLAY-ERROR " + url + " refused: ")) << ending;
        EXPECT_NE(ending.find(cases[i].second), std::string::npos) << "case " << i << ": " << ending;
    }
}

} // namespace
