// Times each operation of orvanta_crypto beside OpenSSL's equivalent, alternating the two in
// rounds, and prints the medians. The last figure is a whole HomeKit-style pairing, client side
// (pair-setup M1 to M6 and pair-verify M1 to M4 through src/pairing), beside the same
// arithmetic done with OpenSSL calls; the Apple TV's answers come from an Apple TV side made of
// OpenSSL calls (tests/pairing/OpenSslAccessory), recorded once, so that only the client is timed.
//     BENCH <figure> ours=<ns/op> ref=<ns/op> ratio=<ours/ref>
// Usage: crypto_bench [--rounds N]

#include "crypto/RandomSource.h"
#include "crypto/ed25519.h"
#include "crypto/sha512.h"
#include "crypto/srp_client.h"
#include "crypto/x25519.h"
#include "pairing/HomeKitPairSetup.h"
#include "pairing/HomeKitPairVerify.h"

#include "OpenSslAccessory.h"

// The SRP reference takes the 2048-bit group from OpenSSL's SRP module, deprecated but present.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/srp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Folds results into something the compiler must keep.
volatile uint8_t sink;

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "crypto_bench: %s failed\n", what);
        std::exit(1);
    }
}

struct Figure
{
    std::string name;
    std::function<void()> ours;
    std::function<void()> reference;
};

double nanosecondsPerOperation(const std::function<void()>& operation, long iterations)
{
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < iterations; ++i) {
        operation();
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(iterations);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Each round runs ours, then the reference, for about 100 ms each.
void run(const Figure& figure, int rounds)
{
    const double estimate =
        std::max(nanosecondsPerOperation(figure.ours, 3), nanosecondsPerOperation(figure.reference, 3));
    const long iterations = std::max(1L, static_cast<long>(100e6 / estimate));
    std::vector<double> ours, reference;
    for (int round = 0; round < rounds; ++round) {
        ours.push_back(nanosecondsPerOperation(figure.ours, iterations));
        reference.push_back(nanosecondsPerOperation(figure.reference, iterations));
    }
    const double oursMedian = median(ours);
    const double referenceMedian = median(reference);
    std::printf("BENCH %s ours=%.0f ref=%.0f ratio=%.3f\n", figure.name.c_str(), oursMedian, referenceMedian,
                oursMedian / referenceMedian);
    std::fflush(stdout);
}

std::vector<uint8_t> randomBytes(size_t length)
{
    std::vector<uint8_t> bytes(length);
    require(RAND_bytes(bytes.data(), static_cast<int>(length)) == 1, "RAND_bytes");
    return bytes;
}

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Figure ed25519Signing()
{
    static const std::vector<uint8_t> seed = randomBytes(kEd25519SeedSize);
    static const std::vector<uint8_t> message = randomBytes(64); // the size pair-verify signs
    static uint8_t publicKey[kEd25519PublicKeySize];
    static uint8_t privateKey[kEd25519PrivateKeySize];
    ed25519_make_keypair(publicKey, privateKey, seed.data());

    static Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()),
                   &EVP_PKEY_free);
    static std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                           &EVP_MD_CTX_free);
    require(key && context && EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1,
            "EVP_DigestSignInit");
    return {"ed25519_sign",
            [] {
                uint8_t signature[kEd25519SignatureSize];
                ed25519_make_signature(signature, message.data(), message.size(), publicKey, privateKey);
                sink = sink + signature[0];
            },
            [] {
                uint8_t signature[kEd25519SignatureSize];
                size_t length = sizeof signature;
                require(EVP_DigestSign(context.get(), signature, &length, message.data(), message.size()) ==
                            1,
                        "EVP_DigestSign");
                sink = sink + signature[0];
            }};
}

