#include "crypto/chacha20poly1305.h"

#include "hex.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <random>
#include <string>

namespace {

// RFC 8439, section 2.8.2.
const std::vector<uint8_t> kKey = fromHex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
const std::vector<uint8_t> kNonce = fromHex("070000004041424344454647");
const std::vector<uint8_t> kAdditionalData = fromHex("50515253c0c1c2c3c4c5c6c7");
const std::string kPlaintext =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for "
    "the future, sunscreen would be it.";
const std::vector<uint8_t> kCiphertext = fromHex("d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736e"
                                                 "e62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e"
                                                 "060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab32"
                                                 "4e4fad675945585808b4831d7bc3ff4def08e4b7a9de576"
                                                 "d26586cec64b6116");
const std::vector<uint8_t> kTag = fromHex("1ae10b594f09e26a7e902ecbd0600691");

std::vector<uint8_t> plaintextBytes()
{
    return {kPlaintext.begin(), kPlaintext.end()};
}

TEST(ChaCha20Poly1305, SealsTheRfc8439Example)
{
    const std::vector<uint8_t> plaintext = plaintextBytes();
    std::vector<uint8_t> ciphertext(plaintext.size());
    uint8_t tag[kChaCha20Poly1305TagSize];
    ASSERT_TRUE(chacha20poly1305_seal(kKey.data(), kNonce.data(), kAdditionalData.data(),
                                      kAdditionalData.size(), plaintext.data(), plaintext.size(),
                                      ciphertext.data(), tag));
    EXPECT_EQ(toHex(ciphertext), toHex(kCiphertext));
    EXPECT_EQ(toHex(tag, sizeof tag), toHex(kTag));

    // In place gives the same bytes.
    std::vector<uint8_t> buffer = plaintext;
    ASSERT_TRUE(chacha20poly1305_seal(kKey.data(), kNonce.data(), kAdditionalData.data(),
                                      kAdditionalData.size(), buffer.data(), buffer.size(), buffer.data(),
                                      tag));
    EXPECT_EQ(toHex(buffer), toHex(kCiphertext));
}

TEST(ChaCha20Poly1305, OpensTheRfc8439ExampleAndRefusesAnyAlteration)
{
    std::vector<uint8_t> plaintext(kCiphertext.size());
    ASSERT_TRUE(chacha20poly1305_open(kKey.data(), kNonce.data(), kAdditionalData.data(),
                                      kAdditionalData.size(), kCiphertext.data(), kCiphertext.size(),
                                      kTag.data(), plaintext.data()));
    EXPECT_EQ(std::string(plaintext.begin(), plaintext.end()), kPlaintext);

    struct Alteration
    {
        const char* name;
        std::vector<uint8_t> key, nonce, additionalData, ciphertext, tag;
    };
    auto flip = [](std::vector<uint8_t> bytes, size_t index) {
        bytes[index] ^= 0x01;
        return bytes;
    };
    const Alteration alterations[] = {
        {"tag", kKey, kNonce, kAdditionalData, kCiphertext, flip(kTag, 15)},
        {"ciphertext", kKey, kNonce, kAdditionalData, flip(kCiphertext, 40), kTag},
        {"additional data", kKey, kNonce, flip(kAdditionalData, 0), kCiphertext, kTag},
        {"nonce", kKey, flip(kNonce, 0), kAdditionalData, kCiphertext, kTag},
        {"key", flip(kKey, 31), kNonce, kAdditionalData, kCiphertext, kTag},
        {"no additional data", kKey, kNonce, {}, kCiphertext, kTag},
    };
    for (const Alteration& alteration : alterations) {
        SCOPED_TRACE(alteration.name);
        std::vector<uint8_t> output(alteration.ciphertext.size(), 0xaa);
        EXPECT_FALSE(chacha20poly1305_open(alteration.key.data(), alteration.nonce.data(),
                                           alteration.additionalData.data(), alteration.additionalData.size(),
                                           alteration.ciphertext.data(), alteration.ciphertext.size(),
                                           alteration.tag.data(), output.data()));
        EXPECT_EQ(output, std::vector<uint8_t>(output.size(), 0)) << "the refused plaintext is wiped";
    }
}

TEST(ChaCha20Poly1305, EmptyMessagesStillCarryATag)
{
    uint8_t tag[kChaCha20Poly1305TagSize];
    ASSERT_TRUE(chacha20poly1305_seal(kKey.data(), kNonce.data(), nullptr, 0, nullptr, 0, nullptr, tag));
    EXPECT_TRUE(chacha20poly1305_open(kKey.data(), kNonce.data(), nullptr, 0, nullptr, 0, tag, nullptr));
    tag[0] ^= 0x80;
    EXPECT_FALSE(chacha20poly1305_open(kKey.data(), kNonce.data(), nullptr, 0, nullptr, 0, tag, nullptr));
}

} // namespace
