#include "crypto/chacha20poly1305.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Starts a context for one message; encrypt is 1 to seal, 0 to open.
CipherContext startContext(const uint8_t* key, const uint8_t* nonce, int encrypt)
{
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context ||
        EVP_CipherInit_ex(context.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr, encrypt) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_IVLEN, kChaCha20Poly1305NonceSize, nullptr) !=
            1 ||
        EVP_CipherInit_ex(context.get(), nullptr, nullptr, key, nonce, encrypt) != 1) {
        context.reset();
    }
    return context;
}

// EVP_CipherUpdate takes int lengths: feeds longer inputs in pieces. output null = additional data.
bool updateInPieces(EVP_CIPHER_CTX* context, const uint8_t* input, size_t length, uint8_t* output)
{
    constexpr size_t kPiece = size_t{1} << 30;
    while (length > 0) {
        const int piece = static_cast<int>(std::min(length, kPiece));
        int written = 0;
        if (EVP_CipherUpdate(context, output, &written, input, piece) != 1 ||
            (output != nullptr && written != piece)) {
            return false;
        }
        input += piece;
        length -= static_cast<size_t>(piece);
        if (output != nullptr) {
            output += piece;
        }
    }
    return true;
}

bool argumentsUsable(const uint8_t* key, const uint8_t* nonce, const uint8_t* additionalData,
                     size_t additionalDataLength, const uint8_t* input, size_t length, const uint8_t* output,
                     const uint8_t* tag)
{
    return key != nullptr && nonce != nullptr && tag != nullptr &&
           (additionalData != nullptr || additionalDataLength == 0) &&
           ((input != nullptr && output != nullptr) || length == 0);
}

} // namespace

bool chacha20poly1305_seal(const uint8_t key[kChaCha20Poly1305KeySize],
                           const uint8_t nonce[kChaCha20Poly1305NonceSize], const uint8_t* additionalData,
                           size_t additionalDataLength, const uint8_t* plaintext, size_t length,
                           uint8_t* ciphertext, uint8_t tag[kChaCha20Poly1305TagSize])
{
    if (!argumentsUsable(key, nonce, additionalData, additionalDataLength, plaintext, length, ciphertext,
                         tag)) {
        return false;
    }
    const CipherContext context = startContext(key, nonce, 1);
    int finalLength = 0;
    uint8_t finalBlock[16];
    return context && updateInPieces(context.get(), additionalData, additionalDataLength, nullptr) &&
           updateInPieces(context.get(), plaintext, length, ciphertext) &&
           EVP_CipherFinal_ex(context.get(), finalBlock, &finalLength) == 1 && finalLength == 0 &&
           EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, kChaCha20Poly1305TagSize, tag) == 1;
}

bool chacha20poly1305_open(const uint8_t key[kChaCha20Poly1305KeySize],
                           const uint8_t nonce[kChaCha20Poly1305NonceSize], const uint8_t* additionalData,
                           size_t additionalDataLength, const uint8_t* ciphertext, size_t length,
                           const uint8_t tag[kChaCha20Poly1305TagSize], uint8_t* plaintext)
{
    if (!argumentsUsable(key, nonce, additionalData, additionalDataLength, ciphertext, length, plaintext,
                         tag)) {
        return false;
    }
    const CipherContext context = startContext(key, nonce, 0);
    uint8_t expectedTag[kChaCha20Poly1305TagSize];
    std::copy(tag, tag + kChaCha20Poly1305TagSize, expectedTag);
    int finalLength = 0;
    uint8_t finalBlock[16];
    const bool opened =
        context && updateInPieces(context.get(), additionalData, additionalDataLength, nullptr) &&
        updateInPieces(context.get(), ciphertext, length, plaintext) &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, kChaCha20Poly1305TagSize, expectedTag) ==
            1 &&
        EVP_CipherFinal_ex(context.get(), finalBlock, &finalLength) == 1 && finalLength == 0;
    if (!opened && length > 0 && plaintext != nullptr) {
        OPENSSL_cleanse(plaintext, length);
    }
    return opened;
}
