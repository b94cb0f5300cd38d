// What a hostile host or a hostile file system can do to the media server: hold its
// connections, starve the Apple TV, swap a published file for something else, block its
// threads; and the answers to over-long heads and HTTP/1.0 keep-alive.
#include "Commands.h"
#include "RawHttpConnection.h"
#include "ServerTest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

class HardeningTest : public ServerTest
{};

TEST_F(HardeningTest, AReaderThatTakesNothingIsResetAfterTheProgressTimeout)
{
    options.progressTimeout = 300ms;
    startServer();
    publishBigFile("/Movies/big.mp4", 64 << 20);
    RawHttpConnection stalled(server->port(), "127.0.0.1", 4096);
    ASSERT_TRUE(stalled.send(get(target("/Movies/big.mp4"))));
    EXPECT_TRUE(stalled.isResetWithin(10s)) << "a transfer that makes no progress ends";

    RawHttpConnection stalledRange(server->port(), "127.0.0.1", 4096);
    ASSERT_TRUE(stalledRange.send(get(target("/Movies/big.mp4"), "Range: bytes=100-,0-9\r\n")));
    EXPECT_TRUE(stalledRange.isResetWithin(10s)) << "a multipart transfer too";

    const auto other = fetchOnce(server->port(), get(target("/Music/a b.mp3")));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->body, song);
}

TEST_F(HardeningTest, AReaderThatKeepsTakingIsServedHoweverLongItTakes)
{
    ASSERT_TRUE(haveProgram("curl")) << "curl is not installed (scripts/install-deps installs it)";
    // Three times as long in all as the progress timeout, but never without progress: curl
    // pauses only as long as the socket buffers take to drain at its rate (10 MB in 0.3 s).
    options.progressTimeout = 1s;
    startServer();
    constexpr std::uint64_t size = 96 << 20;
    publishBigFile("/Movies/big.mp4", size);
    const CommandOutput slow =
        run("curl -s --fail --limit-rate 32M -o - 'http://127.0.0.1:" + std::to_string(server->port()) +
            target("/Movies/big.mp4") + "'");
    EXPECT_EQ(slow.status, 0);
    EXPECT_EQ(slow.size, size);
}

TEST_F(HardeningTest, OtherHostsHoldAFewConnectionsEachAndTheAppleTvAlwaysGetsIn)
{
    startServer();
    std::vector<std::unique_ptr<RawHttpConnection>> held;
    auto hold = [&](const std::string& from) {
        held.push_back(std::make_unique<RawHttpConnection>(server->port(), "127.0.0.1", 0, from));
        return held.back()->isConnected();
    };
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(hold("127.0.0.2"));
    }
    RawHttpConnection fifthFromOneHost(server->port(), "127.0.0.1", 0, "127.0.0.2");
    EXPECT_TRUE(fifthFromOneHost.closesWithoutData()) << "a fifth connection from one host is closed at once";

    // Sixteen hosts with four each fill the 64 places of hosts other than the Apple TV.
    for (int host = 3; host < 18; ++host) {
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(hold("127.0.0." + std::to_string(host)));
        }
    }
    RawHttpConnection sixtyFifth(server->port(), "127.0.0.1", 0, "127.0.0.18");
    EXPECT_TRUE(sixtyFifth.closesWithoutData()) << "beyond 64 connections of other hosts";

    std::vector<std::unique_ptr<RawHttpConnection>> appleTv;
    for (int i = 0; i < 8; ++i) {
        appleTv.push_back(std::make_unique<RawHttpConnection>(server->port()));
        ASSERT_TRUE(appleTv.back()->send(get(target("/Music/a b.mp3"))));
    }
    for (auto& connection : appleTv) {
        const auto response = connection->readResponse();
        ASSERT_TRUE(response) << "the Apple TV is served while other hosts hold their 64 connections";
        EXPECT_EQ(response->body, song);
    }

    // The held connections are open and answered (404: they are not the Apple TV).
    ASSERT_TRUE(held.front()->send(get(target("/Music/a b.mp3"))));
    const auto answer = held.front()->readResponse();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404);
}

