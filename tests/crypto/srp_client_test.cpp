#include "crypto/srp_client.h"

#include "ReplayRandomSource.h"
#include "hex.h"

// The test server takes the RFC 5054 groups from OpenSSL's own copy of them, so that a fault in
// our table shows as a failed exchange.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/srp.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

namespace {

using BigNumber = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

BigNumber bigNumber(const std::vector<uint8_t>& bytes)
{
    return BigNumber(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr), &BN_free);
}

std::vector<uint8_t> bytesOf(const BIGNUM* number)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(BN_num_bytes(number)));
    BN_bn2bin(number, bytes.data());
    return bytes;
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

const EVP_MD* digestAlgorithm(SRPHash hash)
{
    const EVP_MD* algorithms[] = {EVP_sha1(),   EVP_sha224(), EVP_sha256(),
                                  EVP_sha384(), EVP_sha512(), EVP_ripemd160()};
    return algorithms[hash];
}

std::vector<uint8_t> H(SRPHash hash, const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, digestAlgorithm(hash), nullptr);
    digest.resize(length);
    return digest;
}

std::vector<uint8_t> text(const std::string& s)
{
    return {s.begin(), s.end()};
}

// The server side of one exchange, computed the server's way: S = (A * v^u)^b mod N.
struct TestServer
{
    SRPHash hash;
    const BIGNUM* N;
    const BIGNUM* g;
    std::string username;
    std::string password;
    std::vector<uint8_t> salt; // as sent, possibly with leading zero bytes
    std::vector<uint8_t> b;

    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> context{BN_CTX_new(), &BN_CTX_free};

    BigNumber verifier() const
    {
        const auto saltNumber = bigNumber(salt);
        const auto x =
            bigNumber(H(hash, join({bytesOf(saltNumber.get()), H(hash, text(username + ":" + password))})));
        BigNumber v(BN_new(), &BN_free);
        BN_mod_exp(v.get(), g, x.get(), N, context.get());
        return v;
    }

    BigNumber multiplier() const
    {
        std::vector<uint8_t> paddedG(static_cast<size_t>(BN_num_bytes(N)) - BN_num_bytes(g), 0);
        paddedG = join({paddedG, bytesOf(g)});
        return bigNumber(H(hash, join({bytesOf(N), paddedG})));
    }

    // B = k * v + g^b mod N
    std::vector<uint8_t> publicValue() const
    {
        BigNumber B(BN_new(), &BN_free), gb(BN_new(), &BN_free);
        const auto bNumber = bigNumber(b);
        BN_mod_exp(gb.get(), g, bNumber.get(), N, context.get());
        BN_mod_mul(B.get(), multiplier().get(), verifier().get(), N, context.get());
        BN_mod_add(B.get(), B.get(), gb.get(), N, context.get());
        return bytesOf(B.get());
    }

    std::vector<uint8_t> sharedKey(const std::vector<uint8_t>& A) const
    {
        const auto B = publicValue();
        const auto u = bigNumber(H(hash, join({A, B})));
        BigNumber S(BN_new(), &BN_free);
        BN_mod_exp(S.get(), verifier().get(), u.get(), N, context.get());
        BN_mod_mul(S.get(), S.get(), bigNumber(A).get(), N, context.get());
        BN_mod_exp(S.get(), S.get(), bigNumber(b).get(), N, context.get());
        const auto bytesS = bytesOf(S.get());
        return join({H(hash, join({bytesS, {0, 0, 0, 0}})), H(hash, join({bytesS, {0, 0, 0, 1}}))});
    }

    std::vector<uint8_t> clientProof(const std::vector<uint8_t>& A) const
    {
        std::vector<uint8_t> hashNxorG = H(hash, bytesOf(N));
        const std::vector<uint8_t> hashG = H(hash, bytesOf(g));
        for (size_t i = 0; i < hashNxorG.size(); ++i) {
            hashNxorG[i] ^= hashG[i];
        }
        return H(hash, join({hashNxorG, H(hash, text(username)), bytesOf(bigNumber(salt).get()), A,
                             publicValue(), sharedKey(A)}));
    }

    std::vector<uint8_t> serverProof(const std::vector<uint8_t>& A) const
    {
        return H(hash, join({A, clientProof(A), sharedKey(A)}));
    }
};

const std::vector<uint8_t> kSecretA =
    fromHex("60975527035cf2ad1989806f0407210bc81edc04e2762a56afd529ddda2d4393");
const std::vector<uint8_t> kSecretB =
    fromHex("e487cb59d31ac550471e81f00f6928e01dda08e974a004f49e61f5d105284d20");
const std::vector<uint8_t> kSalt = fromHex("beb25379d1a8581eb5a727673a2441ee");

struct User
{
    SRPUser* record;
    std::vector<uint8_t> A;
    ~User() { srp_client_destroy(record); }
};

