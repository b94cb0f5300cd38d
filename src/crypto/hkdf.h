#pragma once

// HKDF (RFC 5869): extract-then-expand over HMAC.

#include <cstddef>
#include <cstdint>

enum class HkdfDigest
{
    Sha256,
    Sha512,
};

// Derives outputLength bytes (at most 255 digests) from the input keying material, the salt and
// the info. Pointers may be null where their length is 0; an empty salt stands for a digest of
// zero bytes, as the RFC says. False when the output would be too long or OpenSSL refuses;
// the output is then wiped.
[[nodiscard]] bool hkdf(HkdfDigest digest, const uint8_t* inputKey, size_t inputKeyLength,
                        const uint8_t* salt, size_t saltLength, const uint8_t* info, size_t infoLength,
                        uint8_t* output, size_t outputLength);

// HKDF-SHA-512 with text salt and info, the form pairing and the session keys use.
[[nodiscard]] bool hkdf_sha512(const uint8_t* inputKey, size_t inputKeyLength, const char* salt,
                               const char* info, uint8_t* output, size_t outputLength);
