// Resources that a provider makes on request (a stream converted on the fly): served below a
// published prefix like files, ranges and HEAD included, without holding up other connections.
#include "Commands.h"
#include "RawHttpConnection.h"
#include "ServerTest.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

namespace {

using namespace std::chrono_literals;

std::optional<GeneratedBody> body(const std::string& contentType, std::string bytes)
{
    return GeneratedBody{contentType, std::make_shared<const std::string>(std::move(bytes))};
}

class GeneratedResourcesTest : public ServerTest
{};

TEST_F(GeneratedResourcesTest, AreServedLikeFilesWithRangesAndHead)
{
    const std::string segment = patternBytes(1000);
    std::mutex mutex;
    std::vector<std::string> asked;
    published->publishGenerated("/hls/1", [&](const std::string& rest) -> std::optional<GeneratedBody> {
        {
            std::lock_guard lock(mutex);
            asked.push_back(rest);
        }
        if (rest == "index.m3u8") {
            return body("application/vnd.apple.mpegurl", "#EXTM3U\n");
        }
        if (rest == "seg 0.ts") {
            return body("video/mp2t", segment);
        }
        if (rest == "empty") {
            return GeneratedBody{"text/plain", nullptr};
        }
        if (rest == "injected") {
            return body("text/plain\r\nX-Injected: 1", "x");
        }
        if (rest == "throws") {
            throw std::runtime_error("conversion failed");
        }
        return std::nullopt;
    });
    published->publishGenerated("/hls/1/sub",
                                [](const std::string& rest) { return body("text/plain", rest); });
    startServer();

    struct Case
    {
        std::string request;
        int status;
        std::string body;
        std::vector<std::pair<std::string, std::optional<std::string>>> headers; // nothing: absent
    };
    const Case cases[] = {
        {get(target("/hls/1/index.m3u8")),
         200,
         "#EXTM3U\n",
         {{"Content-Type", "application/vnd.apple.mpegurl"}, {"Content-Length", "8"}}},
        {get(target("/hls/1/seg 0.ts"), "Range: bytes=100-199\r\n"),
         206,
         segment.substr(100, 100),
         {{"Content-Type", "video/mp2t"}, {"Content-Range", "bytes 100-199/1000"}}},
        {get(target("/hls/1/seg 0.ts"), "Range: bytes=-10\r\n"), 206, segment.substr(990), {}},
        {get(target("/hls/1/seg 0.ts"), "Range: bytes=1000-\r\n"), 200, segment, {{"Content-Range", {}}}},
        {"HEAD " + target("/hls/1/seg 0.ts") + " HTTP/1.1\r\nRange: bytes=0-9\r\n\r\n",
         206,
         "",
         {{"Content-Length", "10"}, {"Content-Type", "video/mp2t"}}},
        {get(target("/hls/1/empty")), 200, "", {{"Content-Length", "0"}}},
        {get(target("/hls/1/injected")), 200, "x", {{"Content-Type", {}}, {"X-Injected", {}}}},
        {get(target("/hls/1/sub/deeper/x")), 200, "deeper/x", {}},
        {get(target("/hls/1/missing.ts")), 404, "", {}},
        {get(target("/hls/1/throws")), 404, "", {}},
        {get(target("/hls/10/index.m3u8")), 404, "", {}},
        {get(target("/hls/index.m3u8")), 404, "", {}},
        {get("/hls/1/index.m3u8"), 404, "", {}},
    };
    for (const Case& c : cases) {
        const std::string context = c.request.substr(0, c.request.find("\r\n"));
        RawHttpConnection connection(server->port());
        ASSERT_TRUE(connection.send(c.request)) << context;
        const auto response = connection.readResponse(c.request.starts_with("HEAD"));
        ASSERT_TRUE(response) << context;
        EXPECT_EQ(response->status, c.status) << context;
        EXPECT_EQ(response->body, c.body) << context;
        for (const auto& [name, value] : c.headers) {
            EXPECT_EQ(response->header(name), value) << context << ": " << name;
        }
        // The connection goes on after a generated body as after a file.
        ASSERT_TRUE(connection.send(get(target("/Music/a b.mp3"))));
        const auto next = connection.readResponse();
        ASSERT_TRUE(next) << context;
        EXPECT_EQ(next->body, song) << context;
    }
    EXPECT_NE(std::find(asked.begin(), asked.end(), "seg 0.ts"), asked.end()) << "the rest is decoded";

    const auto multipart =
        fetchOnce(server->port(), get(target("/hls/1/seg 0.ts"), "Range: bytes=0-1,5-6\r\n"));
    ASSERT_TRUE(multipart);
    EXPECT_EQ(multipart->status, 206);
    EXPECT_NE(multipart->body.find("\r\nContent-Type: video/mp2t\r\nContent-Range: bytes 5-6/1000\r\n\r\n" +
                                   segment.substr(5, 2)),
              std::string::npos);

    published->withdrawGenerated("/hls/1");
    EXPECT_EQ(fetchOnce(server->port(), get(target("/hls/1/index.m3u8")))->status, 404);
    EXPECT_EQ(fetchOnce(server->port(), get(target("/hls/1/sub/x")))->status, 200);
}

TEST_F(GeneratedResourcesTest, ASlowProviderHoldsUpNoOtherConnection)
{
    // More slow requests than the server has I/O threads.
    constexpr int slowRequests = 6;
    struct Gate
    {
        std::mutex mutex;
        std::condition_variable changed;
        int entered = 0;
        bool released = false;
    };
    auto gate = std::make_shared<Gate>();
    published->publishGenerated("/slow", [gate](const std::string& rest) -> std::optional<GeneratedBody> {
        std::unique_lock lock(gate->mutex);
        ++gate->entered;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&] { return gate->released; });
        return body("text/plain", "slow " + rest);
    });
    published->publishGenerated("/fast", [](const std::string& rest) { return body("text/plain", rest); });
    startServer();

    std::vector<std::unique_ptr<RawHttpConnection>> slow;
    for (int i = 0; i < slowRequests; ++i) {
        slow.push_back(std::make_unique<RawHttpConnection>(server->port()));
        ASSERT_TRUE(slow.back()->send(get(target("/slow/" + std::to_string(i)))));
    }
    {
        std::unique_lock lock(gate->mutex);
        ASSERT_TRUE(gate->changed.wait_for(lock, 10s, [&] { return gate->entered == slowRequests; }));
    }
    const auto file = fetchOnce(server->port(), get(target("/Music/a b.mp3")));
    ASSERT_TRUE(file) << "a file is served while the provider works";
    EXPECT_EQ(file->body, song);
    const auto fast = fetchOnce(server->port(), get(target("/fast/x")));
    ASSERT_TRUE(fast) << "another provider is asked while the slow one works";
    EXPECT_EQ(fast->body, "x");
    {
        std::lock_guard lock(gate->mutex);
        gate->released = true;
    }
    gate->changed.notify_all();
    for (int i = 0; i < slowRequests; ++i) {
        const auto response = slow[static_cast<std::size_t>(i)]->readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->body, "slow " + std::to_string(i));
    }
}