// A record for "alice" / "password123", begun with the secret a of kSecretA.
std::unique_ptr<User> begunUser(SRPHash hash, SRPGroup group, const char* nHex = nullptr,
                                const char* gHex = nullptr)
{
    const std::string password = "password123";
    auto user = std::make_unique<User>();
    user->record = srp_client_create(hash, group, "alice", reinterpret_cast<const uint8_t*>(password.data()),
                                     static_cast<int>(password.size()), nHex, gHex);
    EXPECT_NE(user->record, nullptr);
    if (user->record == nullptr) {
        return user;
    }
    ReplayRandomSource random(kSecretA);
    const char* username = nullptr;
    const uint8_t* bytesA = nullptr;
    int lengthA = 0;
    srp_client_begin(user->record, &username, &bytesA, &lengthA, &random);
    EXPECT_STREQ(username, "alice");
    EXPECT_GT(lengthA, 0);
    if (bytesA != nullptr) {
        user->A.assign(bytesA, bytesA + lengthA);
    }
    return user;
}

TestServer serverFor(SRPHash hash, const SRP_gN* group, std::vector<uint8_t> salt = kSalt)
{
    return TestServer{hash, group->N, group->g, "alice", "password123", std::move(salt), kSecretB};
}

// Runs respond against the server and checks M, K and the server's proof.
void expectExchangeSucceeds(User& user, const TestServer& server, const std::vector<uint8_t>& sentB)
{
    const uint8_t* bytesM = nullptr;
    int lengthM = 0;
    srp_client_respond(user.record, server.salt.data(), static_cast<int>(server.salt.size()), sentB.data(),
                       static_cast<int>(sentB.size()), &bytesM, &lengthM);
    ASSERT_NE(bytesM, nullptr);
    const std::vector<uint8_t> M(bytesM, bytesM + lengthM);
    EXPECT_EQ(toHex(M), toHex(server.clientProof(user.A)));
    int keyLength = 0;
    const uint8_t* key = srp_client_shared_key(user.record, &keyLength);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(toHex(key, static_cast<size_t>(keyLength)), toHex(server.sharedKey(user.A)));
    EXPECT_EQ(srp_client_is_authenticated(user.record), 0);
    const std::vector<uint8_t> proof = server.serverProof(user.A);
    srp_client_check_server(user.record, proof.data(), static_cast<int>(proof.size()));
    EXPECT_EQ(srp_client_is_authenticated(user.record), 1);
}

const SRP_gN* openSslGroup(const char* bits)
{
    const SRP_gN* group = SRP_get_default_gN(bits);
    EXPECT_NE(group, nullptr) << bits;
    return group;
}

TEST(SrpClient, CompletesAnExchangeInEveryGroup)
{
    const std::pair<SRPGroup, const char*> groups[] = {
        {SRPGroup1024, "1024"}, {SRPGroup2048, "2048"}, {SRPGroup4096, "4096"}, {SRPGroup8192, "8192"}};
    for (const auto& [group, bits] : groups) {
        SCOPED_TRACE(bits);
        auto user = begunUser(SRPHashSHA1, group);
        const TestServer server = serverFor(SRPHashSHA1, openSslGroup(bits));
        expectExchangeSucceeds(*user, server, server.publicValue());
    }
}

TEST(SrpClient, CompletesAnExchangeWithEveryDigest)
{
    const std::pair<SRPHash, int> hashes[] = {{SRPHashSHA1, 20},   {SRPHashSHA224, 28},
                                              {SRPHashSHA256, 32}, {SRPHashSHA384, 48},
                                              {SRPHashSHA512, 64}, {SRPHashRIPEMD160, 20}};
    for (const auto& [hash, hlen] : hashes) {
        SCOPED_TRACE(hlen);
        auto user = begunUser(hash, SRPGroup2048);
        const TestServer server = serverFor(hash, openSslGroup("2048"));
        expectExchangeSucceeds(*user, server, server.publicValue());
        int keyLength = 0;
        srp_client_shared_key(user->record, &keyLength);
        EXPECT_EQ(keyLength, 2 * hlen);
    }
}

TEST(SrpClient, CustomGroupFromHexText)
{
    const SRP_gN* group = openSslGroup("1024");
    std::unique_ptr<char, void (*)(void*)> nHex(BN_bn2hex(group->N), [](void* p) { OPENSSL_free(p); });
    auto user = begunUser(SRPHashSHA1, SRPGroupCustom, nHex.get(), "2");
    const TestServer server = serverFor(SRPHashSHA1, group);
    expectExchangeSucceeds(*user, server, server.publicValue());
}

