// Current systems after pairing: the encrypted connection, the remote-control session with its
// event connection and feedback, and playback through /play and /playback-info.

#include "AtvSimProcess.h"
#include "ClientCrypto.h"
#include "ClientRequests.h"
#include "HapDriver.h"
#include "MediaFileServer.h"
#include "SecureLink.h"
#include "SimClient.h"
#include "VerifiedConnection.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::vector<std::string> modern(std::vector<std::string> more = {})
{
    std::vector<std::string> args = {"--protocol", "modern", "--pin", "1111"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// A connection that has paired with PIN 1111 and verified.
struct Verified : VerifiedConnection
{
    explicit Verified(AtvSimProcess& sim) : VerifiedConnection(sim.port(), "1111") {}
};

using Plist = std::unique_ptr<void, decltype(&plist_free)>;

Plist parsePlist(const std::string& bytes)
{
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    return Plist(root, plist_free);
}

std::string binaryPlist(plist_t root)
{
    char* bin = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root, &bin, &length);
    std::string out(bin, length);
    plist_to_bin_free(bin);
    plist_free(root);
    return out;
}

std::optional<double> number(const Plist& root, const char* key)
{
    plist_t node = root ? plist_dict_get_item(root.get(), key) : nullptr;
    double real = 0;
    std::uint64_t integer = 0;
    if (node && plist_get_node_type(node) == PLIST_REAL) {
        plist_get_real_val(node, &real);
        return real;
    }
    if (node && plist_get_node_type(node) == PLIST_UINT) {
        plist_get_uint_val(node, &integer);
        return static_cast<double>(integer);
    }
    return std::nullopt;
}

std::optional<bool> boolean(const Plist& root, const char* key)
{
    plist_t node = root ? plist_dict_get_item(root.get(), key) : nullptr;
    if (!node || plist_get_node_type(node) != PLIST_BOOLEAN)
        return std::nullopt;
    std::uint8_t value = 0;
    plist_get_bool_val(node, &value);
    return value != 0;
}

std::string text(const Plist& root, const char* key)
{
    plist_t node = root ? plist_dict_get_item(root.get(), key) : nullptr;
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return {};
    char* value = nullptr;
    plist_get_string_val(node, &value);
    std::string out = value;
    std::free(value);
    return out;
}

std::string setupRequest(int sequence, bool remoteControlOnly = true)
{
    plist_t body = plist_new_dict();
    plist_dict_set_item(body, "isRemoteControlOnly", plist_new_bool(remoteControlOnly));
    plist_dict_set_item(body, "timingProtocol", plist_new_string("None"));
    plist_t device = plist_new_dict();
    plist_dict_set_item(device, "name", plist_new_string("Orvanta"));
    plist_dict_set_item(body, "senderInfo", device);
    std::string bytes = binaryPlist(body);
    return "SETUP rtsp://127.0.0.1/4242 RTSP/1.0\r\nCSeq: " + std::to_string(sequence) +
           "\r\nContent-Type: application/x-apple-binary-plist\r\nContent-Length: " +
           std::to_string(bytes.size()) + "\r\n\r\n" + bytes;
}

std::string rtsp(const std::string& method, int sequence)
{
    return method + " rtsp://127.0.0.1/4242 RTSP/1.0\r\nCSeq: " + std::to_string(sequence) + "\r\n\r\n";
}

std::string playRequest(const std::string& url, std::optional<double> start, const std::string& uuid,
                        const std::string& type = "application/x-apple-binary-plist")
{
    plist_t body = plist_new_dict();
    plist_dict_set_item(body, "Content-Location", plist_new_string(url.c_str()));
    if (start)
        plist_dict_set_item(body, "Start-Position", plist_new_real(*start));
    if (!uuid.empty())
        plist_dict_set_item(body, "uuid", plist_new_string(uuid.c_str()));
    return makeRequest("POST", "/play", {{"Content-Type", type}}, binaryPlist(body));
}

// SETUP and RECORD on a verified connection; the event port, 0 when a step failed.
unsigned short startSession(SecureLink& link)
{
    HttpReply setup = link.exchange(setupRequest(1));
    Plist answer = parsePlist(setup.body);
    if (link.exchange(rtsp("RECORD", 2)).status != 200)
        return 0;
    return static_cast<unsigned short>(number(answer, "eventPort").value_or(0));
}

TEST(AtvSimModernSession, EncryptedRequestsGoInBlocksAndAreRecordedDecrypted)
{
    std::string path = testing::TempDir() + "atv-sim-modern-record-" + std::to_string(::getpid()) + ".jsonl";
    {
        AtvSimProcess sim;
        ASSERT_TRUE(sim.start(modern({"--record", path}))) << sim.error();
        Verified verified(sim);
        ASSERT_TRUE(verified.link);
        SecureLink& link = *verified.link;

        const std::string info = makeRequest("GET", "/playback-info");
        verified.client.send(link.seal(info + requests::stop() + makeRequest("GET", "/nothing")));
        std::optional<HttpReply> first = link.read();
        std::optional<HttpReply> second = link.read();
        std::optional<HttpReply> third = link.read();
        ASSERT_TRUE(first && second && third) << "three requests in one block, three answers";
        EXPECT_EQ(first->header("Content-Type"), "text/x-apple-plist+xml");
        EXPECT_EQ(second->statusLine, "HTTP/1.1 200 OK");
        EXPECT_EQ(third->status, 404);

        verified.client.send(link.seal(requests::seek(2), 5));
        EXPECT_EQ(link.read().value_or(HttpReply()).status, 200) << "one request in blocks of 5 bytes";
        EXPECT_EQ(sim.stop(), 0);
    }
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    std::filesystem::remove(path);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("\"target\":\"/scrub?position=2.000000\""), std::string::npos)
        << lines.back();
    EXPECT_NE(lines.back().find("\"bytes\":\"" + client::toBase64(requests::seek(2)) + "\""),
              std::string::npos)
        << "the request as it was before encryption";
}

