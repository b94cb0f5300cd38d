// The simulator as a hostile receiver (raw answers from files, tampered pair-verify answers,
// refused passwords), and as a peer that hostile requests do not bring down.

#include "AtvSimProcess.h"
#include "ClientCrypto.h"
#include "ClientRequests.h"
#include "HapClient.h"
#include "HostilePlists.h"
#include "PairingDriver.h"
#include "SimClient.h"
#include "VerifiedConnection.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using namespace std::chrono_literals;

// A file of the given bytes in the test's temporary folder, removed with this object.
class TempFile
{
public:
    TempFile(const std::string& name, const std::string& bytes)
        : path_(testing::TempDir() + "atv-sim-" + std::to_string(::getpid()) + "-" + name)
    {
        std::ofstream(path_, std::ios::binary) << bytes;
    }
    ~TempFile() { std::filesystem::remove(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string allByteValues()
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    return bytes;
}

TEST(AtvSimHostile, AnswerFileIsWrittenByteForByteBeforeAnyAuthorization)
{
    const std::string raw = "HTTP/1.1 200 OK\r\nContent-Type: text/parameters\r\n\r\n" + allByteValues();
    TempFile file("answer", raw);
    AtvSimProcess sim;
    ASSERT_TRUE(sim.start({"--auth", "pin", "--answer-file", "/scrub=" + file.path()})) << sim.error();
    SimClient client(sim.port());
    client.send(requests::poll());
    EXPECT_EQ(client.readBytes(raw.size()), raw);
    EXPECT_EQ(sim.waitForLine("FILE-SENT ", 2s), "FILE-SENT 1 " + std::to_string(raw.size()));
    client.send(requests::seek(2));
    EXPECT_EQ(client.readBytes(raw.size()), raw) << "every request for the path, a query notwithstanding";
    EXPECT_EQ(client.exchange(requests::stop()).status, 403) << "other paths are answered as ever";
}

TEST(AtvSimHostile, SendOnAcceptWritesTheFileBeforeAnyRequest)
{
    const std::string greeting = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nhi!" + allByteValues();
    TempFile file("greeting", greeting);
    AtvSimProcess sim;
    ASSERT_TRUE(sim.start({"--send-on-accept", file.path()})) << sim.error();
    for (int connection = 1; connection <= 2; ++connection) {
        SimClient client(sim.port());
        EXPECT_EQ(client.readBytes(greeting.size()), greeting);
        EXPECT_EQ(sim.waitForLine("FILE-SENT ", 2s),
                  "FILE-SENT " + std::to_string(connection) + " " + std::to_string(greeting.size()));
        EXPECT_EQ(client.exchange(requests::poll()).status, 200) << "requests are answered after it";
    }
}

TEST(AtvSimHostile, AnAnswerWithoutLengthIsStreamedWholeOrCutWhenThePeerLeaves)
{
    std::string raw = "HTTP/1.1 200 OK\r\nContent-Type: text/parameters\r\n\r\n";
    std::string line = "duration: 20.000000\n";
    while (raw.size() < 8 * 1024 * 1024)
        raw += line;
    TempFile file("endless", raw);
    AtvSimProcess sim;
    ASSERT_TRUE(sim.start({"--answer-file", "/scrub=" + file.path(), "--close-after", "1"})) << sim.error();
    {
        SimClient whole(sim.port());
        whole.send(requests::poll());
        std::optional<std::string> received = whole.readBytes(raw.size(), 20s);
        ASSERT_TRUE(received);
        EXPECT_TRUE(*received == raw) << "the bytes differ";
        EXPECT_TRUE(whole.waitForClose(5s)) << "--close-after 1 ends the answer";
        EXPECT_EQ(sim.waitForLine("FILE-SENT ", 2s), "FILE-SENT 1 " + std::to_string(raw.size()));
    }
    {
        SimClient leaving(sim.port());
        leaving.send(requests::poll());
        ASSERT_TRUE(leaving.readBytes(64 * 1024, 5s));
    }
    std::optional<std::string> cut = sim.waitForLine("FILE-CUT 2 ", 10s);
    ASSERT_TRUE(cut);
    EXPECT_LT(std::stoul(cut->substr(11)), raw.size());
}

TEST(AtvSimHostile, PairVerifyAnswerIsCutPaddedOrSpoiltWhenAsked)
{
    // A receiver key and a registered client key, then pair-verify's first answer.
    auto verifyAnswer = [](AtvSimProcess& sim, std::string& receiverKey) {
        SimClient client(sim.port());
        PairingDriver driver(client);
        driver.pinStart();
        if (driver.start().status != 200 || !driver.serverProofMatches(driver.prove("2222")))
            return std::make_pair(HttpReply(), false);
        receiverKey = driver.receiverIdentity(driver.sendKey());
        HttpReply reply = driver.verifyStart();
        return std::make_pair(reply, driver.receiverSignatureValid(reply, receiverKey));
    };
    for (std::size_t length : {0, 31, 95, 200}) {
        SCOPED_TRACE(length);
        AtvSimProcess sim;
        ASSERT_TRUE(
            sim.start({"--auth", "pin", "--pin", "2222", "--verify-answer-length", std::to_string(length)}))
            << sim.error();
        std::string receiverKey;
        auto [reply, valid] = verifyAnswer(sim, receiverKey);
        EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
        EXPECT_EQ(reply.header("Content-Type"), "application/octet-stream");
        EXPECT_EQ(reply.header("Content-Length"), std::to_string(length));
        EXPECT_EQ(reply.body.size(), length);
    }

    AtvSimProcess sim;
    ASSERT_TRUE(sim.start({"--auth", "pin", "--pin", "2222", "--spoil-verify-signature"})) << sim.error();
    std::string receiverKey;
    auto [reply, valid] = verifyAnswer(sim, receiverKey);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.size(), 96u);
    EXPECT_EQ(receiverKey.size(), 32u);
    EXPECT_FALSE(valid) << "the receiver's signature no longer verifies";
}

TEST(AtvSimHostile, ModernPairVerifyAnswerIsCutOrPaddedWhenAsked)
{
    for (std::size_t length : {0, 10, 300}) {
        SCOPED_TRACE(length);
        AtvSimProcess sim;
        ASSERT_TRUE(sim.start(
            {"--protocol", "modern", "--pin", "2222", "--verify-answer-length", std::to_string(length)}))
            << sim.error();
        SimClient client(sim.port());
        HapDriver driver(client);
        ASSERT_TRUE(driver.pairSetup("2222"));
        HttpReply m2 = driver.verifyStart().reply;
        EXPECT_EQ(m2.statusLine, "HTTP/1.1 200 OK");
        EXPECT_EQ(m2.header("Content-Type"), "application/octet-stream");
        EXPECT_EQ(m2.body.size(), length);
    }
}

TEST(AtvSimHostile, RefusePasswordsRefusesEvenTheRightOne)
{
    const std::string password = "sesame";
    AtvSimProcess sim;
    ASSERT_TRUE(sim.start({"--auth", "password", "--password", password, "--refuse-passwords"}))
        << sim.error();
    SimClient client(sim.port());
    HttpReply challenge = client.exchange(requests::stop());
    ASSERT_EQ(challenge.status, 401);
    std::string header = challenge.header("WWW-Authenticate").value_or("");
    std::size_t start = header.find("nonce=\"") + 7;
    std::string nonce = header.substr(start, header.find('"', start) - start);
    std::string response = client::md5Hex(client::md5Hex("AirPlay:AirPlay:" + password) + ":" + nonce + ":" +
                                          client::md5Hex("POST:/stop"));
    HttpReply refused =
        client.exchange(requests::authorizedStop("AirPlay", "AirPlay", nonce, "/stop", response));
    EXPECT_EQ(refused.status, 401);
    EXPECT_TRUE(refused.header("WWW-Authenticate")) << "with a new challenge";
    EXPECT_EQ(sim.waitForLine("DIGEST-REFUSED ", 2s), "DIGEST-REFUSED 1");

    // curl answers the challenge once and, refused, does not send the password again.
    std::string command = "curl -s -o /dev/null -w '%{http_code}' --digest -u 'AirPlay:" + password +
                          "' -X POST http://127.0.0.1:" + std::to_string(sim.port()) + "/stop";
    std::string code;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[64];
        while (std::fgets(buffer, sizeof buffer, pipe))
            code += buffer;
        ::pclose(pipe);
    }
    EXPECT_EQ(code, "401");
    EXPECT_EQ(sim.waitForLine("DIGEST-REFUSED ", 2s), "DIGEST-REFUSED 2");
    EXPECT_FALSE(sim.waitForLine("DIGEST-REFUSED ", 0ms));
    EXPECT_FALSE(sim.waitForLine("AUTHORIZED ", 0ms));
}