TEST(SrpClient, CustomGroupWithGLongerThanNGivesNoProof)
{
    auto user = begunUser(SRPHashSHA1, SRPGroupCustom, "FB", "0102");
    const std::vector<uint8_t> B = fromHex("05");
    const uint8_t* bytesM = kSalt.data();
    int lengthM = -1;
    srp_client_respond(user->record, kSalt.data(), static_cast<int>(kSalt.size()), B.data(), 1, &bytesM,
                       &lengthM);
    EXPECT_EQ(bytesM, nullptr);
    EXPECT_EQ(lengthM, 0);
}

TEST(SrpClient, LeadingZeroBytesOfSaltAndBCarryNoWeight)
{
    const SRP_gN* group = openSslGroup("2048");
    // The server sends its salt with a leading zero byte and B padded with two of them.
    std::vector<uint8_t> salt = kSalt;
    salt[0] = 0;
    auto user = begunUser(SRPHashSHA1, SRPGroup2048);
    const TestServer server = serverFor(SRPHashSHA1, group, salt);
    expectExchangeSucceeds(*user, server, join({{0, 0}, server.publicValue()}));

    // The same exchange with the 15-byte salt and the minimal B gives the same M and K.
    auto trimmed = begunUser(SRPHashSHA1, SRPGroup2048);
    const uint8_t* firstM = nullptr;
    int firstLength = 0;
    const std::vector<uint8_t> B = server.publicValue();
    srp_client_respond(trimmed->record, salt.data() + 1, static_cast<int>(salt.size() - 1), B.data(),
                       static_cast<int>(B.size()), &firstM, &firstLength);
    ASSERT_NE(firstM, nullptr);
    EXPECT_EQ(toHex(firstM, static_cast<size_t>(firstLength)), toHex(server.clientProof(user->A)));
}

TEST(SrpClient, RefusesABThatIsZeroModuloN)
{
    const SRP_gN* group = openSslGroup("2048");
    BigNumber twiceN(BN_dup(group->N), &BN_free);
    BN_lshift1(twiceN.get(), twiceN.get());
    const std::pair<const char*, std::vector<uint8_t>> zeroes[] = {
        {"empty", {}},
        {"256 zero bytes", std::vector<uint8_t>(256, 0)},
        {"N", bytesOf(group->N)},
        {"2N", bytesOf(twiceN.get())},
    };
    for (const auto& [name, B] : zeroes) {
        SCOPED_TRACE(name);
        auto user = begunUser(SRPHashSHA1, SRPGroup2048);
        const uint8_t* bytesM = reinterpret_cast<const uint8_t*>(name);
        int lengthM = -1;
        srp_client_respond(user->record, kSalt.data(), static_cast<int>(kSalt.size()), B.data(),
                           static_cast<int>(B.size()), &bytesM, &lengthM);
        EXPECT_EQ(bytesM, nullptr);
        EXPECT_EQ(lengthM, 0);
        int keyLength = -1;
        EXPECT_EQ(srp_client_shared_key(user->record, &keyLength), nullptr);
        EXPECT_EQ(keyLength, 0);
        // No proof at all can authenticate: not zeros, not the digest of anything.
        const std::vector<uint8_t> zeros(20, 0);
        srp_client_check_server(user->record, zeros.data(), static_cast<int>(zeros.size()));
        const std::vector<uint8_t> digestOfEmpty = H(SRPHashSHA1, {});
        srp_client_check_server(user->record, digestOfEmpty.data(), static_cast<int>(digestOfEmpty.size()));
        EXPECT_EQ(srp_client_is_authenticated(user->record), 0);
    }
}

TEST(SrpClient, AWrongServerProofThenTheRightOne)
{
    auto user = begunUser(SRPHashSHA1, SRPGroup2048);
    const TestServer server = serverFor(SRPHashSHA1, openSslGroup("2048"));
    const std::vector<uint8_t> B = server.publicValue();
    const uint8_t* bytesM = nullptr;
    int lengthM = 0;
    srp_client_respond(user->record, kSalt.data(), static_cast<int>(kSalt.size()), B.data(),
                       static_cast<int>(B.size()), &bytesM, &lengthM);
    ASSERT_EQ(lengthM, 20);
    const std::vector<uint8_t> proof = server.serverProof(user->A);

    for (size_t i = 0; i < proof.size(); ++i) {
        std::vector<uint8_t> wrong = proof;
        wrong[i] ^= 0x01;
        srp_client_check_server(user->record, wrong.data(), static_cast<int>(wrong.size()));
        ASSERT_EQ(srp_client_is_authenticated(user->record), 0) << "byte " << i << " changed";
    }
    srp_client_check_server(user->record, proof.data(), static_cast<int>(proof.size() - 1));
    EXPECT_EQ(srp_client_is_authenticated(user->record), 0) << "a proof one byte short";

    // Bytes past the first hlen are not compared.
    std::vector<uint8_t> longer = join({proof, {0xee}});
    srp_client_check_server(user->record, longer.data(), static_cast<int>(longer.size()));
    EXPECT_EQ(srp_client_is_authenticated(user->record), 1);
    // Once set, a wrong proof does not clear the flag.
    srp_client_check_server(user->record, kSalt.data(), static_cast<int>(kSalt.size()));
    EXPECT_EQ(srp_client_is_authenticated(user->record), 1);
}

