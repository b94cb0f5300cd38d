// Current systems: HomeKit-style pair-setup (PIN and transient) and pair-verify, checked with a
// controller computed from the published rules on its own, and pairings remembered across runs.

#include "AtvSimProcess.h"
#include "ClientCrypto.h"
#include "ClientRequests.h"
#include "HapClient.h"
#include "HapDriver.h"
#include "SecureLink.h"
#include "SimClient.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

using namespace std::chrono_literals;

constexpr int unknown = 1;
constexpr int authentication = 2;
constexpr int unavailable = 6;

std::vector<std::string> modern(std::vector<std::string> more = {})
{
    std::vector<std::string> args = {"--protocol", "modern"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::string poll()
{
    return makeRequest("GET", "/playback-info");
}

TEST(AtvSimModernPairing, PinIsShownToANamedClientAndIdentitiesAreExchanged)
{
    AtvSimProcess sim;
    ASSERT_TRUE(sim.start(modern())) << sim.error();
    SimClient client(sim.port());
    HapDriver driver(client);

    HapDriver::Message m2 = driver.setupStart();
    ASSERT_EQ(m2.reply.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(m2.reply.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(m2.items[hap::State], hap::byte(2));
    EXPECT_EQ(driver.salt().size(), 16u);
    EXPECT_EQ(driver.serverPublic().size(), 384u) << "B goes padded to the length of N";
    EXPECT_EQ(sim.waitForLine("PAIR-SETUP-M1 ", 2s), "PAIR-SETUP-M1 1 0 0");
    std::optional<std::string> pinLine = sim.waitForLine("PIN ", 2s);
    ASSERT_TRUE(pinLine);
    std::string pin = pinLine->substr(4);
    ASSERT_EQ(pin.size(), 4u);

    HapDriver::Message m4 = driver.setupProve(pin);
    ASSERT_EQ(m4.reply.status, 200);
    EXPECT_EQ(m4.items[hap::State], hap::byte(4));
    EXPECT_FALSE(m4.error());
    EXPECT_TRUE(driver.serverProofMatches(m4));

    HapDriver::Message m6 = driver.setupExchange();
    ASSERT_EQ(m6.reply.status, 200);
    EXPECT_EQ(m6.items[hap::State], hap::byte(6));
    std::optional<HapDriver::Accessory> receiver = driver.accessory(m6);
    ASSERT_TRUE(receiver) << "M6 opens with the pair-setup key and PS-Msg06";
    EXPECT_EQ(receiver->publicKey.size(), 32u);
    EXPECT_FALSE(receiver->identifier.empty());
    EXPECT_TRUE(receiver->signatureValid);
    EXPECT_EQ(sim.waitForLine("PAIRED ", 2s), "PAIRED 1 orvanta-test-controller");

    std::vector<std::string> outcomes;
    for (const std::string& line : sim.lines()) {
        if (line.starts_with("PAIR-SETUP-M"))
            outcomes.push_back(line);
    }
    EXPECT_EQ(outcomes, (std::vector<std::string>{"PAIR-SETUP-M1 1 0 0", "PAIR-SETUP-M2 1 ok",
                                                  "PAIR-SETUP-M4 1 ok", "PAIR-SETUP-M6 1 ok"}));
    EXPECT_EQ(client.exchange(poll()).status, 403) << "pair-setup alone does not encrypt the connection";
}

TEST(AtvSimModernPairing, NoPinForAClientThatDoesNotNameItself)
{
    AtvSimProcess sim;
    ASSERT_TRUE(sim.start(modern({"--pin", "1234"}))) << sim.error();
    SimClient client(sim.port());
    HapDriver driver(client);
    ASSERT_EQ(driver.setupStart(false).reply.status, 200);
    EXPECT_EQ(sim.waitForLine("PIN-WITHHELD ", 2s), "PIN-WITHHELD 1");
    EXPECT_FALSE(sim.waitForLine("PIN ", 0ms));
    EXPECT_EQ(driver.setupProve("1234").error(), authentication) << "not even the fixed PIN pairs";

    ASSERT_EQ(driver.setupStart(true).reply.status, 200);
    EXPECT_EQ(sim.waitForLine("PIN ", 2s), "PIN 1234");
    EXPECT_TRUE(driver.serverProofMatches(driver.setupProve("1234")));
}

TEST(AtvSimModernPairing, FailuresAreAnsweredWithTheNextStateAndAnError)
{
    AtvSimProcess sim;
    ASSERT_TRUE(sim.start(modern({"--pin", "2468"}))) << sim.error();
    SimClient client(sim.port());
    struct Case
    {
        const char* what;
        std::function<HapDriver::Message(HapDriver&)> steps;
        int state;
        int error;
    };
    const Case cases[] = {
        {"a wrong PIN",
         [](HapDriver& d) {
             d.setupStart();
             return d.setupProve("8642");
         },
         4, authentication},
        {"M5 after a wrong PIN",
         [](HapDriver& d) {
             d.setupStart();
             d.setupProve("8642");
             return d.setupExchange();
         },
         6, unknown},
        {"M3 first", [](HapDriver& d) { return d.setupProve("2468"); }, 4, unknown},
        {"M5 before M4",
         [](HapDriver& d) {
             d.setupStart();
             return d.setupExchange();
         },
         6, unknown},
        {"M5 with a bad signature",
         [](HapDriver& d) {
             d.setupStart();
             d.setupProve("2468");
             return d.setupExchange(HapDriver::Spoil::Signature);
         },
         6, authentication},
        {"M5 with a bad tag",
         [](HapDriver& d) {
             d.setupStart();
             d.setupProve("2468");
             return d.setupExchange(HapDriver::Spoil::Tag);
         },
         6, authentication},
        {"transient M1 without --transient", [](HapDriver& d) { return d.setupStart(true, 0x10); }, 2,
         unavailable},
        {"pair-verify M3 first", [](HapDriver& d) { return d.verifyFinish(); }, 4, unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HapDriver driver(client, "refused-controller");
        HapDriver::Message answer = c.steps(driver);
        EXPECT_EQ(answer.reply.statusLine, "HTTP/1.1 200 OK");
        EXPECT_EQ(answer.items[hap::State], hap::byte(static_cast<std::uint8_t>(c.state)));
        EXPECT_EQ(answer.error(), c.error);
    }
    EXPECT_FALSE(sim.waitForLine("PAIRED ", 0ms)) << "nothing was paired";
    HapDriver stranger(client, "refused-controller");
    stranger.verifyStart();
    EXPECT_EQ(stranger.verifyFinish().error(), authentication) << "the badly signed controller is not paired";

    HapDriver good(client);
    EXPECT_TRUE(good.pairSetup("2468")) << "and pairing still works on the same connection";

    const std::pair<const char*, std::string> unreadable[] = {
        {"no X-Apple-HKP", makeRequest("POST", "/pair-setup", {},
                                       hap::tlv({{hap::Method, hap::byte(0)}, {hap::State, hap::byte(1)}}))},
        {"an item past the end", makeRequest("POST", "/pair-setup", {{"X-Apple-HKP", "3"}}, "\x06\x05\x01")},
        {"no State",
         makeRequest("POST", "/pair-verify", {{"X-Apple-HKP", "3"}}, hap::tlv({{hap::Method, "x"}}))},
        {"State 2 from a controller",
         makeRequest("POST", "/pair-setup", {{"X-Apple-HKP", "3"}}, hap::tlv({{hap::State, hap::byte(2)}}))},
    };
    for (const auto& [what, request] : unreadable) {
        SCOPED_TRACE(what);
        EXPECT_EQ(client.exchange(request).statusLine, "HTTP/1.1 400 Bad Request");
    }
}

TEST(AtvSimModernPairing, SixteenControllersAtMost)
{
    AtvSimProcess sim;
    ASSERT_TRUE(sim.start(modern({"--pin", "4444"}))) << sim.error();
    SimClient client(sim.port());
    for (int i = 1; i <= 16; ++i) {
        HapDriver driver(client, "controller-" + std::to_string(i));
        ASSERT_TRUE(driver.pairSetup("4444")) << i;
    }
    HapDriver again(client, "controller-7");
    EXPECT_TRUE(again.pairSetup("4444")) << "one paired before pairs again, with a new key";
    HapDriver seventeenth(client, "controller-17");
    seventeenth.setupStart();
    ASSERT_TRUE(seventeenth.serverProofMatches(seventeenth.setupProve("4444")));
    HapDriver::Message m6 = seventeenth.setupExchange();
    EXPECT_EQ(m6.items[hap::State], hap::byte(6));
    EXPECT_EQ(m6.error(), 4) << "max peers";
}

TEST(AtvSimModernPairing, TransientPairingEncryptsWithTheSrpKey)
{
    AtvSimProcess sim;
    ASSERT_TRUE(sim.start(modern({"--transient"}))) << sim.error();
    SimClient client(sim.port());
    HapDriver driver(client);
    ASSERT_EQ(driver.setupStart(false, 0x10, "4").items[hap::State], hap::byte(2));
    EXPECT_EQ(sim.waitForLine("PAIR-SETUP-M1 ", 2s), "PAIR-SETUP-M1 1 0 16");
    HapDriver::Message m4 = driver.setupProve("3939");
    ASSERT_FALSE(m4.error());
    EXPECT_TRUE(driver.serverProofMatches(m4));
    EXPECT_EQ(sim.waitForLine("TRANSIENT ", 2s), "TRANSIENT 1");
    EXPECT_EQ(sim.waitForLine("ENCRYPTED ", 2s), "ENCRYPTED 1");
    EXPECT_FALSE(sim.waitForLine("PIN", 0ms)) << "no PIN is shown for a transient pairing";

    SecureLink link = SecureLink::control(client, driver.sessionSecret());
    HttpReply info = link.exchange(poll());
    EXPECT_EQ(info.statusLine, "HTTP/1.1 200 OK");
    EXPECT_NE(info.body.find("<key>readyToPlay</key>"), std::string::npos) << info.body;
}

TEST(AtvSimModernPairing, PairVerifyWithTheControllerPairedBefore)
{
    AtvSimProcess sim;
    ASSERT_TRUE(sim.start(modern({"--pin", "3141"}))) << sim.error();
    std::optional<HapDriver::Accessory> receiver;
    std::string seed;
    {
        SimClient first(sim.port());
        HapDriver driver(first);
        receiver = driver.pairSetup("3141");
        ASSERT_TRUE(receiver);
        seed = driver.seed();
    }

    SimClient second(sim.port());
    EXPECT_EQ(second.exchange(poll()).statusLine, "HTTP/1.1 403 Forbidden");
    HapDriver driver(second, "orvanta-test-controller", seed);
    HapDriver::Message m2 = driver.verifyStart();
    ASSERT_EQ(m2.reply.status, 200);
    EXPECT_EQ(m2.items[hap::State], hap::byte(2));
    EXPECT_EQ(m2.items[hap::PublicKey].size(), 32u);
    std::optional<HapDriver::Accessory> verifying = driver.verifyingAccessory(m2, receiver->publicKey);
    ASSERT_TRUE(verifying) << "M2 opens with the pair-verify key and PV-Msg02";
    EXPECT_EQ(verifying->identifier, receiver->identifier);
    EXPECT_TRUE(verifying->signatureValid);
    HapDriver::Message m4 = driver.verifyFinish();
    EXPECT_EQ(m4.items, (std::map<std::uint8_t, std::string>{{hap::State, hap::byte(4)}}));
    EXPECT_EQ(sim.waitForLine("VERIFIED ", 2s), "VERIFIED 2 orvanta-test-controller");
    EXPECT_EQ(sim.waitForLine("ENCRYPTED ", 2s), "ENCRYPTED 2");

    SecureLink link = SecureLink::control(second, driver.sessionSecret());
    EXPECT_EQ(link.exchange(poll()).status, 200);
    EXPECT_EQ(link.exchange(makeRequest("GET", "/nothing")).status, 404);

    SimClient third(sim.port());
    EXPECT_EQ(third.exchange(poll()).status, 403) << "the second connection's verification is its own";
}

TEST(AtvSimModernPairing, PairVerifyRefusesStrangersAndBadSignatures)
{
    AtvSimProcess sim;
    ASSERT_TRUE(sim.start(modern({"--pin", "0007"}))) << sim.error();
    SimClient client(sim.port());
    HapDriver paired(client);
    std::optional<HapDriver::Accessory> receiver = paired.pairSetup("0007");
    ASSERT_TRUE(receiver);

    const std::pair<const char*, HapDriver::Spoil> cases[] = {
        {"a bad signature", HapDriver::Spoil::Signature},
        {"a bad tag", HapDriver::Spoil::Tag},
    };
    for (const auto& [what, spoil] : cases) {
        SCOPED_TRACE(what);
        HapDriver driver(client, paired.identifier(), paired.seed());
        ASSERT_TRUE(driver.verifyingAccessory(driver.verifyStart(), receiver->publicKey));
        HapDriver::Message m4 = driver.verifyFinish(spoil);
        EXPECT_EQ(m4.items[hap::State], hap::byte(4));
        EXPECT_EQ(m4.error(), authentication);
    }
    HapDriver stranger(client, "stranger");
    stranger.verifyStart();
    EXPECT_EQ(stranger.verifyFinish().error(), authentication) << "a controller never paired";
    EXPECT_EQ(sim.waitForLine("PAIR-VERIFY-M4 ", 2s), "PAIR-VERIFY-M4 1 authentication");
    EXPECT_EQ(client.exchange(poll()).status, 403) << "the connection stays plain";
    EXPECT_FALSE(sim.waitForLine("ENCRYPTED ", 0ms));
}

TEST(AtvSimModernPairing, ReceiverSignaturesSpoiltWhenAsked)
{
    AtvSimProcess sim;
    ASSERT_TRUE(sim.start(modern({"--pin", "2222", "--spoil-setup-signature", "--spoil-verify-signature"})))
        << sim.error();
    SimClient client(sim.port());
    HapDriver driver(client);
    driver.setupStart();
    ASSERT_TRUE(driver.serverProofMatches(driver.setupProve("2222")));
    std::optional<HapDriver::Accessory> receiver = driver.accessory(driver.setupExchange());
    ASSERT_TRUE(receiver) << "M6 still opens";
    EXPECT_FALSE(receiver->signatureValid);
    std::optional<HapDriver::Accessory> verifying =
        driver.verifyingAccessory(driver.verifyStart(), receiver->publicKey);
    ASSERT_TRUE(verifying) << "M2 still opens";
    EXPECT_FALSE(verifying->signatureValid);
}

TEST(AtvSimModernPairing, RequestsBeforeVerificationAreForbidden)
{
    AtvSimProcess sim;
    ASSERT_TRUE(sim.start(modern())) << sim.error();
    SimClient client(sim.port());
    for (const std::string& request :
         {poll(), requests::poll(), requests::stop(), requests::seek(1), requests::pause(),
          makeRequest("POST", "/play", {{"Content-Type", "application/x-apple-binary-plist"}}, "bplist00"),
          std::string("SETUP rtsp://127.0.0.1/1 RTSP/1.0\r\nCSeq: 3\r\n\r\n"), makeRequest("GET", "/nothing"),
          makeRequest("POST", "/pair-setup-pin", {}, "x")}) {
        SCOPED_TRACE(request);
        HttpReply reply = client.exchange(request);
        EXPECT_EQ(reply.status, 403);
        EXPECT_EQ(reply.header("Content-Length"), "0");
    }
    HttpReply rtsp = client.exchange("SETUP rtsp://127.0.0.1/1 RTSP/1.0\r\nCSeq: 7\r\n\r\n");
    EXPECT_EQ(rtsp.statusLine, "RTSP/1.0 403 Forbidden") << "an answer speaks the request's protocol";
    EXPECT_EQ(rtsp.header("CSeq"), "7");
    EXPECT_EQ(client.exchange("POST /pair-pin-start HTTP/1.1\r\n\r\n").status, 200);
    EXPECT_FALSE(sim.waitForLine("PIN", 0ms)) << "a PIN start shows nothing on current systems";
}

TEST(AtvSimModernPairing, PairingsAreRememberedAcrossRunsAndForgotten)
{
    std::string path = testing::TempDir() + "atv-sim-pairings-" + std::to_string(::getpid()) + ".txt";
    std::filesystem::remove(path);
    std::optional<HapDriver::Accessory> receiver;
    std::string seed;
    {
        AtvSimProcess first;
        ASSERT_TRUE(first.start(modern({"--pairings", path, "--pin", "1357"}))) << first.error();
        SimClient client(first.port());
        HapDriver driver(client);
        receiver = driver.pairSetup("1357");
        ASSERT_TRUE(receiver);
        seed = driver.seed();
        EXPECT_EQ(first.stop(), 0);
    }

    AtvSimProcess second;
    ASSERT_TRUE(second.start(modern({"--pairings", path, "--pin", "2468"}))) << second.error();
    SimClient client(second.port());
    HapDriver driver(client, "orvanta-test-controller", seed);
    ASSERT_TRUE(driver.pairVerify(receiver->publicKey))
        << "the same receiver identity, the pairing remembered";
    SecureLink link = SecureLink::control(client, driver.sessionSecret());
    EXPECT_EQ(link.exchange(poll()).status, 200);

    ASSERT_TRUE(second.sendCommand("forget orvanta-test-controller"));
    EXPECT_EQ(second.waitForLine("FORGOTTEN ", 5s), "FORGOTTEN orvanta-test-controller");
    EXPECT_TRUE(client.waitForClose(2s)) << "the connection it verified is closed";

    SimClient again(second.port());
    HapDriver returning(again, "orvanta-test-controller", seed);
    ASSERT_TRUE(returning.verifyingAccessory(returning.verifyStart(), receiver->publicKey));
    EXPECT_EQ(returning.verifyFinish().error(), authentication) << "a forgotten pairing no longer verifies";
    EXPECT_TRUE(returning.pairSetup("2468")) << "a new PIN pairs it again";
    EXPECT_EQ(second.stop(), 0);

    namespace fs = std::filesystem;
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write)
        << "the file holds the receiver's private key";
    std::ifstream file(path);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(text.starts_with("accessory " + receiver->identifier + " ")) << text;
    EXPECT_NE(text.find("controller " + client::toHex("orvanta-test-controller") + " " +
                        client::toHex(client::ed25519Public(seed))),
              std::string::npos)
        << text;
    std::filesystem::remove(path);
}

TEST(AtvSimModernPairing, AnUnreadablePairingsFileStopsTheStart)
{
    std::string path = testing::TempDir() + "atv-sim-bad-pairings-" + std::to_string(::getpid()) + ".txt";
    for (const std::string& text : {std::string("accessory ID nothex\n"), std::string("controller 41 00\n"),
                                    std::string("garbage\n"), std::string()}) {
        SCOPED_TRACE(text);
        std::ofstream(path) << text;
        AtvSimProcess sim;
        EXPECT_FALSE(sim.start(modern({"--pairings", path}), 5s));
        EXPECT_EQ(sim.waitForExit(5s), 1);
    }
    std::filesystem::remove(path);
}

} // namespace