// The hostile lists are what they claim, as a careful reader sees them at a small size.
TEST(AtvSimHostile, HostilePlistsAreWellFormed)
{
    auto parse = [](const std::string& bytes) {
        plist_t root = nullptr;
        plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
        return root;
    };
    const std::pair<std::string, std::uint64_t> cases[] = {
        {hostile::nestedPlist(3, "salt"), 1},
        {hostile::doublingPlist(3, "salt"), 2},
    };
    for (const auto& [bytes, width] : cases) {
        SCOPED_TRACE(width);
        plist_t root = parse(bytes);
        ASSERT_NE(root, nullptr);
        plist_t node = plist_dict_get_item(root, "salt");
        int depth = 0;
        for (; node && plist_get_node_type(node) == PLIST_ARRAY; ++depth) {
            EXPECT_EQ(plist_array_get_size(node), width);
            node = plist_array_get_item(node, static_cast<std::uint32_t>(width - 1));
        }
        EXPECT_EQ(depth, 3);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(plist_get_node_type(node), PLIST_BOOLEAN);
        plist_free(root);
    }
    EXPECT_EQ(parse(hostile::selfContainingPlist()), nullptr) << "a careful reader refuses the loop";
}

TEST(AtvSimHostile, HostileRequestBodiesDoNotBringItDown)
{
    const std::string deepXml = "<?xml version=\"1.0\"?><plist version=\"1.0\">" + [] {
        std::string nesting;
        for (int i = 0; i < 400000; ++i)
            nesting += "<array>";
        return nesting;
    }();
    const std::pair<const char*, std::string> bodies[] = {
        {"nested 100,000 deep", hostile::nestedPlist(100000)},
        {"doubling 64 times", hostile::doublingPlist(64)},
        {"holding itself", hostile::selfContainingPlist()},
        {"XML nested 400,000 deep, unclosed", deepXml},
        {"a truncated list", hostile::nestedPlist(2).substr(0, 30)},
        {"a trailer pointing out of bounds", std::string("bplist00\xd0", 9) + std::string(32, '\xff')},
    };
    AtvSimProcess sim;
    ASSERT_TRUE(sim.start({"--auth", "pin", "--pin", "1111"})) << sim.error();
    SimClient client(sim.port());
    for (const auto& [what, body] : bodies) {
        SCOPED_TRACE(what);
        HttpReply reply = client.exchange(makeRequest(
            "POST", "/pair-setup-pin", {{"Content-Type", "application/x-apple-binary-plist"}}, body));
        EXPECT_EQ(reply.statusLine, "HTTP/1.1 400 Bad Request");
        EXPECT_EQ(sim.waitForLine("PAIR-SETUP ", 2s), "PAIR-SETUP 1 - 400");
    }
    PairingDriver driver(client);
    driver.pinStart();
    EXPECT_TRUE(driver.pair("1111")) << "still running, and pairing as ever";
}