TEST(SrpClient, ARecordThatWasNeverBegunGivesNothingAndIsDestroyedCleanly)
{
    const uint8_t password[] = {'2', '2', '7', '1'};
    SRPUser* user = srp_client_create(SRPHashSHA1, SRPGroup2048, "user", password, 4, nullptr, nullptr);
    ASSERT_NE(user, nullptr);
    const std::vector<uint8_t> B = fromHex("02");
    const uint8_t* bytesM = nullptr;
    int lengthM = -1;
    srp_client_respond(user, kSalt.data(), static_cast<int>(kSalt.size()), B.data(), 1, &bytesM, &lengthM);
    EXPECT_EQ(bytesM, nullptr);
    EXPECT_EQ(lengthM, 0);
    EXPECT_EQ(srp_client_shared_key(user, nullptr), nullptr);
    EXPECT_EQ(srp_client_is_authenticated(user), 0);
    srp_client_destroy(user);
    srp_client_destroy(nullptr);
}

TEST(SrpClient, BeginWithoutRandomBytesGivesNothing)
{
    const uint8_t password[] = {'2', '2', '7', '1'};
    SRPUser* user = srp_client_create(SRPHashSHA1, SRPGroup2048, "user", password, 4, nullptr, nullptr);
    ASSERT_NE(user, nullptr);
    ReplayRandomSource tooFew(std::vector<uint8_t>(31, 7));
    const char* username = "unset";
    const uint8_t* bytesA = password;
    int lengthA = -1;
    srp_client_begin(user, &username, &bytesA, &lengthA, &tooFew);
    EXPECT_EQ(username, nullptr);
    EXPECT_EQ(bytesA, nullptr);
    EXPECT_EQ(lengthA, 0);
    srp_client_destroy(user);
}

TEST(SrpClient, CreateRefusesWhatCannotMakeAnExchange)
{
    const uint8_t password[] = {'p'};
    struct Case
    {
        const char* name;
        SRPHash hash;
        SRPGroup group;
        const char* username;
        int passwordLength;
        const char* nHex;
        const char* gHex;
    };
    const Case cases[] = {
        {"unknown digest", static_cast<SRPHash>(6), SRPGroup2048, "u", 1, nullptr, nullptr},
        {"unknown group", SRPHashSHA1, static_cast<SRPGroup>(6), "u", 1, nullptr, nullptr},
        {"negative password length", SRPHashSHA1, SRPGroup2048, "u", -1, nullptr, nullptr},
        {"no username", SRPHashSHA1, SRPGroup2048, nullptr, 1, nullptr, nullptr},
        {"custom group without texts", SRPHashSHA1, SRPGroupCustom, "u", 1, nullptr, nullptr},
        {"custom group, N not hexadecimal", SRPHashSHA1, SRPGroupCustom, "u", 1, "EEAF0AB9XX", "2"},
        {"custom group, empty g", SRPHashSHA1, SRPGroupCustom, "u", 1, "EEAF0AB9", ""},
    };
    for (const Case& c : cases) {
        SRPUser* user =
            srp_client_create(c.hash, c.group, c.username, password, c.passwordLength, c.nHex, c.gHex);
        EXPECT_EQ(user, nullptr) << c.name;
        srp_client_destroy(user);
    }
    EXPECT_EQ(srp_client_create_variant(static_cast<SRPVariant>(2), SRPHashSHA512, SRPGroup3072, "u",
                                        password, 1, nullptr, nullptr),
              nullptr)
        << "unknown variant";
}

// The RFC 5054 variant, as HomeKit-style pairing uses it. The server side is computed here with
// OpenSSL's big numbers and digests, from the rules written out once more: u = H(PAD(A) | PAD(B)),
// k = H(N | PAD(g)), x = H(s | H(I ":" P)), K = H(S), M = H(H(N) xor H(g) | H(I) | s | A | B | K),
// proof = H(A | M | K); s and B as sent, S in minimal form.
struct Rfc5054Server
{
    SRPHash hash;
    const BIGNUM* N;
    const BIGNUM* g;
    std::string username;
    std::string password;
    std::vector<uint8_t> salt;
    std::vector<uint8_t> b;
    bool padB = false; // send B padded to the length of N

    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> context{BN_CTX_new(), &BN_CTX_free};

    std::vector<uint8_t> pad(const std::vector<uint8_t>& bytes) const
    {
        std::vector<uint8_t> padded(static_cast<size_t>(BN_num_bytes(N)) - bytes.size(), 0);
        return join({padded, bytes});
    }

