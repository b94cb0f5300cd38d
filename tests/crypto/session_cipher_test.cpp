#include "crypto/SessionCipher.h"

#include "hex.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>

namespace {

std::vector<uint8_t> text(const std::string& s)
{
    return {s.begin(), s.end()};
}

// HKDF-SHA-512 as OpenSSL computes it, 32 bytes.
std::vector<uint8_t> referenceKey(const std::vector<uint8_t>& secret, const std::string& salt,
                                  const std::string& info)
{
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr), &EVP_PKEY_CTX_free);
    std::vector<uint8_t> key(32);
    size_t length = key.size();
    EXPECT_TRUE(context && EVP_PKEY_derive_init(context.get()) == 1 &&
                EVP_PKEY_CTX_set_hkdf_md(context.get(), EVP_sha512()) == 1 &&
                EVP_PKEY_CTX_set1_hkdf_salt(context.get(), reinterpret_cast<const uint8_t*>(salt.data()),
                                            static_cast<int>(salt.size())) == 1 &&
                EVP_PKEY_CTX_set1_hkdf_key(context.get(), secret.data(), static_cast<int>(secret.size())) ==
                    1 &&
                EVP_PKEY_CTX_add1_hkdf_info(context.get(), reinterpret_cast<const uint8_t*>(info.data()),
                                            static_cast<int>(info.size())) == 1 &&
                EVP_PKEY_derive(context.get(), key.data(), &length) == 1);
    return key;
}

// One block made with OpenSSL directly: length | ciphertext | tag, nonce 00000000 || counter (LE).
std::vector<uint8_t> referenceBlock(const std::vector<uint8_t>& key, uint64_t counter,
                                    const std::vector<uint8_t>& plaintext)
{
    uint8_t nonce[12] = {};
    for (int i = 0; i < 8; ++i) {
        nonce[4 + i] = static_cast<uint8_t>(counter >> (8 * i));
    }
    std::vector<uint8_t> block = {static_cast<uint8_t>(plaintext.size()),
                                  static_cast<uint8_t>(plaintext.size() >> 8)};
    block.resize(2 + plaintext.size() + 16);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            &EVP_CIPHER_CTX_free);
    int written = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(context.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nonce), 1);
    EXPECT_EQ(EVP_EncryptUpdate(context.get(), nullptr, &written, block.data(), 2), 1);
    EXPECT_EQ(EVP_EncryptUpdate(context.get(), block.data() + 2, &written, plaintext.data(),
                                static_cast<int>(plaintext.size())),
              1);
    EXPECT_EQ(EVP_EncryptFinal_ex(context.get(), block.data() + 2 + plaintext.size(), &written), 1);
    EXPECT_EQ(
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, 16, block.data() + 2 + plaintext.size()),
        1);
    return block;
}

SessionKeys keysOf(const std::vector<uint8_t>& write, const std::vector<uint8_t>& read)
{
    SessionKeys keys;
    std::memcpy(keys.write, write.data(), 32);
    std::memcpy(keys.read, read.data(), 32);
    return keys;
}

const std::vector<uint8_t> kSecret =
    fromHex("8d6e1d6f36e4b96d2a3f2e4b9fd4ae8fd0f1d36c4ac0a5e59d3e0d7f7b7bd3ae");

TEST(SessionKeys, ControlAndEventKeysComeFromTheDocumentedLabels)
{
    SessionKeys control, events;
    ASSERT_TRUE(session_keys_for_control(kSecret.data(), kSecret.size(), &control));
    ASSERT_TRUE(session_keys_for_events(kSecret.data(), kSecret.size(), &events));
    EXPECT_EQ(toHex(control.write, 32),
              toHex(referenceKey(kSecret, "Control-Salt", "Control-Write-Encryption-Key")));
    EXPECT_EQ(toHex(control.read, 32),
              toHex(referenceKey(kSecret, "Control-Salt", "Control-Read-Encryption-Key")));
    // The event connection counts as the Apple TV's: our writing key is its reading key.
    EXPECT_EQ(toHex(events.write, 32),
              toHex(referenceKey(kSecret, "Events-Salt", "Events-Read-Encryption-Key")));
    EXPECT_EQ(toHex(events.read, 32),
              toHex(referenceKey(kSecret, "Events-Salt", "Events-Write-Encryption-Key")));

    // A transient pairing's 64-byte SRP key is input keying material just the same.
    const std::vector<uint8_t> srpKey(64, 0x3c);
    ASSERT_TRUE(session_keys_for_control(srpKey.data(), srpKey.size(), &control));
    EXPECT_EQ(toHex(control.write, 32),
              toHex(referenceKey(srpKey, "Control-Salt", "Control-Write-Encryption-Key")));

    EXPECT_FALSE(session_keys_for_control(nullptr, 0, &control));
    EXPECT_EQ(toHex(control.write, 32), std::string(64, '0')) << "keys wiped on failure";
}

class SessionCipherTest : public ::testing::Test
{
protected:
    std::vector<uint8_t> writeKey = referenceKey(kSecret, "Control-Salt", "Control-Write-Encryption-Key");
    std::vector<uint8_t> readKey = referenceKey(kSecret, "Control-Salt", "Control-Read-Encryption-Key");
    SessionCipher ours{keysOf(writeKey, readKey)};
    SessionCipher appleTv{keysOf(readKey, writeKey)};
};