TEST_F(GeneratedResourcesTest, TheProgressTimeoutCoversGeneratedBodiesAndTheirMaking)
{
    options.progressTimeout = 300ms;
    const auto big = std::make_shared<const std::string>(48 << 20, 'v');
    published->publishGenerated("/big", [big](const std::string&) {
        return std::optional<GeneratedBody>(GeneratedBody{"video/mp2t", big});
    });
    auto released = std::make_shared<std::promise<void>>();
    published->publishGenerated("/never", [future = released->get_future().share()](const std::string&) {
        future.wait();
        return body("text/plain", "too late");
    });
    startServer();

    RawHttpConnection stalled(server->port(), "127.0.0.1", 4096);
    ASSERT_TRUE(stalled.send(get(target("/big/segment.ts"))));
    EXPECT_TRUE(stalled.isResetWithin(10s)) << "a generated body that nobody takes";

    RawHttpConnection waiting(server->port());
    ASSERT_TRUE(waiting.send(get(target("/never/segment.ts"))));
    EXPECT_TRUE(waiting.isResetWithin(10s)) << "a body that takes too long to make";
    released->set_value();

    RawHttpConnection reader(server->port());
    ASSERT_TRUE(reader.send(get(target("/big/segment.ts"))));
    const auto whole = reader.readResponse();
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->body.size(), big->size());
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST_F(GeneratedResourcesTest, FfprobeReadsAnHlsStreamThatAProviderServes)
{
    ASSERT_TRUE(haveProgram("ffmpeg") && haveProgram("ffprobe"))
        << "ffmpeg or ffprobe is not installed (scripts/install-deps installs them)";
    const std::string stream = home.outside() + "/stream";
    std::filesystem::create_directories(stream);
    const CommandOutput made =
        run("ffmpeg -v error -nostdin -f lavfi -i testsrc=duration=4:size=160x120:rate=10 "
            "-f lavfi -i sine=duration=4 -c:v mpeg4 -c:a aac -shortest -f hls "
            "-hls_time 1 -hls_list_size 0 -hls_segment_filename '" +
            stream + "/segment%d.ts' '" + stream + "/index.m3u8' 2>&1");
    ASSERT_EQ(made.status, 0) << made.text;
    published->publishGenerated("/hls/7", [stream](const std::string& rest) -> std::optional<GeneratedBody> {
        const std::filesystem::path file = std::filesystem::path(stream) / rest;
        if (rest.find('/') != std::string::npos || !std::filesystem::is_regular_file(file)) {
            return std::nullopt;
        }
        return body(rest.ends_with(".m3u8") ? "application/vnd.apple.mpegurl" : "video/mp2t", readFile(file));
    });
    startServer();

    const std::string url =
        "http://127.0.0.1:" + std::to_string(server->port()) + target("/hls/7/index.m3u8");
    const CommandOutput probe =
        run("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 '" + url + "' 2>&1");
    ASSERT_EQ(probe.status, 0) << probe.text;
    EXPECT_NEAR(std::stod(probe.text), 4.0, 0.3) << probe.text;
}

} // namespace
