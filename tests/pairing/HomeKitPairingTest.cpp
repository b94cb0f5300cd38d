// HomeKit-style pair-setup and pair-verify, client side, against an Apple TV side made from
// OpenSSL calls (OpenSslAccessory).

#include "pairing/HomeKitPairSetup.h"
#include "pairing/HomeKitPairVerify.h"

#include "crypto/SessionCipher.h"

#include "OpenSslAccessory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

using Bytes = std::vector<uint8_t>;
using Kind = PairingStep::Kind;

// Replays bytes from a seeded generator, so that runs are repeatable.
class SeededRandom : public RandomSource
{
public:
    explicit SeededRandom(uint32_t seed) : generator_(seed) {}
    bool fill(uint8_t* buffer, size_t length) override
    {
        for (size_t i = 0; i < length; ++i) {
            buffer[i] = static_cast<uint8_t>(generator_());
        }
        return true;
    }

private:
    std::mt19937 generator_;
};

class FailingRandom : public RandomSource
{
public:
    bool fill(uint8_t*, size_t) override { return false; }
};

const std::string kAppleTvIdentifier = "A1B2C3D4-0000-4000-8000-0000DEADBEEF";

PairingIdentity identity(const std::string& name = "Orvanta-3F2A")
{
    return *PairingIdentity::fromSeed(name, Bytes(32, 0x42));
}

// Runs pair-setup to its end against the accessory; the step that ended it.
PairingStep runSetup(HomeKitPairSetup& setup, OpenSslAccessory& appleTv)
{
    PairingStep step = setup.start();
    while (step.kind == Kind::Send) {
        step = setup.receive(appleTv.pairSetup(step.body));
    }
    return step;
}

PairingStep runVerify(HomeKitPairVerify& verify, OpenSslAccessory& appleTv)
{
    PairingStep step = verify.start();
    while (step.kind == Kind::Send) {
        step = verify.receive(appleTv.pairVerify(step.body));
    }
    return step;
}

TEST(HomeKitPairing, PinPairingThenVerifyGiveBothSidesTheSameSessionKeys)
{
    OpenSslAccessory appleTv("4831", kAppleTvIdentifier, 1);
    SeededRandom random(2);
    const PairingIdentity us = identity();
    HomeKitPairSetup setup(us, std::string("4831"), random);

    const PairingStep m1 = setup.start();
    ASSERT_EQ(m1.kind, Kind::Send);
    EXPECT_EQ(m1.body, (Bytes{0x00, 1, 0, 0x06, 1, 1})) << "Method 0, State 1";
    PairingStep step = m1;
    int messages = 0;
    while (step.kind == Kind::Send) {
        step = setup.receive(appleTv.pairSetup(step.body));
        ++messages;
    }
    ASSERT_EQ(step.kind, Kind::Done) << step.failure.describe();
    EXPECT_EQ(messages, 3) << "M2, M4 and M6 answered M1, M3 and M5";
    EXPECT_FALSE(appleTv.sawTransientFlag());

    // Each side learned the other's identity.
    ASSERT_TRUE(setup.accessory());
    EXPECT_EQ(setup.accessory()->identifier, kAppleTvIdentifier);
    EXPECT_EQ(Bytes(setup.accessory()->publicKey.begin(), setup.accessory()->publicKey.end()),
              appleTv.publicKey());
    EXPECT_EQ(appleTv.controllerIdentifier(), us.identifier());
    EXPECT_EQ(appleTv.controllerPublicKey(), Bytes(us.publicKey().begin(), us.publicKey().end()));
    EXPECT_TRUE(setup.sessionSecret().empty()) << "PIN pairing hands out no session secret";

    HomeKitPairVerify verify(us, *setup.accessory(), random);
    const PairingStep verifyM1 = verify.start();
    ASSERT_EQ(verifyM1.kind, Kind::Send);
    ASSERT_EQ(verifyM1.body.size(), 3u + 2 + 32);
    EXPECT_EQ(Bytes(verifyM1.body.begin(), verifyM1.body.begin() + 5), (Bytes{0x06, 1, 1, 0x03, 32}));
    step = verify.receive(appleTv.pairVerify(verifyM1.body));
    ASSERT_EQ(step.kind, Kind::Send) << step.failure.describe();
    step = verify.receive(appleTv.pairVerify(step.body));
    ASSERT_EQ(step.kind, Kind::Done) << step.failure.describe();
    EXPECT_TRUE(appleTv.verified());
    const auto secret = verify.sharedSecret();
    ASSERT_EQ(Bytes(secret.begin(), secret.end()), appleTv.verifySecret());

    // The control connection: what we encrypt, a cipher with the Apple TV's view of the keys reads.
    SessionKeys ours, theirs;
    ASSERT_TRUE(session_keys_for_control(secret.data(), secret.size(), &ours));
    ASSERT_TRUE(
        session_keys_for_control(appleTv.verifySecret().data(), appleTv.verifySecret().size(), &theirs));
    std::swap(theirs.write, theirs.read);
    SessionCipher sender(ours), receiver(theirs);
    const std::string request = "POST /play HTTP/1.1\r\nContent-Length: 0\r\n\r\n";
    Bytes wire, read;
    ASSERT_TRUE(sender.encrypt(reinterpret_cast<const uint8_t*>(request.data()), request.size(), wire));
    ASSERT_TRUE(receiver.decrypt(wire.data(), wire.size(), read));
    EXPECT_EQ(std::string(read.begin(), read.end()), request);
}

