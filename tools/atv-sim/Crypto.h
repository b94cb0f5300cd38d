#pragma once

#include "Bytes.h"

#include <optional>

// Thin OpenSSL wrappers for the receiver's side of pairing, the encrypted session and Digest
// authorization.
// Each returns its result by value; secrets held by callers are wiped with wipe().
namespace crypto {

Bytes randomBytes(std::size_t count);
void wipe(Bytes& secret);

Bytes sha1(ByteView data);
Bytes sha512(ByteView data);
std::string md5Hex(std::string_view text);

// AES-128-GCM with a caller-chosen IV length (pairing uses 16 bytes), no additional data and
// a 16-byte tag.
struct Sealed
{
    Bytes ciphertext;
    Bytes tag;
};
Sealed aesGcmEncrypt(ByteView key, ByteView iv, ByteView plaintext);
std::optional<Bytes> aesGcmDecrypt(ByteView key, ByteView iv, ByteView ciphertext, ByteView tag);

bool ed25519Verify(ByteView publicKey, ByteView message, ByteView signature);

// HKDF with SHA-512 (RFC 5869): `length` bytes from the key material, salt and info.
Bytes hkdfSha512(ByteView key, std::string_view salt, std::string_view info, std::size_t length);

// ChaCha20-Poly1305 (RFC 8439) with a 32-byte key and a 12-byte nonce. Sealing gives the
// ciphertext followed by its 16-byte tag; opening takes the same and gives none when the tag
// does not match.
Bytes chachaSeal(ByteView key, ByteView nonce, ByteView associatedData, ByteView plaintext);
std::optional<Bytes> chachaOpen(ByteView key, ByteView nonce, ByteView associatedData, ByteView sealed);
// The nonce of a pairing message: four zero bytes, then an eight-byte label such as "PS-Msg05".
Bytes labelNonce(std::string_view label);
// The nonce of an encrypted block: four zero bytes, then the counter in eight little-endian bytes.
Bytes counterNonce(std::uint64_t counter);

bool equalInConstantTime(ByteView a, ByteView b);

} // namespace crypto