// Releases readers that an open(2) of the FIFO would leave waiting for a writer.
void releaseFifo(const std::string& path)
{
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) {
        ::close(writer);
    }
}

TEST_F(HardeningTest, AFileSwappedForALinkAFifoOrAnotherFileIsNotServed)
{
    startServer();
    const std::string secret = home.write(home.home() + "/.ssh/id_rsa", "secret key");
    const std::string music = home.home() + "/Music/";
    const std::vector<std::string> names = {"link.mp3", "fifo.mp3", "renamed.mp3", "rewritten.mp3"};
    std::vector<std::string> paths = {songPath};
    for (const std::string& name : names) {
        paths.push_back(home.write(music + name, "published " + name));
    }
    // A playlist path that goes through a link when published is served from its target.
    const std::string real = home.write(home.outside() + "/real.mp3", "real");
    std::filesystem::create_symlink(real, music + "through-link.mp3");
    paths.push_back(music + "through-link.mp3");
    published->replace(home.home(), paths);

    std::filesystem::remove(music + "link.mp3");
    std::filesystem::create_symlink(secret, music + "link.mp3");
    std::filesystem::remove(music + "fifo.mp3");
    ASSERT_EQ(::mkfifo((music + "fifo.mp3").c_str(), 0600), 0);
    std::filesystem::rename(home.write(music + "other.mp3", "another file"), music + "renamed.mp3");
    std::filesystem::remove(music + "rewritten.mp3");
    home.write(music + "rewritten.mp3", "a new file under the old name");
    std::filesystem::remove(music + "through-link.mp3");
    std::filesystem::create_symlink(secret, music + "through-link.mp3");

    for (const std::string& name : names) {
        RawHttpConnection connection(server->port());
        ASSERT_TRUE(connection.send(get(target("/Music/" + name))));
        const auto response = connection.readResponse();
        EXPECT_TRUE(response && response->status == 404) << name;
    }
    const auto throughLink = fetchOnce(server->port(), get(target("/Music/through-link.mp3")));
    ASSERT_TRUE(throughLink);
    EXPECT_EQ(throughLink->body, "real") << "served from what the link named when it was published";
    const auto untouched = fetchOnce(server->port(), get(target("/Music/a b.mp3")));
    ASSERT_TRUE(untouched);
    EXPECT_EQ(untouched->body, song);

    // A folder on the way swapped for a link to a look-alike.
    home.write(home.outside() + "/Music/a b.mp3", "look-alike");
    std::filesystem::rename(music, home.home() + "/Music.old");
    std::filesystem::create_symlink(home.outside() + "/Music", home.home() + "/Music");
    const auto lookAlike = fetchOnce(server->port(), get(target("/Music/a b.mp3")));
    ASSERT_TRUE(lookAlike);
    EXPECT_EQ(lookAlike->status, 404);
    releaseFifo(home.home() + "/Music.old/fifo.mp3");
}

TEST_F(HardeningTest, AFifoInPlaceOfAFileBlocksNeitherTheServerNorItsDestruction)
{
    startServer();
    const std::string fifo = home.home() + "/Music/a b.mp3";
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::unique_ptr<RawHttpConnection>> requests;
    for (int i = 0; i < 4; ++i) {
        requests.push_back(std::make_unique<RawHttpConnection>(server->port()));
        ASSERT_TRUE(requests.back()->send(get(target("/Music/a b.mp3"))));
    }
    for (auto& request : requests) {
        const auto response = request->readResponse();
        EXPECT_TRUE(response && response->status == 404) << "the FIFO is not waited for";
    }
    auto destroyed = std::async(std::launch::async, [this] { server.reset(); });
    const bool returned = destroyed.wait_for(2s) == std::future_status::ready;
    releaseFifo(fifo);
    EXPECT_TRUE(returned) << "destroying the server waits for no thread";
}