Figure x25519SharedSecret()
{
    static const std::vector<uint8_t> scalar = randomBytes(kX25519Size);
    static uint8_t peerPublic[kX25519Size];
    x25519_multiply(peerPublic, randomBytes(kX25519Size).data(), kX25519BasePoint);

    static Key own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar.data(), scalar.size()),
                   &EVP_PKEY_free);
    static Key peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublic, sizeof peerPublic),
                    &EVP_PKEY_free);
    static std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new(own.get(), nullptr), &EVP_PKEY_CTX_free);
    require(context && EVP_PKEY_derive_init(context.get()) == 1 &&
                EVP_PKEY_derive_set_peer(context.get(), peer.get()) == 1,
            "EVP_PKEY_derive_init");
    return {"x25519",
            [] {
                uint8_t out[kX25519Size];
                x25519_multiply(out, scalar.data(), peerPublic);
                sink = sink + out[0];
            },
            [] {
                uint8_t out[kX25519Size];
                size_t length = sizeof out;
                require(EVP_PKEY_derive(context.get(), out, &length) == 1, "EVP_PKEY_derive");
                sink = sink + out[0];
            }};
}

Figure sha512OneMebibyte()
{
    static const std::vector<uint8_t> data = randomBytes(1 << 20);
    return {"sha512_1mib",
            [] {
                uint8_t digest[kSha512DigestSize];
                require(sha512_digest(data.data(), data.size(), digest) == 0, "sha512_digest");
                sink = sink + digest[0];
            },
            [] {
                uint8_t digest[EVP_MAX_MD_SIZE];
                require(EVP_Digest(data.data(), data.size(), digest, nullptr, EVP_sha512(), nullptr) == 1,
                        "EVP_Digest");
                sink = sink + digest[0];
            }};
}

// The exponentiations an SRP client makes with the 2048-bit group and SHA-1, done with BN_mod_exp
// on exponents of the same sizes and with the same constant-time flag.
struct SrpReference
{
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> context{BN_CTX_new(), &BN_CTX_free};
    BIGNUM* N = BN_new();
    BIGNUM* g = BN_new();
    BIGNUM* a = BN_new();        // 256 bits
    BIGNUM* x = BN_new();        // 160 bits, a SHA-1 digest
    BIGNUM* base = BN_new();     // B - k g^x mod N
    BIGNUM* exponent = BN_new(); // a + u x, about 320 bits
    BIGNUM* result = BN_new();