TEST(HomeKitPairing, ThePinMayComeAfterTheFirstAnswer)
{
    OpenSslAccessory appleTv("0042", kAppleTvIdentifier, 3);
    SeededRandom random(4);
    HomeKitPairSetup setup(identity(), std::nullopt, random);
    PairingStep step = setup.receive(appleTv.pairSetup(setup.start().body));
    ASSERT_EQ(step.kind, Kind::NeedPin);
    step = setup.providePin("0042");
    while (step.kind == Kind::Send) {
        step = setup.receive(appleTv.pairSetup(step.body));
    }
    EXPECT_EQ(step.kind, Kind::Done) << step.failure.describe();
}

TEST(HomeKitPairing, TransientPairingEndsAfterM4WithTheSrpKey)
{
    OpenSslAccessory appleTv("3939", kAppleTvIdentifier, 5);
    SeededRandom random(6);
    HomeKitPairSetup setup = HomeKitPairSetup::transient(random);
    EXPECT_TRUE(setup.isTransient());
    const PairingStep m1 = setup.start();
    EXPECT_EQ(m1.body, (Bytes{0x00, 1, 0, 0x06, 1, 1, 0x13, 1, 0x10})) << "Flags 0x10";
    PairingStep step = setup.receive(appleTv.pairSetup(m1.body));
    ASSERT_EQ(step.kind, Kind::Send);
    step = setup.receive(appleTv.pairSetup(step.body));
    ASSERT_EQ(step.kind, Kind::Done) << step.failure.describe();
    EXPECT_TRUE(appleTv.sawTransientFlag());
    EXPECT_FALSE(appleTv.controllerIdentifier()) << "no M5";
    const auto secret = setup.sessionSecret();
    ASSERT_EQ(secret.size(), 64u);
    EXPECT_EQ(Bytes(secret.begin(), secret.end()), appleTv.sessionKey());
    EXPECT_FALSE(setup.accessory());
}

