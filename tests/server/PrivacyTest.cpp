// The media server serves the Apple TV and no one else, as far as HTTP lets it: a per-run
// token leads every URL path, only the Apple TV's addresses are served, and it listens on
// one address, on a port the user may fix.
#include "LogCapture.h"
#include "RawHttpConnection.h"
#include "ServerTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

class PrivacyTest : public ServerTest
{
protected:
    void SetUp() override { captureLog(); }

    // Log lines written since `from` that contain `text`.
    static std::vector<std::string> linesWith(std::size_t from, const std::string& text)
    {
        const std::vector<std::string> lines = loggedLines();
        std::vector<std::string> found;
        std::copy_if(lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end(),
                     std::back_inserter(found),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
        return found;
    }
};

int statusOf(std::uint16_t port, const std::string& request, const std::string& from = "")
{
    RawHttpConnection connection(port, "127.0.0.1", 0, from);
    if (!connection.send(request)) {
        return 0;
    }
    const auto response = connection.readResponse();
    return response ? response->status : 0;
}

TEST_F(PrivacyTest, EveryUrlPathStartsWithTheToken)
{
    startServer();
    const std::string token = published->token();
    std::string wrong = token;
    wrong.back() = wrong.back() == 'A' ? 'B' : 'A';
    const std::pair<std::string, int> cases[] = {
        {"/" + token + "/Music/a%20b.mp3", 200},
        {target("/Music/a b.mp3"), 200},
        {"/Music/a%20b.mp3", 404},
        {"/" + wrong + "/Music/a%20b.mp3", 404},
        {"/" + token + "x/Music/a%20b.mp3", 404},
        {"/" + token.substr(1) + "/Music/a%20b.mp3", 404},
        {"/" + token + "/" + token + "/Music/a%20b.mp3", 404},
        {"/Music/a%20b.mp3?token=" + token, 404},
        {"/" + token, 404},
        {"/" + token + "/", 404},
        {"//" + token + "/Music/a%20b.mp3", 404},
    };
    for (const auto& [requestTarget, status] : cases) {
        EXPECT_EQ(statusOf(server->port(), get(requestTarget)), status) << requestTarget;
    }
}

TEST_F(PrivacyTest, OnlyTheAppleTvsAddressesAreServed)
{
    startServer();
    const std::string request = get(target("/Music/a b.mp3"));
    const std::size_t before = loggedLines().size();
    EXPECT_EQ(statusOf(server->port(), request, "127.0.0.2"), 404);
    EXPECT_EQ(linesWith(before, "127.0.0.2").size(), 1U) << "the refusal is logged, naming the host";

    server->setAppleTvAddresses({"::ffff:127.0.0.2", "[::1]", "fe80::1%lo"});
    EXPECT_EQ(statusOf(server->port(), request, "127.0.0.2"), 200) << "an IPv4-mapped address counts as IPv4";
    EXPECT_EQ(statusOf(server->port(), request, "127.0.0.1"), 404) << "the addresses given before are gone";

    const std::size_t beforeBadAddress = loggedLines().size();
    server->setAppleTvAddresses({"living-room.local", "127.0.0.3"});
    EXPECT_EQ(linesWith(beforeBadAddress, "living-room.local").size(), 1U);
    EXPECT_EQ(statusOf(server->port(), request, "127.0.0.3"), 200);
}

TEST_F(PrivacyTest, LogLinesStayShortWhateverARequestHolds)
{
    startServer();
    const std::size_t before = loggedLines().size();
    std::string junk;
    for (int i = 0; i < 8000; ++i) {
        junk.push_back(static_cast<char>(0x80 + i % 0x80));
    }
    const std::string requests[] = {
        get("/" + junk),
        get(target("/Music/") + junk),
        "GET /" + junk + " HTTP/1.1 x\r\n\r\n",
        "NOT-A-METHOD-" + std::string(8000, 'M') + " / HTTP/1.1\r\n\r\n",
        get("/" + std::string(8190, 'a')),
    };
    for (const std::string& request : requests) {
        statusOf(server->port(), request);
        statusOf(server->port(), request, "127.0.0.2");
    }
    const std::vector<std::string> lines = loggedLines();
    ASSERT_GT(lines.size(), before + 8) << "the requests were logged";
    for (std::size_t i = before; i < lines.size(); ++i) {
        EXPECT_LT(lines[i].size(), 600U) << lines[i].substr(0, 100);
    }
}

// A TCP port that was free a moment ago.
std::uint16_t freePort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(probe);
    return ntohs(address.sin_port);
}

