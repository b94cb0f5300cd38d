#include "crypto/hkdf.h"

#include "hex.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>
#include <random>
#include <string>

namespace {

std::vector<uint8_t> range(int first, int last)
{
    std::vector<uint8_t> bytes;
    for (int value = first; value <= last; ++value) {
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

// RFC 5869, Appendix A, the SHA-256 cases 1 to 3.
TEST(Hkdf, GivesTheRfc5869Outputs)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> inputKey, salt, info;
        const char* output;
    };
    const Case cases[] = {
        {"A.1 basic", std::vector<uint8_t>(22, 0x0b), range(0x00, 0x0c), range(0xf0, 0xf9),
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"A.2 longer inputs", range(0x00, 0x4f), range(0x60, 0xaf), range(0xb0, 0xff),
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3"
         "275600"
         "c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {"A.3 no salt, no info",
         std::vector<uint8_t>(22, 0x0b),
         {},
         {},
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> expected = fromHex(c.output);
        std::vector<uint8_t> output(expected.size());
        ASSERT_TRUE(hkdf(HkdfDigest::Sha256, c.inputKey.data(), c.inputKey.size(), c.salt.data(),
                         c.salt.size(), c.info.data(), c.info.size(), output.data(), output.size()));
        EXPECT_EQ(toHex(output), c.output);
    }
}

// OpenSSL's own HKDF, through its KDF interface.
std::vector<uint8_t> openSslHkdfSha512(const std::vector<uint8_t>& inputKey, const std::vector<uint8_t>& salt,
                                       const std::vector<uint8_t>& info, size_t length)
{
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr),
                                                          &EVP_KDF_free);
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(EVP_KDF_CTX_new(kdf.get()),
                                                                      &EVP_KDF_CTX_free);
    char digest[] = "SHA512";
    uint8_t none = 0;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY,
                                          inputKey.empty() ? &none : const_cast<uint8_t*>(inputKey.data()),
                                          inputKey.size()),
        OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_SALT, salt.empty() ? &none : const_cast<uint8_t*>(salt.data()), salt.size()),
        OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_INFO, info.empty() ? &none : const_cast<uint8_t*>(info.data()), info.size()),
        OSSL_PARAM_construct_end(),
    };
    std::vector<uint8_t> output(length);
    EXPECT_EQ(EVP_KDF_derive(context.get(), output.data(), output.size(), params), 1);
    return output;
}

TEST(Hkdf, Sha512AgreesWithOpenSslOnRandomInputs)
{
    std::mt19937 generator(5869);
    auto randomBytes = [&generator](size_t length) {
        std::vector<uint8_t> bytes(length);
        for (uint8_t& byte : bytes) {
            byte = static_cast<uint8_t>(generator());
        }
        return bytes;
    };
    for (int run = 0; run < 200; ++run) {
        const std::vector<uint8_t> inputKey = randomBytes(1 + generator() % 100);
        const std::vector<uint8_t> salt = randomBytes(generator() % 130);
        const std::vector<uint8_t> info = randomBytes(generator() % 70);
        const size_t length = 1 + generator() % 300;
        std::vector<uint8_t> output(length);
        ASSERT_TRUE(hkdf(HkdfDigest::Sha512, inputKey.data(), inputKey.size(), salt.data(), salt.size(),
                         info.data(), info.size(), output.data(), output.size()));
        ASSERT_EQ(toHex(output), toHex(openSslHkdfSha512(inputKey, salt, info, length))) << "run " << run;
    }
}

TEST(Hkdf, TextFormAndLimits)
{
    const std::vector<uint8_t> secret(32, 0x42);
    const std::string salt = "Pair-Verify-Encrypt-Salt", info = "Pair-Verify-Encrypt-Info";
    uint8_t key[32];
    ASSERT_TRUE(hkdf_sha512(secret.data(), secret.size(), salt.c_str(), info.c_str(), key, sizeof key));
    EXPECT_EQ(toHex(key, sizeof key),
              toHex(openSslHkdfSha512(secret, {salt.begin(), salt.end()}, {info.begin(), info.end()}, 32)));

    // 255 digests is the most HKDF can give.
    std::vector<uint8_t> longest(255 * 64), tooLong(255 * 64 + 1, 0x5a);
    EXPECT_TRUE(hkdf(HkdfDigest::Sha512, secret.data(), secret.size(), nullptr, 0, nullptr, 0, longest.data(),
                     longest.size()));
    EXPECT_FALSE(hkdf(HkdfDigest::Sha512, secret.data(), secret.size(), nullptr, 0, nullptr, 0,
                      tooLong.data(), tooLong.size()));
    EXPECT_EQ(tooLong, std::vector<uint8_t>(tooLong.size(), 0)) << "a refused output is wiped";
    EXPECT_FALSE(hkdf_sha512(secret.data(), secret.size(), nullptr, "info", key, sizeof key));
}

} // namespace