TEST(AtvSimModernSession, ABadBlockClosesTheConnectionAtOnce)
{
    AtvSimProcess sim;
    ASSERT_TRUE(sim.start(modern())) << sim.error();
    const std::string request = makeRequest("GET", "/playback-info");
    struct Case
    {
        const char* what;
        std::function<std::string(SecureLink&)> block;
    };
    const Case cases[] = {
        {"a tag that does not match",
         [&](SecureLink& link) {
             std::string block = link.seal(request);
             block.back() = static_cast<char>(block.back() ^ 0x80);
             return block;
         }},
        {"a block sent twice",
         [&](SecureLink& link) {
             std::string block = link.seal(request);
             return block + block;
         }},
        {"a length over 1024", [&](SecureLink& link) { return link.seal(std::string(1025, 'x'), 1025); }},
    };
    int connection = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Verified verified(sim);
        ASSERT_TRUE(verified.link);
        EXPECT_EQ(verified.link->exchange(request).status, 200);
        std::string bad = c.block(*verified.link);
        verified.client.send(bad + verified.link->seal(request));
        EXPECT_TRUE(verified.client.waitForClose(2s));
        std::optional<std::string> line = sim.waitForLine("BAD-BLOCK ", 2s);
        ASSERT_TRUE(line);
        EXPECT_EQ(*line, "BAD-BLOCK " + std::to_string(connection));
        ++connection;
    }
    EXPECT_TRUE(Verified(sim).link) << "the receiver serves on";
}