    BigNumber verifier() const
    {
        const auto x = bigNumber(H(hash, join({salt, H(hash, text(username + ":" + password))})));
        BigNumber v(BN_new(), &BN_free);
        BN_mod_exp(v.get(), g, x.get(), N, context.get());
        return v;
    }

    // B = k * v + g^b mod N, as sent.
    std::vector<uint8_t> publicValue() const
    {
        const auto k = bigNumber(H(hash, join({bytesOf(N), pad(bytesOf(g))})));
        BigNumber B(BN_new(), &BN_free), gb(BN_new(), &BN_free);
        BN_mod_exp(gb.get(), g, bigNumber(b).get(), N, context.get());
        BN_mod_mul(B.get(), k.get(), verifier().get(), N, context.get());
        BN_mod_add(B.get(), B.get(), gb.get(), N, context.get());
        return padB ? pad(bytesOf(B.get())) : bytesOf(B.get());
    }

    std::vector<uint8_t> premasterSecret(const std::vector<uint8_t>& A) const
    {
        const auto u = bigNumber(H(hash, join({pad(A), pad(bytesOf(bigNumber(publicValue()).get()))})));
        BigNumber S(BN_new(), &BN_free);
        BN_mod_exp(S.get(), verifier().get(), u.get(), N, context.get());
        BN_mod_mul(S.get(), S.get(), bigNumber(A).get(), N, context.get());
        BN_mod_exp(S.get(), S.get(), bigNumber(b).get(), N, context.get());
        return bytesOf(S.get());
    }

    std::vector<uint8_t> sharedKey(const std::vector<uint8_t>& A) const
    {
        return H(hash, premasterSecret(A));
    }

    std::vector<uint8_t> clientProof(const std::vector<uint8_t>& A) const
    {
        std::vector<uint8_t> hashNxorG = H(hash, bytesOf(N));
        const std::vector<uint8_t> hashG = H(hash, bytesOf(g));
        for (size_t i = 0; i < hashNxorG.size(); ++i) {
            hashNxorG[i] ^= hashG[i];
        }
        return H(hash, join({hashNxorG, H(hash, text(username)), salt, A, publicValue(), sharedKey(A)}));
    }

    std::vector<uint8_t> serverProof(const std::vector<uint8_t>& A) const
    {
        return H(hash, join({A, clientProof(A), sharedKey(A)}));
    }
};

// A record of the RFC 5054 variant, begun with the given secret bytes.
std::unique_ptr<User> begunRfc5054User(SRPHash hash, SRPGroup group, const std::string& username,
                                       const std::string& password, const std::vector<uint8_t>& secret)
{
    auto user = std::make_unique<User>();
    user->record = srp_client_create_variant(SRPVariantRFC5054, hash, group, username.c_str(),
                                             reinterpret_cast<const uint8_t*>(password.data()),
                                             static_cast<int>(password.size()), nullptr, nullptr);
    EXPECT_NE(user->record, nullptr);
    if (user->record == nullptr) {
        return user;
    }
    ReplayRandomSource random(secret);
    const char* name = nullptr;
    const uint8_t* bytesA = nullptr;
    int lengthA = 0;
    srp_client_begin(user->record, &name, &bytesA, &lengthA, &random);
    if (bytesA != nullptr) {
        user->A.assign(bytesA, bytesA + lengthA);
    }
    return user;
}

// Runs respond against the server and checks M, K (hlen bytes) and the server's proof.
void expectRfc5054ExchangeSucceeds(User& user, const Rfc5054Server& server)
{
    const std::vector<uint8_t> B = server.publicValue();
    const uint8_t* bytesM = nullptr;
    int lengthM = 0;
    srp_client_respond(user.record, server.salt.data(), static_cast<int>(server.salt.size()), B.data(),
                       static_cast<int>(B.size()), &bytesM, &lengthM);
    ASSERT_NE(bytesM, nullptr);
    EXPECT_EQ(toHex(bytesM, static_cast<size_t>(lengthM)), toHex(server.clientProof(user.A)));
    int keyLength = 0;
    const uint8_t* key = srp_client_shared_key(user.record, &keyLength);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(toHex(key, static_cast<size_t>(keyLength)), toHex(server.sharedKey(user.A)));
    const std::vector<uint8_t> proof = server.serverProof(user.A);
    srp_client_check_server(user.record, proof.data(), static_cast<int>(proof.size()));
    EXPECT_EQ(srp_client_is_authenticated(user.record), 1);
}