TEST_F(HardeningTest, DestroyingTheServerReturnsAtOnceWhileAProviderBlocks)
{
    startServer();
    struct Gate
    {
        std::promise<void> entered;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
    };
    auto gate = std::make_shared<Gate>();
    published->publishGenerated("/slow", [gate](const std::string&) -> std::optional<GeneratedBody> {
        gate->entered.set_value();
        gate->released.wait();
        return GeneratedBody{"text/plain", std::make_shared<const std::string>("late")};
    });
    RawHttpConnection waiting(server->port());
    ASSERT_TRUE(waiting.send(get(target("/slow/x"))));
    ASSERT_EQ(gate->entered.get_future().wait_for(10s), std::future_status::ready);

    auto destroyed = std::async(std::launch::async, [this] { server.reset(); });
    const bool returned = destroyed.wait_for(2s) == std::future_status::ready;
    EXPECT_TRUE(returned) << "destroying the server waits for no provider";
    EXPECT_TRUE(waiting.closesWithoutData()) << "its connections are closed";
    gate->release.set_value();
    destroyed.wait();
}

TEST_F(HardeningTest, OverLongHeadsGet431)
{
    startServer();
    std::string manyLines;
    for (int i = 0; i < 100; ++i) { // with Host: 101 header lines
        manyLines += "X-Line-" + std::to_string(i) + ": " + std::to_string(i) + "\r\n";
    }
    const std::string requests[] = {
        get("/" + std::string(8190, 'a')),
        get(target("/Music/a b.mp3"), "X: " + std::string(8190, 'a') + "\r\n"),
        get(target("/Music/a b.mp3"), manyLines),
    };
    for (const std::string& request : requests) {
        const std::string context =
            request.substr(0, 40) + "... (" + std::to_string(request.size()) + " bytes)";
        RawHttpConnection connection(server->port());
        ASSERT_TRUE(connection.send(request)) << context;
        const auto response = connection.readResponse();
        ASSERT_TRUE(response) << context;
        EXPECT_EQ(response->statusLine, "HTTP/1.1 431 Request Header Fields Too Large") << context;
        EXPECT_EQ(response->header("Content-Length"), "0") << context;
        EXPECT_EQ(response->header("Connection"), "close") << context;
        EXPECT_EQ(response->header("Accept-Ranges"), "bytes") << context;
        EXPECT_TRUE(response->header("Date")) << context;
        EXPECT_TRUE(connection.closesWithoutData()) << context;
    }
}

TEST_F(HardeningTest, AnHttp10ConnectionKeptAliveIsToldSo)
{
    startServer();
    struct Case
    {
        std::string request;
        int status;
        std::optional<std::string> connection; // nothing: no Connection header
        bool staysOpen;
    };
    const std::string songTarget = target("/Music/a b.mp3");
    const Case cases[] = {
        {"GET " + songTarget + " HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 200, "keep-alive", true},
        {"GET " + songTarget + " HTTP/1.0\r\nConnection: Keep-Alive\r\nRange: bytes=0-9\r\n\r\n", 206,
         "keep-alive", true},
        {"GET /nothing HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 404, "keep-alive", true},
        {"GET " + songTarget + " HTTP/1.0\r\n\r\n", 200, std::nullopt, false},
        {"GET " + songTarget + " HTTP/1.1\r\n\r\n", 200, std::nullopt, true},
        {"GET /nothing HTTP/1.1\r\n\r\n", 404, std::nullopt, true},
    };
    for (const Case& c : cases) {
        const std::string context = c.request.substr(0, c.request.find("\r\n\r\n"));
        RawHttpConnection connection(server->port());
        ASSERT_TRUE(connection.send(c.request)) << context;
        const auto response = connection.readResponse();
        ASSERT_TRUE(response) << context;
        EXPECT_EQ(response->status, c.status) << context;
        EXPECT_EQ(response->header("Connection"), c.connection) << context;
        EXPECT_FALSE(response->header("Keep-Alive")) << context;
        if (c.staysOpen) {
            ASSERT_TRUE(
                connection.send("HEAD " + songTarget + " HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
            const auto next = connection.readResponse(true);
            ASSERT_TRUE(next) << context << ": the connection should take another request";
            EXPECT_EQ(next->header("Connection"), "keep-alive") << context;
        } else {
            EXPECT_TRUE(connection.closesWithoutData()) << context;
        }
    }
}

} // namespace