TEST_F(PrivacyTest, ListensOnTheGivenAddressOnly)
{
    published->replace(home.home(), {songPath});
    struct Case
    {
        std::string listenAddress;
        std::vector<std::string> reached;
        std::vector<std::string> notReached;
    };
    const Case cases[] = {
        {"127.0.0.1", {"127.0.0.1"}, {"127.0.0.2", "::1"}},
        {"::ffff:127.0.0.2", {"127.0.0.2"}, {"127.0.0.1"}},
        {"::1", {"::1"}, {"127.0.0.1"}},
        {"[::1]", {"::1"}, {"127.0.0.1"}},
        {"::", {"127.0.0.1", "127.0.0.2", "::1"}, {}},
    };
    for (const Case& c : cases) {
        MediaServerOptions listening;
        listening.listenAddress = c.listenAddress;
        MediaServer local(published, listening);
        local.setAppleTvAddresses({"127.0.0.1", "127.0.0.2", "::1"});
        ASSERT_EQ(local.start(), std::nullopt) << c.listenAddress;
        for (const std::string& address : c.reached) {
            RawHttpConnection connection(local.port(), address);
            if (!connection.isConnected() && address == "::1") {
                continue; // no IPv6 loopback on this machine
            }
            ASSERT_TRUE(connection.isConnected()) << c.listenAddress << " from " << address;
            ASSERT_TRUE(connection.send(get(target("/Music/a b.mp3"))));
            const auto response = connection.readResponse();
            ASSERT_TRUE(response) << c.listenAddress << " from " << address;
            EXPECT_EQ(response->body, song) << c.listenAddress << " from " << address;
        }
        for (const std::string& address : c.notReached) {
            EXPECT_FALSE(RawHttpConnection(local.port(), address).isConnected())
                << c.listenAddress << " from " << address;
        }
    }
    for (const std::string bad : {"", "localhost", "127.0.0.256", "192.0.2.1"}) {
        MediaServerOptions listening;
        listening.listenAddress = bad;
        MediaServer unreachable(published, listening);
        const std::optional<std::string> error = unreachable.start();
        ASSERT_TRUE(error) << "\"" << bad << "\"";
        EXPECT_NE(error->find("cannot listen on"), std::string::npos) << *error;
        EXPECT_EQ(unreachable.port(), 0);
    }
}

TEST_F(PrivacyTest, AFixedPortIsKeptAcrossServersAndGivenUpWhenTaken)
{
    options.port = freePort();
    startServer();
    EXPECT_EQ(server->port(), options.port);

    // A transfer in progress when the server is replaced, as at every new control connection.
    publishBigFile("/Movies/big.mp4", 64 << 20);
    RawHttpConnection transfer(server->port(), "127.0.0.1", 4096);
    ASSERT_TRUE(transfer.send(get(target("/Movies/big.mp4"))));
    ASSERT_FALSE(transfer.readSome(1000).empty());
    server.reset();
    server = std::make_unique<MediaServer>(published, options);
    server->setAppleTvAddresses({"127.0.0.1"});
    ASSERT_EQ(server->start(), std::nullopt);
    EXPECT_EQ(server->port(), options.port) << "the replacing server gets the port at once";
    EXPECT_EQ(statusOf(server->port(), get(target("/Music/a b.mp3"))), 200);

    const std::size_t before = loggedLines().size();
    MediaServer second(published, options);
    ASSERT_EQ(second.start(), std::nullopt);
    EXPECT_NE(second.port(), 0);
    EXPECT_NE(second.port(), options.port) << "a port that is taken gives way to one the system picks";
    EXPECT_EQ(linesWith(before, "port " + std::to_string(options.port) + " on").size(), 1U);
}

} // namespace