TEST(SrpClientRfc5054, The3072BitGroupIsRfc5054sWithGenerator5)
{
    const SRP_gN* group = openSslGroup("3072");
    ASSERT_NE(group, nullptr);
    EXPECT_TRUE(BN_is_word(group->g, 5));
    EXPECT_EQ(BN_num_bits(group->N), 3072);
    // An exchange only completes when both sides use the same N and g.
    auto user = begunRfc5054User(SRPHashSHA512, SRPGroup3072, "Pair-Setup", "1234", kSecretA);
    ASSERT_EQ(user->A.size(), 384u);
    Rfc5054Server server{SRPHashSHA512, group->N, group->g, "Pair-Setup", "1234", kSalt, kSecretB};
    expectRfc5054ExchangeSucceeds(*user, server);
    int keyLength = 0;
    srp_client_shared_key(user->record, &keyLength);
    EXPECT_EQ(keyLength, 64);
}

// The SRP test vector Apple publishes for the HomeKit Accessory Protocol (non-commercial edition),
// section 5.5.2: the 3072-bit group, SHA-512, "alice" / "password123".
TEST(SrpClientRfc5054, GivesTheHomeKitVector)
{
    const std::vector<uint8_t> expectedA = fromHex("FAB6F5D2615D1E323512E7991CC37443F487DA604CA8C9230FCB04E54"
                                                   "1DCE6280B27CA4680B0374F179DC3BDC7553FE62459798C"
                                                   "701AD864A91390A28C93B644ADBF9C00745B942B79F9012A21B9B7878"
                                                   "2319D83A1F8362866FBD6F46BFC0DDB2E1AB6E4B45A9906"
                                                   "B82E37F05D6F97F6A3EB6E182079759C4F6847837B62321AC1B4FA686"
                                                   "41FCB4BB98DD697A0C73641385F4BAB25B793584CC39FC8"
                                                   "D48D4BD867A9A3C10F8EA12170268E34FE3BBE6FF89998D60DA2F3E42"
                                                   "83CBEC1393D52AF724A57230C604E9FBCE583D7613E6BFF"
                                                   "D67596AD121A8707EEC46944957033686A155F644D5C5863B48F61BDB"
                                                   "F19A53EAB6DAD0A186B8C152E5F5D8CAD4B0EF8AA4EA500"
                                                   "8834C3CD342E5E0F167AD04592CD8BD279639398EF9E114DFAAAB919E"
                                                   "14E850989224DDD98576D79385D2210902E9F9B1F2D86CF"
                                                   "A47EE244635465F71058421A0184BE51DD10CC9D079E6F1604E7AA9B7"
                                                   "CF7883C7D4CE12B06EBE16081E23F27A231D18432D7D1BB"
                                                   "55C28AE21FFCF005F57528D15A88881BB3BBB7FE");
    const std::vector<uint8_t> B = fromHex("40F57088A482D4C7733384FE0D301FDDCA9080AD7D4F6FDF09A01006C3CB6D562"
                                           "E41639AE8FA21DE3B5DBA7585B275589BDB2798"
                                           "63C562807B2B99083CD1429CDBE89E25BFBD7E3CAD3173B2E3C5A0B174DA6D539"
                                           "1E6A06E465F037A4006254839A56BF76DA84B1C"
                                           "94E0AE208576156FE5C140A4BA4FFC9E38C3B07B88845FC6F7DDDA93381FE0CA6"
                                           "084C4CD2D336E5451C464CCB6EC65E7D16E548A"
                                           "273E826284AF2559B6264274215960FFF47BDD63D3AFF064D6137AF769661C9D4"
                                           "FEE47382603C88EAA0980581D07758461B777E4"
                                           "356DDA5835198B51FEEA308D70F75450B71675C08C7D8302FD7539DD1FF2A11CB"
                                           "4258AA70D234436AA42B6A0615F3F915D55CC3B"
                                           "966B2716B36E4D1A06CE5E5D2EA3BEE5A1270E8751DA45B60B997B0FFDB0F9962"
                                           "FEE4F03BEE780BA0A845B1D9271421783AE6601"
                                           "A61EA2E342E4F2E8BC935A409EAD19F221BD1B74E2964DD19FC845F60EFC09338"
                                           "B60B6B256D8CAC889CCA306CC370A0B18C8B886"
                                           "E95DA0AF5235FEF4393020D2B7F3056904759042");
    const std::vector<uint8_t> S = fromHex("F1036FECD017C8239C0D5AF7E0FCF0D408B009E36411618A60B23AABBFC383397"
                                           "268231214BAACDC94CA1C53F442FB51C1B027C3"
                                           "18AE238E16414D60D1881B66486ADE10ED02BA33D098F6CE9BCF1BB0C46CA2C47"
                                           "F2F174C59A9C61E2560899B83EF61131E6FB30B"
                                           "714F4E43B735C9FE6080477C1B83E4093E4D456B9BCA492CF9339D45BC42E67CE"
                                           "6C02C243E49F5DA42A869EC855780E84207B8A1"
                                           "EA6501C478AAC0DFD3D22614F531A00D826B7954AE8B14A985A429315E6DD3664"
                                           "CF47181496A94329CDE8005CAE63C2F9CA4969B"
                                           "FE84001924037C446559BDBB9DB9D4DD142FBCD75EEF2E162C843065D99E8F057"
                                           "62C4DB7ABD9DB203D41AC85A58C05BD4E2DBF82"
                                           "2A934523D54E0653D376CE8B56DCB4527DDDC1B994DC7509463A7468D7F02B1BE"
                                           "B1685714CE1DD1E71808A137F788847B7C6B7BF"
                                           "A1364474B3B7E89478954F6A8E68D45B85A88E4EBFEC13368EC0891C3BC86CF50"
                                           "097880178D86135E728723458538858D715B7B2"
                                           "47406222C1019F53603F016952D497100858824C");
    const std::string expectedK =
        "5cbc219db052138ee1148c71cd4498963d682549ce91ca24f098468f06015beb6af245c2093f98c3"
        "651bca83ab8cab2b580bbf02184fefdf26142f73df95ac50";
    ASSERT_EQ(toHex(H(SRPHashSHA512, S)), expectedK) << "the vector's K is SHA-512 of its S";

    auto user = begunRfc5054User(SRPHashSHA512, SRPGroup3072, "alice", "password123", kSecretA);
    EXPECT_EQ(toHex(user->A), toHex(expectedA));
    const uint8_t* bytesM = nullptr;
    int lengthM = 0;
    srp_client_respond(user->record, kSalt.data(), static_cast<int>(kSalt.size()), B.data(),
                       static_cast<int>(B.size()), &bytesM, &lengthM);
    ASSERT_EQ(lengthM, 64);
    int keyLength = 0;
    const uint8_t* key = srp_client_shared_key(user->record, &keyLength);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(toHex(key, static_cast<size_t>(keyLength)), expectedK);

    // The OpenSSL server with the vector's b gives the vector's B and agrees on the proofs.
    const SRP_gN* group = openSslGroup("3072");
    Rfc5054Server server{SRPHashSHA512, group->N, group->g, "alice", "password123", kSalt, kSecretB};
    EXPECT_EQ(toHex(server.publicValue()), toHex(B));
    EXPECT_EQ(toHex(server.premasterSecret(user->A)), toHex(S));
    EXPECT_EQ(toHex(bytesM, 64), toHex(server.clientProof(user->A)));
}

