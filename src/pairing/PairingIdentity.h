#pragma once

// Our long-term identity in HomeKit-style pairing: a pairing identifier and an Ed25519 key pair
// made from a 32-byte seed. The seed and the identifier are all a store needs to keep.

#include "crypto/ed25519.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

class RandomSource;

class PairingIdentity
{
public:
    static constexpr size_t kMaxIdentifierLength = 128;

    // A fresh key pair; nothing when the identifier is empty or longer than
    // kMaxIdentifierLength, or no random bytes could be had.
    static std::optional<PairingIdentity> generate(std::string identifier, RandomSource& random);

    // The key pair of a stored seed; nothing for a seed that is not 32 bytes or an unusable
    // identifier.
    static std::optional<PairingIdentity> fromSeed(std::string identifier, std::span<const uint8_t> seed);

    PairingIdentity(const PairingIdentity& other) = default;
    PairingIdentity& operator=(const PairingIdentity& other) = default;
    ~PairingIdentity();

    const std::string& identifier() const { return identifier_; }
    std::span<const uint8_t, kEd25519PublicKeySize> publicKey() const { return publicKey_; }
    std::span<const uint8_t, kEd25519SeedSize> seed() const { return seed_; }

    void sign(std::span<const uint8_t> message, uint8_t signature[kEd25519SignatureSize]) const;

private:
    PairingIdentity() = default;

    std::string identifier_;
    uint8_t seed_[kEd25519SeedSize] = {};
    uint8_t publicKey_[kEd25519PublicKeySize] = {};
    uint8_t privateKey_[kEd25519PrivateKeySize] = {};
};