// A property list {isRemoteControlOnly: true, "deep": arrays nested `depth` deep around one
// text, "wide": an array of `width` texts}, made by libplist.
std::string setupBody(std::size_t depth, std::size_t width)
{
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "isRemoteControlOnly", plist_new_bool(1));
    plist_t inner = plist_new_string("x");
    for (std::size_t i = 0; i < depth; ++i) {
        plist_t array = plist_new_array();
        plist_array_append_item(array, inner);
        inner = array;
    }
    plist_dict_set_item(root, "deep", inner);
    plist_t wide = plist_new_array();
    for (std::size_t i = 0; i < width; ++i)
        plist_array_append_item(wide, plist_new_string(std::to_string(i).c_str()));
    plist_dict_set_item(root, "wide", wide);
    char* bin = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root, &bin, &length);
    std::string out(bin, length);
    plist_to_bin_free(bin);
    plist_free(root);
    return out;
}

std::string setup(const std::string& body)
{
    return "SETUP rtsp://127.0.0.1/1 RTSP/1.0\r\nCSeq: 1\r\nContent-Type: "
           "application/x-apple-binary-plist\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(AtvSimHostile, ModernReceiverBoundsWhatItReads)
{
    AtvSimProcess sim;
    ASSERT_TRUE(sim.start({"--protocol", "modern", "--pin", "1111"})) << sim.error();
    {
        SimClient client(sim.port());
        const std::pair<const char*, std::string> pairing[] = {
            {"a body over 16 KiB", std::string(16 * 1024 + 1, '\x06')},
            {"8000 separators and no State",
             [] {
                 std::string separators;
                 for (int i = 0; i < 8000; ++i)
                     separators += std::string("\xff\0", 2);
                 return separators;
             }()},
        };
        for (const auto& [what, body] : pairing) {
            SCOPED_TRACE(what);
            EXPECT_EQ(
                client.exchange(makeRequest("POST", "/pair-setup", {{"X-Apple-HKP", "3"}}, body)).status,
                400);
        }
        HapDriver driver(client);
        ASSERT_EQ(driver.setupStart().reply.status, 200);
        const std::pair<const char*, std::string> values[] = {
            {"an A of 10 KiB", std::string(10 * 1024, '\x07')},
            {"an A of zero", std::string(384, '\0')},
        };
        for (const auto& [what, value] : values) {
            SCOPED_TRACE(what);
            driver.setupStart();
            HttpReply reply = client.exchange(makeRequest(
                "POST", "/pair-setup", {{"X-Apple-HKP", "3"}},
                hap::tlv({{hap::State, hap::byte(3)}, {hap::PublicKey, value}, {hap::Proof, "p"}})));
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(hap::untlv(reply.body).value_or(std::map<std::uint8_t, std::string>())[hap::Error],
                      hap::byte(2));
        }
    }

    VerifiedConnection verified(sim.port(), "1111");
    ASSERT_TRUE(verified.link);
    SecureLink& link = *verified.link;
    const std::pair<const char*, std::string> refused[] = {
        {"nested 100,000 deep", hostile::nestedPlist(100000, "isRemoteControlOnly")},
        {"doubling 64 times", hostile::doublingPlist(64, "isRemoteControlOnly")},
        {"holding itself", hostile::selfContainingPlist("isRemoteControlOnly")},
        {"nested 4 deep under the dictionary", setupBody(4, 0)},
        {"600 values in one array", setupBody(0, 600)},
    };
    for (const auto& [what, body] : refused) {
        SCOPED_TRACE(what);
        EXPECT_EQ(link.exchange(setup(body)).statusLine, "RTSP/1.0 400 Bad Request");
        EXPECT_EQ(link.exchange(makeRequest("POST", "/play",
                                            {{"Content-Type", "application/x-apple-binary-plist"}}, body))
                      .status,
                  400);
    }
    HttpReply accepted = link.exchange(setup(setupBody(3, 100)));
    EXPECT_EQ(accepted.statusLine, "RTSP/1.0 200 OK") << "nesting 3 deep and 100 values are fine";

    const std::pair<const char*, std::string> answers[] = {
        {"a head that never ends", "RTSP/1.0 200 OK\r\n" + std::string(9000, 'x')},
        {"a body of a gigabyte", "RTSP/1.0 200 OK\r\nContent-Length: 1000000000\r\n\r\n"},
    };
    for (const auto& [what, bytes] : answers) {
        SCOPED_TRACE(what);
        VerifiedConnection sender(sim.port(), "1111");
        ASSERT_TRUE(sender.link);
        plist_t answer = nullptr;
        std::string body = sender.link->exchange(setup(setupBody(0, 0))).body;
        plist_from_memory(body.data(), static_cast<std::uint32_t>(body.size()), &answer);
        std::uint64_t port = 0;
        plist_get_uint_val(plist_dict_get_item(answer, "eventPort"), &port);
        plist_free(answer);
        SimClient eventConnection(static_cast<unsigned short>(port));
        SecureLink events = SecureLink::events(eventConnection, sender.driver.sessionSecret());
        ASSERT_TRUE(events.read());
        events.send(bytes);
        std::optional<std::string> closed = sim.waitForLine("EVENTS-CLOSED ", 5s);
        ASSERT_TRUE(closed);
        EXPECT_TRUE(closed->ends_with(" malformed")) << *closed;
    }
    EXPECT_EQ(link.exchange(makeRequest("POST", "/feedback")).status, 200) << "still running";
}

} // namespace