    SrpReference()
    {
        const SRP_gN* group = SRP_get_default_gN("2048");
        require(group != nullptr && BN_copy(N, group->N) != nullptr && BN_copy(g, group->g) != nullptr &&
                    BN_rand(a, 256, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
                    BN_rand(x, 160, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
                    BN_rand_range(base, N) == 1 &&
                    BN_rand(exponent, 320, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1,
                "SRP reference set-up");
        BN_set_flags(a, BN_FLG_CONSTTIME);
        BN_set_flags(x, BN_FLG_CONSTTIME);
        BN_set_flags(exponent, BN_FLG_CONSTTIME);
    }
    ~SrpReference()
    {
        for (BIGNUM* number : {N, g, a, x, base, exponent, result}) {
            BN_free(number);
        }
    }
    SrpReference(const SrpReference&) = delete;
    SrpReference& operator=(const SrpReference&) = delete;

    void exponentiate(const BIGNUM* number, const BIGNUM* power)
    {
        require(BN_mod_exp(result, number, power, N, context.get()) == 1, "BN_mod_exp");
        sink = sink + static_cast<uint8_t>(BN_get_word(result));
    }
};

struct SrpExchange
{
    SRPUser* user = nullptr;
    std::vector<uint8_t> salt = randomBytes(16);
    std::vector<uint8_t> B = randomBytes(256);

    SrpExchange()
    {
        const uint8_t pin[] = {'2', '2', '7', '1'};
        user = srp_client_create(SRPHashSHA1, SRPGroup2048, "75FBEEC773CFC563", pin, 4, nullptr, nullptr);
        require(user != nullptr, "srp_client_create");
        B[0] &= 0x7f; // below N
        begin();
    }
    ~SrpExchange() { srp_client_destroy(user); }
    SrpExchange(const SrpExchange&) = delete;
    SrpExchange& operator=(const SrpExchange&) = delete;

    void begin()
    {
        const char* username = nullptr;
        const uint8_t* bytesA = nullptr;
        int lengthA = 0;
        srp_client_begin(user, &username, &bytesA, &lengthA);
        require(lengthA > 0, "srp_client_begin");
    }
    void respond()
    {
        const uint8_t* bytesM = nullptr;
        int lengthM = 0;
        srp_client_respond(user, salt.data(), static_cast<int>(salt.size()), B.data(),
                           static_cast<int>(B.size()), &bytesM, &lengthM);
        require(lengthM == 20, "srp_client_respond");
        sink = sink + bytesM[0];
    }
};

std::vector<Figure> srpFigures()
{
    static SrpExchange exchange;
    static SrpReference reference;
    return {
        {"srp_respond", [] { exchange.respond(); },
         [] {
             reference.exponentiate(reference.g, reference.x);
             reference.exponentiate(reference.base, reference.exponent);
         }},
        {"srp_begin_respond",
         [] {
             exchange.begin();
             exchange.respond();
         },
         [] {
             reference.exponentiate(reference.g, reference.a);
             reference.exponentiate(reference.g, reference.x);
             reference.exponentiate(reference.base, reference.exponent);
         }},
    };
}

// Random bytes from a seed, the same on every run, so that the recorded answers fit.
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

using Bytes = std::vector<uint8_t>;

// One pairing as the Apple TV answers it: the answers to pair-setup M1, M3, M5 and to
// pair-verify M1, M3, for a client whose random bytes come from kSetupSeed and kVerifySeed.
struct PairingTranscript
{
    static constexpr uint32_t kSetupSeed = 11;
    static constexpr uint32_t kVerifySeed = 12;
    PairingIdentity identity = *PairingIdentity::fromSeed("Orvanta-BENCH", Bytes(32, 0x61));
    std::vector<Bytes> setupAnswers;
    std::vector<Bytes> verifyAnswers;
    AccessoryPairing accessory;
    // What the reference needs of the exchange: salt, B, the Apple TV's long-term key and the
    // pair-verify answer's public key and sealed data.
    Bytes salt, B, verifyPublic, verifySealed;

    PairingTranscript()
    {
        OpenSslAccessory appleTv("2718", "B3E0C3A2-6C1F-4D9A-9B7E-BENCHAPPLETV", 13);
        SeededRandom setupRandom(kSetupSeed);
        HomeKitPairSetup setup(identity, std::string("2718"), setupRandom);
        PairingStep step = setup.start();
        while (step.kind == PairingStep::Kind::Send) {
            setupAnswers.push_back(appleTv.pairSetup(step.body));
            step = setup.receive(setupAnswers.back());
        }
        require(step.kind == PairingStep::Kind::Done, "recorded pair-setup");
        accessory = *setup.accessory();
        SeededRandom verifyRandom(kVerifySeed);
        HomeKitPairVerify verify(identity, accessory, verifyRandom);
        step = verify.start();
        while (step.kind == PairingStep::Kind::Send) {
            verifyAnswers.push_back(appleTv.pairVerify(step.body));
            step = verify.receive(verifyAnswers.back());
        }
        require(step.kind == PairingStep::Kind::Done, "recorded pair-verify");
        const auto m2 = test_accessory::decode(setupAnswers[0]);
        salt = m2->at(0x02);
        B = m2->at(0x03);
        const auto verifyM2 = test_accessory::decode(verifyAnswers[0]);
        verifyPublic = verifyM2->at(0x03);
        verifySealed = verifyM2->at(0x05);
    }
};

// Our client: every step of src/pairing, with the recorded answers.
void pairWithOurCode(const PairingTranscript& transcript)
{
    SeededRandom setupRandom(PairingTranscript::kSetupSeed);
    HomeKitPairSetup setup(transcript.identity, std::string("2718"), setupRandom);
    PairingStep step = setup.start();
    for (const Bytes& answer : transcript.setupAnswers) {
        step = setup.receive(answer);
    }
    require(step.kind == PairingStep::Kind::Done, "pair-setup");
    SeededRandom verifyRandom(PairingTranscript::kVerifySeed);
    HomeKitPairVerify verify(transcript.identity, transcript.accessory, verifyRandom);
    step = verify.start();
    for (const Bytes& answer : transcript.verifyAnswers) {
        step = verify.receive(answer);
    }
    require(step.kind == PairingStep::Kind::Done, "pair-verify");
    sink = sink + verify.sharedSecret()[0];
}

Bytes sha512Of(std::initializer_list<Bytes> parts)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    Bytes digest(64);
    require(EVP_DigestInit_ex(context.get(), EVP_sha512(), nullptr) == 1, "SHA-512");
    for (const Bytes& part : parts) {
        require(EVP_DigestUpdate(context.get(), part.data(), part.size()) == 1, "SHA-512");
    }
    require(EVP_DigestFinal_ex(context.get(), digest.data(), nullptr) == 1, "SHA-512");
    return digest;
}

Bytes numberBytes(const BIGNUM* number, int length)
{
    Bytes bytes(static_cast<size_t>(length));
    require(BN_bn2binpad(number, bytes.data(), length) == length, "BN_bn2binpad");
    return bytes;
}

Bytes ed25519SignWithOpenSsl(const Bytes& seed, const Bytes& message)
{
    Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()),
            &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    Bytes signature(64);
    size_t length = signature.size();
    require(key && EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) == 1,
            "Ed25519 sign");
    return signature;
}

