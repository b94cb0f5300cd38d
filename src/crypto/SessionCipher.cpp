#include "crypto/SessionCipher.h"

#include "crypto/chacha20poly1305.h"
#include "crypto/hkdf.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

bool deriveKeys(const uint8_t* secret, size_t secretLength, const char* salt, const char* writeInfo,
                const char* readInfo, SessionKeys* keys)
{
    if (keys == nullptr) {
        return false;
    }
    const bool derived =
        secret != nullptr && secretLength > 0 &&
        hkdf_sha512(secret, secretLength, salt, writeInfo, keys->write, sizeof keys->write) &&
        hkdf_sha512(secret, secretLength, salt, readInfo, keys->read, sizeof keys->read);
    if (!derived) {
        session_keys_wipe(keys);
    }
    return derived;
}

void makeNonce(uint64_t counter, uint8_t nonce[kChaCha20Poly1305NonceSize])
{
    std::memset(nonce, 0, 4);
    for (int i = 0; i < 8; ++i) {
        nonce[4 + i] = static_cast<uint8_t>(counter >> (8 * i));
    }
}

} // namespace

bool session_keys_for_control(const uint8_t* secret, size_t secretLength, SessionKeys* keys)
{
    return deriveKeys(secret, secretLength, "Control-Salt", "Control-Write-Encryption-Key",
                      "Control-Read-Encryption-Key", keys);
}

bool session_keys_for_events(const uint8_t* secret, size_t secretLength, SessionKeys* keys)
{
    return deriveKeys(secret, secretLength, "Events-Salt", "Events-Read-Encryption-Key",
                      "Events-Write-Encryption-Key", keys);
}

void session_keys_wipe(SessionKeys* keys)
{
    if (keys != nullptr) {
        OPENSSL_cleanse(keys, sizeof *keys);
    }
}

SessionCipher::SessionCipher(const SessionKeys& keys) : keys_(keys) {}

SessionCipher::~SessionCipher()
{
    session_keys_wipe(&keys_);
    OPENSSL_cleanse(pending_.data(), pending_.size());
}

bool SessionCipher::encrypt(const uint8_t* data, size_t length, std::vector<uint8_t>& out)
{
    if (broken_ || (data == nullptr && length > 0)) {
        broken_ = true;
        return false;
    }
    size_t offset = 0;
    while (offset < length) {
        const size_t blockLength = std::min(kMaxOutgoingBlock, length - offset);
        if (sent_ == std::numeric_limits<uint64_t>::max()) {
            broken_ = true;
            return false;
        }
        uint8_t nonce[kChaCha20Poly1305NonceSize];
        makeNonce(sent_, nonce);
        const size_t start = out.size();
        out.resize(start + kLengthSize + blockLength + kTagSize);
        uint8_t* block = out.data() + start;
        block[0] = static_cast<uint8_t>(blockLength);
        block[1] = static_cast<uint8_t>(blockLength >> 8);
        if (!chacha20poly1305_seal(keys_.write, nonce, block, kLengthSize, data + offset, blockLength,
                                   block + kLengthSize, block + kLengthSize + blockLength)) {
            out.resize(start);
            broken_ = true;
            return false;
        }
        ++sent_;
        offset += blockLength;
    }
    return true;
}

bool SessionCipher::decrypt(const uint8_t* data, size_t length, std::vector<uint8_t>& out)
{
    if (broken_ || (data == nullptr && length > 0)) {
        broken_ = true;
        return false;
    }
    if (length > 0) {
        pending_.insert(pending_.end(), data, data + length);
    }
    size_t consumed = 0;
    while (pending_.size() - consumed >= kLengthSize) {
        const uint8_t* block = pending_.data() + consumed;
        const size_t blockLength = static_cast<size_t>(block[0]) | static_cast<size_t>(block[1]) << 8;
        if (pending_.size() - consumed < kLengthSize + blockLength + kTagSize) {
            break;
        }
        if (received_ == std::numeric_limits<uint64_t>::max()) {
            broken_ = true;
            return false;
        }
        uint8_t nonce[kChaCha20Poly1305NonceSize];
        makeNonce(received_, nonce);
        const size_t start = out.size();
        out.resize(start + blockLength);
        if (!chacha20poly1305_open(keys_.read, nonce, block, kLengthSize, block + kLengthSize, blockLength,
                                   block + kLengthSize + blockLength, out.data() + start)) {
            out.resize(start);
            pending_.clear();
            broken_ = true;
            return false;
        }
        ++received_;
        consumed += kLengthSize + blockLength + kTagSize;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(consumed));
    return true;
}