TEST(HomeKitPairing, AShortBFromTheAppleTvStillPairs)
{
    // Find an Apple TV whose B has a leading zero byte and sends it without.
    for (uint32_t seed = 100;; ++seed) {
        OpenSslAccessory probe("1111", kAppleTvIdentifier, seed);
        HomeKitPairSetup first(identity(), std::string("1111"));
        probe.sendShortB = true;
        const auto m2 = test_accessory::decode(probe.pairSetup(first.start().body));
        if (m2->at(0x03).size() == 384) {
            continue;
        }
        OpenSslAccessory appleTv("1111", kAppleTvIdentifier, seed);
        appleTv.sendShortB = true;
        HomeKitPairSetup setup(identity(), std::string("1111"));
        const PairingStep end = runSetup(setup, appleTv);
        EXPECT_EQ(end.kind, Kind::Done) << end.failure.describe();
        break;
    }
}

TEST(HomeKitPairing, RefusalsAndForgeriesEndPairSetup)
{
    struct Case
    {
        const char* name;
        std::string pin;
        std::function<void(OpenSslAccessory&)> fault;
        PairingError error;
        uint8_t deviceCode;
    };
    const Case cases[] = {
        {"wrong PIN", "1235", [](OpenSslAccessory&) {}, PairingError::DeviceRefused,
         tlv8::ErrorAuthentication},
        {"Apple TV's proof wrong", "1234", [](OpenSslAccessory& tv) { tv.sendWrongProof = true; },
         PairingError::WrongProof, 0},
        {"M6 signed by a stranger", "1234", [](OpenSslAccessory& tv) { tv.signWithOtherKey = true; },
         PairingError::BadSignature, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenSslAccessory appleTv("1234", kAppleTvIdentifier, 7);
        c.fault(appleTv);
        HomeKitPairSetup setup(identity(), c.pin);
        const PairingStep end = runSetup(setup, appleTv);
        ASSERT_EQ(end.kind, Kind::Failed);
        EXPECT_EQ(end.failure.error, c.error) << end.failure.describe();
        EXPECT_EQ(end.failure.deviceCode, c.deviceCode);
        EXPECT_FALSE(setup.accessory());
        // Whatever comes next is out of order.
        EXPECT_EQ(setup.receive(Bytes{0x06, 1, 6}).failure.error, PairingError::OutOfOrder);
    }
}

// Answers that are not what the step expects, each in place of the Apple TV's real answer.
TEST(HomeKitPairing, EveryAnswerIsCheckedBeforeUse)
{
    using test_accessory::encode;
    const Bytes salt(16, 0x5a), B(384, 0x33), proof(64, 0x77);
    struct Case
    {
        const char* name;
        int step; // the answer to replace: 2, 4 or 6
        Bytes answer;
        PairingError error;
    };
    const Case cases[] = {
        {"M2 not TLV8", 2, Bytes{0x06, 1}, PairingError::Malformed},
        {"M2 without state", 2, encode({{0x02, salt}, {0x03, B}}), PairingError::Malformed},
        {"M2 of state 4", 2, encode({{0x06, {4}}, {0x02, salt}, {0x03, B}}), PairingError::UnexpectedState},
        {"M2 state of two bytes", 2, encode({{0x06, {2, 0}}, {0x02, salt}, {0x03, B}}),
         PairingError::Malformed},
        {"M2 without salt", 2, encode({{0x06, {2}}, {0x03, B}}), PairingError::Malformed},
        {"M2 empty salt", 2, encode({{0x06, {2}}, {0x02, {}}, {0x03, B}}), PairingError::Malformed},
        {"M2 salt of 65 bytes", 2, encode({{0x06, {2}}, {0x02, Bytes(65, 1)}, {0x03, B}}),
         PairingError::Malformed},
        {"M2 two salts", 2, encode({{0x06, {2}}, {0x02, salt}, {0x03, B}, {0x02, salt}}),
         PairingError::Malformed},
        {"M2 B of 385 bytes", 2, encode({{0x06, {2}}, {0x02, salt}, {0x03, Bytes(385, 1)}}),
         PairingError::Malformed},
        {"M2 B zero", 2, encode({{0x06, {2}}, {0x02, salt}, {0x03, Bytes(384, 0)}}), PairingError::Malformed},
        {"M2 B = N", 2, encode({{0x06, {2}}, {0x02, salt}, {0x03, Bytes(384, 0xff)}}),
         PairingError::Malformed},
        {"M2 busy", 2, encode({{0x06, {2}}, {0x07, {tlv8::ErrorBusy}}}), PairingError::DeviceRefused},
        {"M4 without proof", 4, encode({{0x06, {4}}}), PairingError::Malformed},
        {"M4 short proof", 4, encode({{0x06, {4}}, {0x04, Bytes(63, 1)}}), PairingError::Malformed},
        {"M4 of state 6", 4, encode({{0x06, {6}}, {0x04, proof}}), PairingError::UnexpectedState},
        {"M6 without encrypted data", 6, encode({{0x06, {6}}}), PairingError::Malformed},
        {"M6 garbage encrypted data", 6, encode({{0x06, {6}}, {0x05, Bytes(80, 9)}}),
         PairingError::DecryptionFailed},
        {"M6 max peers", 6, encode({{0x06, {6}}, {0x07, {tlv8::ErrorMaxPeers}}}),
         PairingError::DeviceRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenSslAccessory appleTv("1234", kAppleTvIdentifier, 9);
        HomeKitPairSetup setup(identity(), std::string("1234"));
        PairingStep step = setup.start();
        for (int answer = 2; answer < c.step; answer += 2) {
            step = setup.receive(appleTv.pairSetup(step.body));
            ASSERT_EQ(step.kind, Kind::Send);
        }
        step = setup.receive(c.answer);
        ASSERT_EQ(step.kind, Kind::Failed);
        EXPECT_EQ(step.failure.error, c.error) << step.failure.describe();
    }
}

TEST(HomeKitPairing, M6MustCarryAllItsItemsInside)
{
    using test_accessory::encode;
    struct Case
    {
        const char* name;
        std::function<Bytes(const OpenSslAccessory&)> inner;
        PairingError error;
    };
    const Bytes signature(64, 1), publicKey(32, 2), id = {'t', 'v'};
    const Case cases[] = {
        {"no identifier",
         [&](const OpenSslAccessory&) {
             return encode({{0x03, publicKey}, {0x0A, signature}});
         },
         PairingError::Malformed},
        {"key of 31 bytes",
         [&](const OpenSslAccessory&) {
             return encode({{0x01, id}, {0x03, Bytes(31, 2)}, {0x0A, signature}});
         },
         PairingError::Malformed},
        {"no signature",
         [&](const OpenSslAccessory&) {
             return encode({{0x01, id}, {0x03, publicKey}});
         },
         PairingError::Malformed},
        {"identifier of 129 bytes",
         [&](const OpenSslAccessory&) {
             return encode({{0x01, Bytes(129, 'x')}, {0x03, publicKey}, {0x0A, signature}});
         },
         PairingError::Malformed},
        {"not TLV8 inside",
         [&](const OpenSslAccessory&) {
             return Bytes{0x01, 40};
         },
         PairingError::DecryptionFailed},
        {"a signature that does not verify",
         [&](const OpenSslAccessory& tv) {
             return encode({{0x01, id}, {0x03, tv.publicKey()}, {0x0A, signature}});
         },
         PairingError::BadSignature},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenSslAccessory appleTv("1234", kAppleTvIdentifier, 11);
        HomeKitPairSetup setup(identity(), std::string("1234"));
        PairingStep step = setup.receive(appleTv.pairSetup(setup.start().body));
        step = setup.receive(appleTv.pairSetup(step.body));
        ASSERT_EQ(step.kind, Kind::Send) << "M5";
        const Bytes sealed = test_accessory::seal(appleTv.setupEncryptionKey(), "PS-Msg06", c.inner(appleTv));
        step = setup.receive(encode({{0x06, {6}}, {0x05, sealed}}));
        ASSERT_EQ(step.kind, Kind::Failed);
        EXPECT_EQ(step.failure.error, c.error) << step.failure.describe();
    }
}

TEST(HomeKitPairing, BackoffCarriesItsDelay)
{
    HomeKitPairSetup setup(identity(), std::string("1234"));
    setup.start();
    const PairingStep step = setup.receive(
        test_accessory::encode({{0x06, {2}}, {0x07, {tlv8::ErrorBackoff}}, {0x08, {0x2c, 0x01}}}));
    ASSERT_EQ(step.kind, Kind::Failed);
    EXPECT_EQ(step.failure.error, PairingError::DeviceRefused);
    EXPECT_EQ(step.failure.deviceCode, tlv8::ErrorBackoff);
    EXPECT_EQ(step.failure.retryDelaySeconds, 300u);
    EXPECT_NE(step.failure.describe().find("retry in 300 s"), std::string::npos) << step.failure.describe();
}

TEST(HomeKitPairing, CallsOutOfOrderEndTheExchange)
{
    {
        HomeKitPairSetup setup(identity(), std::string("1234"));
        EXPECT_EQ(setup.receive(Bytes{0x06, 1, 2}).failure.error, PairingError::OutOfOrder)
            << "answer before M1";
        EXPECT_EQ(setup.start().failure.error, PairingError::OutOfOrder) << "nothing after a failure";
    }
    {
        HomeKitPairSetup setup(identity(), std::string("1234"));
        setup.start();
        EXPECT_EQ(setup.start().failure.error, PairingError::OutOfOrder) << "M1 twice";
    }
    {
        HomeKitPairSetup setup(identity(), std::string("1234"));
        setup.start();
        EXPECT_EQ(setup.providePin("1234").failure.error, PairingError::OutOfOrder) << "PIN nobody asked for";
    }
    {
        OpenSslAccessory appleTv("1234", kAppleTvIdentifier, 13);
        HomeKitPairSetup setup(identity(), std::nullopt);
        ASSERT_EQ(setup.receive(appleTv.pairSetup(setup.start().body)).kind, Kind::NeedPin);
        EXPECT_EQ(setup.providePin("").failure.error, PairingError::UnusablePin);
    }
    {
        HomeKitPairVerify verify(identity(), AccessoryPairing{kAppleTvIdentifier, {}});
        EXPECT_EQ(verify.receive(Bytes{0x06, 1, 2}).failure.error, PairingError::OutOfOrder);
        EXPECT_TRUE(verify.sharedSecret().empty());
    }
}

TEST(HomeKitPairing, NoRandomBytesNoPairing)
{
    FailingRandom random;
    OpenSslAccessory appleTv("1234", kAppleTvIdentifier, 15);
    HomeKitPairSetup setup(identity(), std::string("1234"), random);
    const PairingStep step = setup.receive(appleTv.pairSetup(setup.start().body));
    EXPECT_EQ(step.failure.error, PairingError::Internal);
    HomeKitPairVerify verify(identity(), AccessoryPairing{kAppleTvIdentifier, {}}, random);
    EXPECT_EQ(verify.start().failure.error, PairingError::Internal);
    EXPECT_FALSE(PairingIdentity::generate("id", random));
}

class PairVerifyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        HomeKitPairSetup setup(us, std::string("2580"));
        ASSERT_EQ(runSetup(setup, appleTv).kind, Kind::Done);
        pairing = *setup.accessory();
    }

    OpenSslAccessory appleTv{"2580", kAppleTvIdentifier, 17};
    PairingIdentity us = identity();
    AccessoryPairing pairing;
};

