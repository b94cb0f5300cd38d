#include "pairing/PairingIdentity.h"

#include "crypto/RandomSource.h"

#include <openssl/crypto.h>

#include <cstring>

std::optional<PairingIdentity> PairingIdentity::generate(std::string identifier, RandomSource& random)
{
    uint8_t seed[kEd25519SeedSize];
    if (!random.fill(seed, sizeof seed)) {
        OPENSSL_cleanse(seed, sizeof seed);
        return std::nullopt;
    }
    std::optional<PairingIdentity> identity = fromSeed(std::move(identifier), seed);
    OPENSSL_cleanse(seed, sizeof seed);
    return identity;
}

std::optional<PairingIdentity> PairingIdentity::fromSeed(std::string identifier,
                                                         std::span<const uint8_t> seed)
{
    if (identifier.empty() || identifier.size() > kMaxIdentifierLength || seed.size() != kEd25519SeedSize) {
        return std::nullopt;
    }
    PairingIdentity identity;
    identity.identifier_ = std::move(identifier);
    std::memcpy(identity.seed_, seed.data(), kEd25519SeedSize);
    ed25519_make_keypair(identity.publicKey_, identity.privateKey_, identity.seed_);
    return identity;
}

PairingIdentity::~PairingIdentity()
{
    OPENSSL_cleanse(seed_, sizeof seed_);
    OPENSSL_cleanse(privateKey_, sizeof privateKey_);
}

void PairingIdentity::sign(std::span<const uint8_t> message, uint8_t signature[kEd25519SignatureSize]) const
{
    ed25519_make_signature(signature, message.data(), message.size(), publicKey_, privateKey_);
}