TEST(AtvSimModernSession, SessionWithItsEventConnectionRecordAndFeedback)
{
    AtvSimProcess sim;
    ASSERT_TRUE(sim.start(modern({"--feedback-limit", "400"}))) << sim.error();
    Verified verified(sim);
    ASSERT_TRUE(verified.link);
    SecureLink& link = *verified.link;

    HttpReply setup = link.exchange(setupRequest(5));
    ASSERT_EQ(setup.statusLine, "RTSP/1.0 200 OK");
    EXPECT_EQ(setup.header("CSeq"), "5");
    EXPECT_EQ(setup.header("Content-Type"), "application/x-apple-binary-plist");
    Plist answer = parsePlist(setup.body);
    auto port = static_cast<unsigned short>(number(answer, "eventPort").value_or(0));
    ASSERT_NE(port, 0);
    EXPECT_EQ(sim.waitForLine("SETUP ", 2s), "SETUP 1 " + std::to_string(port));
    EXPECT_EQ(number(parsePlist(link.exchange(setupRequest(6)).body), "eventPort"), port)
        << "a second SETUP names the same port";

    SimClient eventConnection(port);
    SecureLink events = SecureLink::events(eventConnection, verified.driver.sessionSecret());
    EXPECT_EQ(sim.waitForLine("EVENTS ", 2s), "EVENTS 1");
    std::optional<HttpReply> command = events.read();
    ASSERT_TRUE(command) << "an encrypted request from the receiver";
    EXPECT_EQ(command->statusLine, "POST /command RTSP/1.0");
    EXPECT_EQ(command->header("Content-Type"), "application/x-apple-binary-plist");
    Plist updateInfo = parsePlist(command->body);
    EXPECT_EQ(text(updateInfo, "type"), "updateInfo");
    EXPECT_GT(command->raw.size(), 1024u);
    EXPECT_EQ(events.longestBlock(), 1024u) << "written in blocks of at most 1024 bytes";
    events.send("RTSP/1.0 200 OK\r\nCSeq: " + command->header("CSeq").value_or("") +
                "\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(sim.waitForLine("EVENTS-ANSWERED ", 2s), "EVENTS-ANSWERED 1");

    EXPECT_EQ(link.exchange(rtsp("RECORD", 7)).statusLine, "RTSP/1.0 200 OK");
    EXPECT_EQ(sim.waitForLine("SESSION ", 2s), "SESSION 1");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(link.exchange(makeRequest("POST", "/feedback")).status, 200);
        EXPECT_EQ(sim.waitForLine("FEEDBACK ", 2s), "FEEDBACK 1");
    }
    EXPECT_FALSE(sim.waitForLine("FEEDBACK-STOPPED ", 0ms));
    EXPECT_EQ(sim.waitForLine("FEEDBACK-STOPPED ", 5s), "FEEDBACK-STOPPED 1")
        << "no feedback came within 400 ms";
    EXPECT_FALSE(sim.waitForLine("EVENTS-CLOSED ", 0ms)) << "the answered event connection stays";
}