TEST_F(PairVerifyTest, ForgeriesAndStrangersAreRefused)
{
    struct Case
    {
        const char* name;
        std::function<void(OpenSslAccessory&, AccessoryPairing&)> fault;
        PairingError error;
    };
    const Case cases[] = {
        {"signed by a stranger", [](OpenSslAccessory& tv, AccessoryPairing&) { tv.signWithOtherKey = true; },
         PairingError::BadSignature},
        {"another identifier", [](OpenSslAccessory& tv, AccessoryPairing&) { tv.claimedIdentifier = "B0B"; },
         PairingError::UnexpectedAccessory},
        {"a stored key that is not this Apple TV's",
         [](OpenSslAccessory&, AccessoryPairing& stored) { stored.publicKey[5] ^= 1; },
         PairingError::BadSignature},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccessoryPairing stored = pairing;
        appleTv.signWithOtherKey = false;
        appleTv.claimedIdentifier.reset();
        c.fault(appleTv, stored);
        HomeKitPairVerify verify(us, stored);
        const PairingStep end = runVerify(verify, appleTv);
        ASSERT_EQ(end.kind, Kind::Failed);
        EXPECT_EQ(end.failure.error, c.error) << end.failure.describe();
        EXPECT_TRUE(verify.sharedSecret().empty());
        EXPECT_FALSE(appleTv.verified());
    }
}