TEST_F(SessionCipherTest, OutgoingBytesAreTheDocumentedBlocks)
{
    std::vector<uint8_t> message(2500);
    for (size_t i = 0; i < message.size(); ++i) {
        message[i] = static_cast<uint8_t>(i * 7);
    }
    std::vector<uint8_t> wire;
    ASSERT_TRUE(ours.encrypt(message.data(), message.size(), wire));

    // 1024 + 1024 + 452, numbered 0, 1, 2; then the next call goes on with 3.
    std::vector<uint8_t> expected;
    size_t offset = 0;
    for (uint64_t counter = 0; offset < message.size(); ++counter) {
        const size_t length = std::min<size_t>(1024, message.size() - offset);
        const auto block = referenceBlock(writeKey, counter,
                                          {message.begin() + static_cast<long>(offset),
                                           message.begin() + static_cast<long>(offset + length)});
        expected.insert(expected.end(), block.begin(), block.end());
        offset += length;
    }
    EXPECT_EQ(toHex(wire), toHex(expected));

    std::vector<uint8_t> next;
    ASSERT_TRUE(ours.encrypt(message.data(), 5, next));
    EXPECT_EQ(toHex(next), toHex(referenceBlock(writeKey, 3, {message.begin(), message.begin() + 5})));

    std::vector<uint8_t> nothing;
    ASSERT_TRUE(ours.encrypt(nullptr, 0, nothing));
    EXPECT_TRUE(nothing.empty());
}

TEST_F(SessionCipherTest, IncomingBlocksAreReadInPiecesOfAnySize)
{
    // The Apple TV's blocks, of every length class, including one of the largest allowed.
    const std::vector<size_t> lengths = {0, 1, 1024, 1025, 65535, 17};
    std::vector<uint8_t> wire, sent;
    for (size_t i = 0; i < lengths.size(); ++i) {
        std::vector<uint8_t> plaintext(lengths[i], static_cast<uint8_t>(i + 1));
        const auto block = referenceBlock(readKey, i, plaintext);
        wire.insert(wire.end(), block.begin(), block.end());
        sent.insert(sent.end(), plaintext.begin(), plaintext.end());
    }

    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{1000}, size_t{70000}}) {
        SCOPED_TRACE(piece);
        SessionCipher cipher(keysOf(writeKey, readKey));
        std::vector<uint8_t> received;
        for (size_t offset = 0; offset < wire.size(); offset += piece) {
            const size_t length = std::min(piece, wire.size() - offset);
            ASSERT_TRUE(cipher.decrypt(wire.data() + offset, length, received));
            ASSERT_LE(cipher.pendingBytes(), 2 + 65535 + 16 + piece);
        }
        EXPECT_EQ(cipher.pendingBytes(), 0u);
        EXPECT_TRUE(received == sent);
    }
}

TEST_F(SessionCipherTest, BothDirectionsRoundTrip)
{
    std::mt19937 generator(8439);
    for (int run = 0; run < 50; ++run) {
        std::vector<uint8_t> message(generator() % 5000);
        for (uint8_t& byte : message) {
            byte = static_cast<uint8_t>(generator());
        }
        std::vector<uint8_t> wire, received;
        ASSERT_TRUE(ours.encrypt(message.data(), message.size(), wire));
        ASSERT_TRUE(appleTv.decrypt(wire.data(), wire.size(), received));
        ASSERT_TRUE(received == message);

        wire.clear();
        received.clear();
        ASSERT_TRUE(appleTv.encrypt(message.data(), message.size(), wire));
        ASSERT_TRUE(ours.decrypt(wire.data(), wire.size(), received));
        ASSERT_TRUE(received == message);
    }
}

TEST_F(SessionCipherTest, ABadBlockBreaksTheStreamForGood)
{
    struct Case
    {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> spoil;
    };
    const Case cases[] = {
        {"tag", [](std::vector<uint8_t>& wire) { wire[wire.size() - 1] ^= 1; }},
        {"ciphertext", [](std::vector<uint8_t>& wire) { wire[wire.size() - 16 - 1] ^= 1; }},
        {"length, made shorter", [](std::vector<uint8_t>& wire) { wire[wire.size() - 16 - 3 - 2] -= 1; }},
        {"replayed block",
         [](std::vector<uint8_t>& wire) {
             const std::vector<uint8_t> first(wire.begin(), wire.begin() + 2 + 3 + 16);
             wire.insert(wire.end(), first.begin(), first.end());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionCipher cipher(keysOf(writeKey, readKey));
        std::vector<uint8_t> wire = referenceBlock(readKey, 0, text("one"));
        const auto second = referenceBlock(readKey, 1, text("two"));
        wire.insert(wire.end(), second.begin(), second.end());
        c.spoil(wire);

        std::vector<uint8_t> received;
        EXPECT_FALSE(cipher.decrypt(wire.data(), wire.size(), received));
        EXPECT_TRUE(cipher.broken());
        EXPECT_EQ(std::string(received.begin(), received.end()),
                  c.name == std::string("replayed block") ? "onetwo" : "one");

        // Nothing more is accepted, not even a good block.
        const auto third = referenceBlock(readKey, 2, text("three"));
        EXPECT_FALSE(cipher.decrypt(third.data(), third.size(), received));
        std::vector<uint8_t> out;
        EXPECT_FALSE(cipher.encrypt(third.data(), third.size(), out));
        EXPECT_TRUE(out.empty());
    }
}

TEST_F(SessionCipherTest, AnIncompleteBlockIsHeldNotGuessed)
{
    // A length of 65535 and then only part of the block: nothing comes out, the part is kept.
    const std::vector<uint8_t> plaintext(65535, 0x61);
    const auto block = referenceBlock(readKey, 0, plaintext);
    std::vector<uint8_t> received;
    ASSERT_TRUE(ours.decrypt(block.data(), block.size() - 1, received));
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(ours.pendingBytes(), block.size() - 1);
    ASSERT_TRUE(ours.decrypt(block.data() + block.size() - 1, 1, received));
    EXPECT_EQ(received.size(), plaintext.size());
}

} // namespace