void ed25519VerifyWithOpenSsl(const uint8_t* publicKey, const Bytes& message, const uint8_t* signature)
{
    Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey, 32), &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    require(key && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1, "Ed25519");
    sink = sink + static_cast<uint8_t>(
                      EVP_DigestVerify(context.get(), signature, 64, message.data(), message.size()));
}

// The client's arithmetic of the same pairing with OpenSSL calls: SRP-6a over the 3072-bit
// group, the HKDF derivations, the seals and opens, the signatures and their checks, X25519.
// Message parsing aside, the work our code does.
void pairWithOpenSsl(const PairingTranscript& transcript)
{
    static const SRP_gN* group = SRP_get_default_gN("3072");
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> context(BN_CTX_new(), &BN_CTX_free);
    auto number = [](const Bytes& bytes) {
        return std::unique_ptr<BIGNUM, decltype(&BN_clear_free)>(
            BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr), &BN_clear_free);
    };
    Bytes secret(32);
    SeededRandom setupRandom(PairingTranscript::kSetupSeed);
    require(setupRandom.fill(secret.data(), secret.size()), "random");
    auto a = number(secret), A = number({}), gx = number({}), base = number({}), S = number({});
    BN_set_flags(a.get(), BN_FLG_CONSTTIME);
    require(BN_mod_exp(A.get(), group->g, a.get(), group->N, context.get()) == 1, "A");
    const Bytes bytesA = numberBytes(A.get(), 384);
    const Bytes pin = {'2', '7', '1', '8'};
    const Bytes username = {'P', 'a', 'i', 'r', '-', 'S', 'e', 't', 'u', 'p'};
    const Bytes colon = {':'};
    auto x = number(sha512Of({transcript.salt, sha512Of({username, colon, pin})}));
    auto k = number(sha512Of({numberBytes(group->N, 384), numberBytes(group->g, 384)}));
    auto u = number(sha512Of({bytesA, transcript.B}));
    auto exponent = number({});
    BN_set_flags(x.get(), BN_FLG_CONSTTIME);
    require(BN_mod_exp(gx.get(), group->g, x.get(), group->N, context.get()) == 1 &&
                BN_mod_mul(gx.get(), k.get(), gx.get(), group->N, context.get()) == 1 &&
                BN_mod_sub(base.get(), number(transcript.B).get(), gx.get(), group->N, context.get()) == 1 &&
                BN_mul(exponent.get(), u.get(), x.get(), context.get()) == 1 &&
                BN_add(exponent.get(), exponent.get(), a.get()) == 1,
            "SRP");
    BN_set_flags(exponent.get(), BN_FLG_CONSTTIME);
    require(BN_mod_exp(S.get(), base.get(), exponent.get(), group->N, context.get()) == 1, "S");
    const Bytes K = sha512Of({numberBytes(S.get(), BN_num_bytes(S.get()))});
    Bytes hashNxorG = sha512Of({numberBytes(group->N, 384)});
    const Bytes hashG = sha512Of({numberBytes(group->g, 1)});
    for (size_t i = 0; i < hashNxorG.size(); ++i) {
        hashNxorG[i] ^= hashG[i];
    }
    const Bytes M1 = sha512Of({hashNxorG, sha512Of({username}), transcript.salt, bytesA, transcript.B, K});
    sink = sink + sha512Of({bytesA, M1, K})[0];

    const Bytes setupKey =
        test_accessory::hkdfSha512(K, "Pair-Setup-Encrypt-Salt", "Pair-Setup-Encrypt-Info");
    const Bytes controllerX =
        test_accessory::hkdfSha512(K, "Pair-Setup-Controller-Sign-Salt", "Pair-Setup-Controller-Sign-Info");
    const auto seed = transcript.identity.seed();
    const Bytes seedBytes(seed.begin(), seed.end());
    const Bytes signature = ed25519SignWithOpenSsl(seedBytes, controllerX);
    sink = sink + test_accessory::seal(setupKey, "PS-Msg05", Bytes(13 + 32 + 64 + 6, 1))[0];
    const auto m6 = test_accessory::decode(transcript.setupAnswers[2]);
    const auto inner6 = test_accessory::open(setupKey, "PS-Msg06", m6->at(0x05));
    const Bytes accessoryX =
        test_accessory::hkdfSha512(K, "Pair-Setup-Accessory-Sign-Salt", "Pair-Setup-Accessory-Sign-Info");
    ed25519VerifyWithOpenSsl(transcript.accessory.publicKey.data(), accessoryX, signature.data());
    sink = sink + (*inner6)[0];

    SeededRandom verifyRandom(PairingTranscript::kVerifySeed);
    Bytes ephemeral(32);
    require(verifyRandom.fill(ephemeral.data(), ephemeral.size()), "random");
    Key own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, ephemeral.data(), 32), &EVP_PKEY_free);
    Key peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, transcript.verifyPublic.data(), 32),
             &EVP_PKEY_free);
    Bytes ownPublic(32), shared(32);
    size_t length = 32;
    require(EVP_PKEY_get_raw_public_key(own.get(), ownPublic.data(), &length) == 1, "X25519 public");
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> derive(EVP_PKEY_CTX_new(own.get(), nullptr),
                                                                       &EVP_PKEY_CTX_free);
    require(EVP_PKEY_derive_init(derive.get()) == 1 &&
                EVP_PKEY_derive_set_peer(derive.get(), peer.get()) == 1 &&
                EVP_PKEY_derive(derive.get(), shared.data(), &length) == 1,
            "X25519");
    const Bytes verifyKey =
        test_accessory::hkdfSha512(shared, "Pair-Verify-Encrypt-Salt", "Pair-Verify-Encrypt-Info");
    const auto inner2 = test_accessory::open(verifyKey, "PV-Msg02", transcript.verifySealed);
    require(inner2.has_value(), "PV-Msg02");
    const auto items = test_accessory::decode(*inner2);
    const Bytes accessoryInfo = [&] {
        Bytes info = transcript.verifyPublic;
        info.insert(info.end(), items->at(0x01).begin(), items->at(0x01).end());
        info.insert(info.end(), ownPublic.begin(), ownPublic.end());
        return info;
    }();
    ed25519VerifyWithOpenSsl(transcript.accessory.publicKey.data(), accessoryInfo, items->at(0x0A).data());
    const Bytes ourSignature = ed25519SignWithOpenSsl(seedBytes, accessoryInfo);
    sink = sink + test_accessory::seal(verifyKey, "PV-Msg03", Bytes(13 + 2 + 64 + 2, 1))[0] + ourSignature[0];
}

Figure homeKitPairing()
{
    static const PairingTranscript transcript;
    return {"homekit_pairing", [] { pairWithOurCode(transcript); }, [] { pairWithOpenSsl(transcript); }};
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 7;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: crypto_bench [--rounds N]\n");
            return 2;
        }
    }
    std::vector<Figure> figures = {ed25519Signing(), x25519SharedSecret(), sha512OneMebibyte()};
    for (Figure& figure : srpFigures()) {
        figures.push_back(std::move(figure));
    }
    figures.push_back(homeKitPairing());
    for (const Figure& figure : figures) {
        run(figure, rounds);
    }
    return 0;
}
