#pragma once

// The Apple TV's side of HomeKit-style pair-setup and pair-verify, made for tests and the
// benchmark from OpenSSL calls only (BIGNUM, EVP digests, HKDF, ChaCha20-Poly1305, Ed25519,
// X25519) and a TLV8 coder of its own, so that a fault in src/pairing or src/crypto cannot hide
// behind the same fault here. Deterministic: every secret comes from the seed.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace test_accessory {

using Bytes = std::vector<uint8_t>;

// A minimal TLV8 coder: items in order, long values split in 255-byte pieces.
Bytes encode(const std::vector<std::pair<uint8_t, Bytes>>& items);
// Items by type, consecutive pieces joined; nothing for truncated input.
std::optional<std::map<uint8_t, Bytes>> decode(std::span<const uint8_t> bytes);

Bytes hkdfSha512(const Bytes& key, const std::string& salt, const std::string& info);
Bytes seal(const Bytes& key, const char* label, const Bytes& plaintext);
std::optional<Bytes> open(const Bytes& key, const char* label, const Bytes& sealed);

} // namespace test_accessory

class OpenSslAccessory
{
public:
    using Bytes = test_accessory::Bytes;

    OpenSslAccessory(std::string pin, std::string identifier, uint32_t seed);
    ~OpenSslAccessory();
    OpenSslAccessory(const OpenSslAccessory&) = delete;
    OpenSslAccessory& operator=(const OpenSslAccessory&) = delete;

    // Answers one request body of pair-setup (M1, M3, M5) or pair-verify (M1, M3).
    Bytes pairSetup(std::span<const uint8_t> request);
    Bytes pairVerify(std::span<const uint8_t> request);

    // Faults to play.
    bool sendWrongProof = false;                  // M4 proof with one bit changed
    bool signWithOtherKey = false;                // M6 and pair-verify M2 signed by a stranger's key
    std::optional<std::string> claimedIdentifier; // identifier put in M6 and pair-verify M2
    bool sendShortB = false;                      // B sent without its leading zero bytes, when it has any

    const std::string& identifier() const { return identifier_; }
    const Bytes& publicKey() const { return publicKey_; }
    const Bytes& salt() const { return salt_; }
    bool sawTransientFlag() const { return transient_; }
    // K once M3 was accepted; the setup encryption key after M4.
    const Bytes& sessionKey() const { return sessionKey_; }
    const Bytes& setupEncryptionKey() const { return setupEncryptionKey_; }
    // What M5 taught it about the controller.
    const std::optional<std::string>& controllerIdentifier() const { return controllerIdentifier_; }
    const Bytes& controllerPublicKey() const { return controllerPublicKey_; }
    // The pair-verify secret, once M1 arrived; whether M3 was accepted.
    const Bytes& verifySecret() const { return verifySecret_; }
    bool verified() const { return verified_; }

private:
    Bytes randomBytes(size_t length);
    Bytes sign(const Bytes& message) const;
    Bytes answerSetupM1(const std::map<uint8_t, Bytes>& request);
    Bytes answerSetupM3(const std::map<uint8_t, Bytes>& request);
    Bytes answerSetupM5(const std::map<uint8_t, Bytes>& request);
    Bytes answerVerifyM1(const std::map<uint8_t, Bytes>& request);
    Bytes answerVerifyM3(const std::map<uint8_t, Bytes>& request);

    std::string pin_;
    std::string identifier_;
    std::mt19937 generator_;
    Bytes secretKey_; // Ed25519 seed
    Bytes publicKey_;
    Bytes strangerKey_;
    Bytes salt_, b_, B_;
    bool transient_ = false;
    Bytes sessionKey_, setupEncryptionKey_;
    std::optional<std::string> controllerIdentifier_;
    Bytes controllerPublicKey_;
    Bytes verifyEphemeral_, verifyPeerPublic_, verifyOwnPublic_, verifySecret_;
    bool verified_ = false;
};