TEST(AtvSimModernSession, EventConnectionEndsWhenUnansweredRefusedOrGarbled)
{
    AtvSimProcess sim;
    ASSERT_TRUE(sim.start(modern({"--event-reply-limit", "300"}))) << sim.error();
    struct Case
    {
        const char* what;
        std::function<void(SimClient&, SecureLink&, const std::string&)> act;
        std::string reason;
    };
    const Case cases[] = {
        {"no answer", [](SimClient&, SecureLink&, const std::string&) {}, "unanswered"},
        {"an answer of 500",
         [](SimClient&, SecureLink& events, const std::string&) {
             events.send("RTSP/1.0 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
         },
         "refused-500"},
        {"the control connection's keys",
         [](SimClient& connection, SecureLink&, const std::string& secret) {
             SecureLink wrong = SecureLink::control(connection, secret);
             wrong.send("RTSP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
         },
         "bad-block"},
        {"an answer that is no answer",
         [](SimClient&, SecureLink& events, const std::string&) { events.send("hello\r\n\r\n"); },
         "malformed"},
    };
    int connection = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Verified verified(sim);
        ASSERT_TRUE(verified.link);
        HttpReply setup = verified.link->exchange(setupRequest(1));
        auto port = static_cast<unsigned short>(number(parsePlist(setup.body), "eventPort").value_or(0));
        ASSERT_NE(port, 0);
        SimClient eventConnection(port);
        SecureLink events = SecureLink::events(eventConnection, verified.driver.sessionSecret());
        ASSERT_TRUE(events.read());
        c.act(eventConnection, events, verified.driver.sessionSecret());
        std::string id = std::to_string(connection++);
        EXPECT_EQ(sim.waitForLine("EVENTS-CLOSED " + id + " ", 5s), "EVENTS-CLOSED " + id + " " + c.reason);
        EXPECT_TRUE(eventConnection.waitForClose(2s));
        EXPECT_EQ(verified.link->exchange(makeRequest("POST", "/feedback")).status, 200)
            << "the control connection stays";
    }
}

TEST(AtvSimModernSession, SessionRequestsOutOfTurnAreRefused)
{
    AtvSimProcess sim;
    ASSERT_TRUE(sim.start(modern())) << sim.error();
    Verified verified(sim);
    ASSERT_TRUE(verified.link);
    SecureLink& link = *verified.link;
    EXPECT_EQ(link.exchange(rtsp("RECORD", 1)).statusLine, "RTSP/1.0 455 Method Not Valid in This State");
    EXPECT_EQ(link.exchange(setupRequest(2, false)).statusLine, "RTSP/1.0 400 Bad Request");
    EXPECT_EQ(link.exchange(rtsp("SETUP", 3)).status, 400) << "a SETUP without a body";

    HttpReply setup = link.exchange(setupRequest(4));
    auto port = static_cast<unsigned short>(number(parsePlist(setup.body), "eventPort").value_or(0));
    ASSERT_NE(port, 0);
    // Another address of this machine is not the sender's: turned away.
    int stranger = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F000002);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(stranger, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    ASSERT_EQ(::connect(stranger, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    pollfd closed{stranger, POLLIN, 0};
    ASSERT_EQ(::poll(&closed, 1, 2000), 1);
    char byte = 0;
    EXPECT_EQ(::recv(stranger, &byte, 1, 0), 0) << "closed without a word";
    ::close(stranger);
    EXPECT_FALSE(sim.waitForLine("EVENTS ", 0ms));

    SimClient eventConnection(port);
    EXPECT_EQ(sim.waitForLine("EVENTS ", 2s), "EVENTS 1") << "the sender itself is still let in";
}

class AtvSimModernPlayback : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        std::string pattern = testing::TempDir() + "atv-sim-modern-clip-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
        clip_ = directory_ + "/clip.mp3";
        ASSERT_EQ(
            std::system(("ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:duration=3 -ac 1 "
                         "-b:a 64k '" +
                         clip_ + "'")
                            .c_str()),
            0);
    }

    static void TearDownTestSuite() { std::filesystem::remove_all(directory_); }

    static inline std::string directory_;
    static inline std::string clip_;
};

// Polls /playback-info until `done` holds; the last answer, or none past the deadline.
std::optional<Plist> waitForInfo(SecureLink& link, const std::function<bool(const Plist&)>& done)
{
    for (Clock::time_point deadline = Clock::now() + 10s; Clock::now() < deadline;) {
        HttpReply reply = link.exchange(makeRequest("GET", "/playback-info"));
        Plist info = parsePlist(reply.body);
        if (reply.status == 200 && done(info))
            return info;
    }
    return std::nullopt;
}

bool finished(const Plist& info)
{
    return info && plist_dict_get_size(info.get()) == 1 && boolean(info, "readyToPlay") == false;
}

TEST_F(AtvSimModernPlayback, PlayFollowedThroughPlaybackInfo)
{
    MediaFileServer media("/clip.mp3", clip_);
    std::string url = media.url("/clip.mp3");
    AtvSimProcess sim;
    ASSERT_TRUE(sim.start(modern({"--speed", "4"}))) << sim.error();
    Verified verified(sim);
    ASSERT_TRUE(verified.link);
    SecureLink& link = *verified.link;

    EXPECT_EQ(link.exchange(playRequest(url, 0, "3F2504E0-0000-4000-8000-000000000001")).status, 200);
    EXPECT_EQ(sim.waitForLine("PLAY-WITHOUT-SESSION ", 2s), "PLAY-WITHOUT-SESSION 1 " + url)
        << "nothing plays before the session runs";
    ASSERT_TRUE(waitForInfo(link, finished));

    ASSERT_NE(startSession(link), 0);
    const std::string uuid = "3F2504E0-0000-4000-8000-000000000002";
    HttpReply play = link.exchange(playRequest(url, 0.5, uuid));
    EXPECT_EQ(play.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(sim.waitForLine("PLAY-ACCEPTED ", 2s), "PLAY-ACCEPTED 1 " + url + " 0.500000 " + uuid);
    ASSERT_TRUE(sim.waitForLine("PLAYING " + url, 10s));

    std::optional<Plist> playing =
        waitForInfo(link, [](const Plist& info) { return boolean(info, "readyToPlay") == true; });
    ASSERT_TRUE(playing);
    EXPECT_EQ(number(*playing, "rate"), 1.0);
    double duration = number(*playing, "duration").value_or(0);
    EXPECT_NEAR(duration, 3.0, 0.1);
    EXPECT_GE(number(*playing, "position").value_or(0), duration / 2 - 0.001) << "started from the fraction";
    for (const char* ranges : {"loadedTimeRanges", "seekableTimeRanges"}) {
        plist_t array = plist_dict_get_item(playing->get(), ranges);
        ASSERT_TRUE(array && plist_get_node_type(array) == PLIST_ARRAY) << ranges;
        EXPECT_EQ(plist_array_get_size(array), 1u);
    }

    ASSERT_EQ(link.exchange(requests::pause()).status, 200);
    EXPECT_TRUE(waitForInfo(link, [](const Plist& info) { return number(info, "rate") == 0.0; }))
        << "paused: rate 0";
    ASSERT_EQ(link.exchange(requests::seek(0.25)).status, 200);
    std::optional<Plist> sought =
        waitForInfo(link, [](const Plist& info) { return number(info, "rate") == 0.0; });
    ASSERT_TRUE(sought);
    EXPECT_EQ(number(*sought, "position"), 0.25);
    ASSERT_EQ(link.exchange(requests::resume()).status, 200);
    EXPECT_TRUE(waitForInfo(link, finished)) << "played to the end: readyToPlay false, no rate";

    const std::string again = "3F2504E0-0000-4000-8000-000000000003";
    ASSERT_EQ(link.exchange(playRequest(url, std::nullopt, again)).status, 200);
    EXPECT_EQ(sim.waitForLine("PLAY-ACCEPTED ", 2s), "PLAY-ACCEPTED 1 " + url + " 0.000000 " + again);
    ASSERT_TRUE(waitForInfo(link, [](const Plist& info) { return boolean(info, "readyToPlay") == true; }));
    ASSERT_EQ(link.exchange(requests::stop()).status, 200);
    EXPECT_TRUE(finished(parsePlist(link.exchange(makeRequest("GET", "/playback-info")).body))) << "stopped";
}

TEST_F(AtvSimModernPlayback, PlayThatIsLoadingAndPlaysThatAreRefused)
{
    // A media server that accepts the connection and never answers keeps the play loading.
    int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 4), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::string stalled = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/stalled.mp4";

    AtvSimProcess sim;
    ASSERT_TRUE(sim.start(modern())) << sim.error();
    Verified verified(sim);
    ASSERT_TRUE(verified.link);
    SecureLink& link = *verified.link;
    ASSERT_NE(startSession(link), 0);

    const std::string uuid = "3F2504E0-0000-4000-8000-00000000000A";
    ASSERT_EQ(link.exchange(playRequest(stalled, 0, uuid)).status, 200);
    Plist loading = parsePlist(link.exchange(makeRequest("GET", "/playback-info")).body);
    EXPECT_EQ(boolean(loading, "readyToPlay"), false);
    EXPECT_EQ(number(loading, "rate"), 1.0) << "loading is not finished: the rate is there";

    const std::pair<const char*, std::string> refused[] = {
        {"a uuid played before", playRequest(stalled, 0, uuid)},
        {"no uuid", playRequest(stalled, 0, "")},
        {"a start in seconds", playRequest(stalled, 35, "3F2504E0-0000-4000-8000-00000000000B")},
        {"a text/parameters body", requests::playWithBody(stalled)},
        {"a property list of another type",
         playRequest(stalled, 0, "3F2504E0-0000-4000-8000-00000000000C", "text/parameters")},
    };
    for (const auto& [what, request] : refused) {
        SCOPED_TRACE(what);
        EXPECT_EQ(link.exchange(request).statusLine, "HTTP/1.1 400 Bad Request");
    }
    EXPECT_FALSE(sim.waitForLine("PLAY-ACCEPTED 1 " + stalled + " 35", 0ms));
    ::close(silent);
}

TEST_F(AtvSimModernPlayback, PlaybackInfo500LeavesTheScrubFallback)
{
    MediaFileServer media("/clip.mp3", clip_);
    std::string url = media.url("/clip.mp3");
    AtvSimProcess sim;
    ASSERT_TRUE(sim.start(modern({"--playback-info-500"}))) << sim.error();
    Verified verified(sim);
    ASSERT_TRUE(verified.link);
    SecureLink& link = *verified.link;
    ASSERT_NE(startSession(link), 0);
    ASSERT_EQ(link.exchange(playRequest(url, 0, "3F2504E0-0000-4000-8000-000000000100")).status, 200);
    std::optional<std::string> playing = sim.waitForLine("PLAYING " + url + " ", 10s);
    ASSERT_TRUE(playing);

    EXPECT_EQ(link.exchange(makeRequest("GET", "/playback-info")).statusLine,
              "HTTP/1.1 500 Internal Server Error");
    HttpReply progress = link.exchange(requests::poll());
    EXPECT_EQ(progress.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(progress.header("Content-Type"), "text/parameters");
    EXPECT_TRUE(
        progress.body.starts_with("duration: " + playing->substr(("PLAYING " + url + " ").size()) + "\n"))
        << progress.body;
}

} // namespace
