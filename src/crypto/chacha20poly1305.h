#pragma once

// ChaCha20-Poly1305 (RFC 8439, the IETF form: 96-bit nonce, 32-bit block counter) over OpenSSL.

#include <cstddef>
#include <cstdint>

constexpr size_t kChaCha20Poly1305KeySize = 32;
constexpr size_t kChaCha20Poly1305NonceSize = 12;
constexpr size_t kChaCha20Poly1305TagSize = 16;

// Encrypts length bytes of plaintext into ciphertext (the same length; the two may be the same
// buffer) and writes the tag. additionalData may be null when its length is 0, plaintext and
// ciphertext when length is 0. False when OpenSSL refuses; nothing written is then to be used.
[[nodiscard]] bool chacha20poly1305_seal(const uint8_t key[kChaCha20Poly1305KeySize],
                                         const uint8_t nonce[kChaCha20Poly1305NonceSize],
                                         const uint8_t* additionalData, size_t additionalDataLength,
                                         const uint8_t* plaintext, size_t length, uint8_t* ciphertext,
                                         uint8_t tag[kChaCha20Poly1305TagSize]);

// Decrypts and authenticates. True only when the tag matches; otherwise the length bytes of
// plaintext are wiped and false is returned.
[[nodiscard]] bool chacha20poly1305_open(const uint8_t key[kChaCha20Poly1305KeySize],
                                         const uint8_t nonce[kChaCha20Poly1305NonceSize],
                                         const uint8_t* additionalData, size_t additionalDataLength,
                                         const uint8_t* ciphertext, size_t length,
                                         const uint8_t tag[kChaCha20Poly1305TagSize], uint8_t* plaintext);