// RFC 5054, Appendix B (1024-bit group, SHA-1): A and B are full length there, so u is the RFC's,
// and K = H(S) of the RFC's S.
TEST(SrpClientRfc5054, GivesTheRfc5054AppendixBValues)
{
    const std::vector<uint8_t> expectedA = fromHex("61D5E490F6F1B79547B0704C436F523DD0E560F0C64115BB72557EC44"
                                                   "352E8903211C04692272D8B2D1A5358A2CF1B6E0BFCF99F"
                                                   "921530EC8E39356179EAE45E42BA92AEACED825171E1E8B9AF6D9C03E"
                                                   "1327F44BE087EF06530E69F66615261EEF54073CA11CF58"
                                                   "58F0EDFDFE15EFEAB349EF5D76988A3672FAC47B0769447B");
    const std::vector<uint8_t> B = fromHex("BD0C61512C692C0CB6D041FA01BB152D4916A1E77AF46AE105393011BAF38964D"
                                           "C46A0670DD125B95A981652236F99D9B681CBF8"
                                           "7837EC996C6DA04453728610D0C6DDB58B318885D7D82C7F8DEB75CE7BD4FBAA3"
                                           "7089E6F9C6059F388838E7A00030B331EB76840"
                                           "910440B1B27AAEAEEB4012B7D7665238A8E3FB004B117B58");
    const std::vector<uint8_t> S = fromHex("B0DC82BABCF30674AE450C0287745E7990A3381F63B387AAF271A10D233861E35"
                                           "9B48220F7C4693C9AE12B0A6F67809F0876E2D0"
                                           "13800D6C41BB59B6D5979B5C00A172B4A2A5903A0BDCAF8A709585EB2AFAFA8F3"
                                           "499B200210DCC1F10EB33943CD67FC88A2F39A4"
                                           "BE5BEC4EC0A3212DC346D7E474B29EDE8A469FFECA686E5A");
    auto user = begunRfc5054User(SRPHashSHA1, SRPGroup1024, "alice", "password123", kSecretA);
    EXPECT_EQ(toHex(user->A), toHex(expectedA));
    const uint8_t* bytesM = nullptr;
    int lengthM = 0;
    srp_client_respond(user->record, kSalt.data(), static_cast<int>(kSalt.size()), B.data(),
                       static_cast<int>(B.size()), &bytesM, &lengthM);
    ASSERT_EQ(lengthM, 20);
    int keyLength = 0;
    const uint8_t* key = srp_client_shared_key(user->record, &keyLength);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(toHex(key, static_cast<size_t>(keyLength)), toHex(H(SRPHashSHA1, S)));
}