TEST_F(PairVerifyTest, AnIdentityTheAppleTvDoesNotKnowIsRefusedAtM4)
{
    const PairingIdentity stranger = *PairingIdentity::fromSeed("someone-else", Bytes(32, 0x17));
    HomeKitPairVerify verify(stranger, pairing);
    const PairingStep end = runVerify(verify, appleTv);
    ASSERT_EQ(end.kind, Kind::Failed);
    EXPECT_EQ(end.failure.error, PairingError::DeviceRefused);
    EXPECT_EQ(end.failure.deviceCode, tlv8::ErrorAuthentication);
}

TEST_F(PairVerifyTest, MalformedM2IsRefused)
{
    using test_accessory::encode;
    // The two small-order points 0 and 1 give an all-zero secret.
    const Bytes smallOrder1(32, 0), smallOrder2 = [] {
        Bytes one(32, 0);
        one[0] = 1;
        return one;
    }();
    const Bytes sealed(40, 3);
    struct Case
    {
        const char* name;
        Bytes answer;
        PairingError error;
    };
    const Case cases[] = {
        {"key of 31 bytes", encode({{0x06, {2}}, {0x03, Bytes(31, 9)}, {0x05, sealed}}),
         PairingError::Malformed},
        {"no encrypted data", encode({{0x06, {2}}, {0x03, Bytes(32, 9)}}), PairingError::Malformed},
        {"small-order key 0", encode({{0x06, {2}}, {0x03, smallOrder1}, {0x05, sealed}}),
         PairingError::Malformed},
        {"small-order key 1", encode({{0x06, {2}}, {0x03, smallOrder2}, {0x05, sealed}}),
         PairingError::Malformed},
        {"undecryptable", encode({{0x06, {2}}, {0x03, Bytes(32, 9)}, {0x05, sealed}}),
         PairingError::DecryptionFailed},
        {"state 4", encode({{0x06, {4}}}), PairingError::UnexpectedState},
        {"unavailable", encode({{0x06, {2}}, {0x07, {tlv8::ErrorUnavailable}}}), PairingError::DeviceRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HomeKitPairVerify verify(us, pairing);
        verify.start();
        const PairingStep step = verify.receive(c.answer);
        ASSERT_EQ(step.kind, Kind::Failed);
        EXPECT_EQ(step.failure.error, c.error) << step.failure.describe();
    }
}

TEST_F(PairVerifyTest, EachVerifyMakesAFreshSecret)
{
    HomeKitPairVerify first(us, pairing), second(us, pairing);
    ASSERT_EQ(runVerify(first, appleTv).kind, Kind::Done);
    const Bytes one(first.sharedSecret().begin(), first.sharedSecret().end());
    ASSERT_EQ(runVerify(second, appleTv).kind, Kind::Done);
    const Bytes two(second.sharedSecret().begin(), second.sharedSecret().end());
    EXPECT_EQ(one.size(), 32u);
    EXPECT_NE(one, two);
}

} // namespace