// Random a, b, salts, passwords: both sides agree on K and on both proofs.
TEST(SrpClientRfc5054, AgreesWithAnOpenSslServerOnRandomInputs)
{
    const SRP_gN* group = openSslGroup("3072");
    std::mt19937 generator(3072);
    auto randomBytes = [&generator](size_t length) {
        std::vector<uint8_t> bytes(length);
        for (uint8_t& byte : bytes) {
            byte = static_cast<uint8_t>(generator());
        }
        return bytes;
    };
    for (int run = 0; run < 40; ++run) {
        SCOPED_TRACE(run);
        std::vector<uint8_t> salt = randomBytes(16);
        if (run % 4 == 0) {
            salt[0] = 0; // a salt that starts with zero enters as it came
        }
        const std::string password = std::to_string(generator() % 10000);
        auto user = begunRfc5054User(SRPHashSHA512, SRPGroup3072, "Pair-Setup", password, randomBytes(32));
        ASSERT_EQ(user->A.size(), 384u);
        Rfc5054Server server{SRPHashSHA512, group->N, group->g,       "Pair-Setup",
                             password,      salt,     randomBytes(32)};
        server.padB = run % 2 == 0;
        expectRfc5054ExchangeSucceeds(*user, server);
    }
}

// One B in 256 is shorter than N: u pads it, M hashes it as the server sent it.
TEST(SrpClientRfc5054, AShortBIsPaddedForUAndHashedAsSentInTheProof)
{
    const SRP_gN* group = openSslGroup("3072");
    std::mt19937 generator(256);
    Rfc5054Server server{SRPHashSHA512, group->N, group->g, "Pair-Setup", "3939", kSalt, {}};
    do {
        server.b.resize(32);
        for (uint8_t& byte : server.b) {
            byte = static_cast<uint8_t>(generator());
        }
    } while (server.publicValue().size() == 384);
    for (bool padded : {false, true}) {
        SCOPED_TRACE(padded ? "sent padded" : "sent minimal");
        server.padB = padded;
        auto user = begunRfc5054User(SRPHashSHA512, SRPGroup3072, "Pair-Setup", "3939", kSecretA);
        expectRfc5054ExchangeSucceeds(*user, server);
    }
}

// a is drawn again while A would be shorter than N, so A never needs padding.
TEST(SrpClientRfc5054, DrawsAgainForAShortA)
{
    const SRP_gN* group = openSslGroup("3072");
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> context(BN_CTX_new(), &BN_CTX_free);
    std::mt19937 generator(384);
    std::vector<uint8_t> shortSecret(32);
    BigNumber A(BN_new(), &BN_free);
    do {
        for (uint8_t& byte : shortSecret) {
            byte = static_cast<uint8_t>(generator());
        }
        BN_mod_exp(A.get(), group->g, bigNumber(shortSecret).get(), group->N, context.get());
    } while (BN_num_bytes(A.get()) == 384);

    auto user =
        begunRfc5054User(SRPHashSHA512, SRPGroup3072, "Pair-Setup", "3939", join({shortSecret, kSecretA}));
    auto direct = begunRfc5054User(SRPHashSHA512, SRPGroup3072, "Pair-Setup", "3939", kSecretA);
    EXPECT_EQ(toHex(user->A), toHex(direct->A));

    // With only short draws available, begin gives nothing.
    auto starved = begunRfc5054User(SRPHashSHA512, SRPGroup3072, "Pair-Setup", "3939", shortSecret);
    EXPECT_TRUE(starved->A.empty());
}

TEST(SrpClientRfc5054, RefusesABThatIsNotBelowN)
{
    const SRP_gN* group = openSslGroup("3072");
    BigNumber NplusOne(BN_dup(group->N), &BN_free);
    BN_add_word(NplusOne.get(), 1);
    Rfc5054Server server{SRPHashSHA512, group->N, group->g, "Pair-Setup", "3939", kSalt, kSecretB};
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"zero", std::vector<uint8_t>(384, 0)},
        {"N", bytesOf(group->N)},
        {"N + 1", bytesOf(NplusOne.get())},
        {"a good B behind a 385th byte", join({{0}, server.publicValue()})},
    };
    for (const auto& [name, B] : cases) {
        SCOPED_TRACE(name);
        auto user = begunRfc5054User(SRPHashSHA512, SRPGroup3072, "Pair-Setup", "3939", kSecretA);
        const uint8_t* bytesM = kSalt.data();
        int lengthM = -1;
        srp_client_respond(user->record, kSalt.data(), static_cast<int>(kSalt.size()), B.data(),
                           static_cast<int>(B.size()), &bytesM, &lengthM);
        EXPECT_EQ(bytesM, nullptr);
        EXPECT_EQ(lengthM, 0);
        EXPECT_EQ(srp_client_shared_key(user->record, nullptr), nullptr);
    }
}

} // namespace
