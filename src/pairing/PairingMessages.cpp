#include "pairing/PairingMessages.h"

#include "crypto/chacha20poly1305.h"

#include <openssl/crypto.h>

#include <cstring>

namespace pairing_messages {

namespace {

void makeNonce(const char (&label)[9], uint8_t nonce[kChaCha20Poly1305NonceSize])
{
    std::memset(nonce, 0, 4);
    std::memcpy(nonce + 4, label, 8);
}

} // namespace

PairingFailure failure(PairingError error)
{
    PairingFailure result;
    result.error = error;
    return result;
}

std::variant<Tlv8, PairingFailure> checkAnswer(std::span<const uint8_t> body, uint8_t expectedState)
{
    std::optional<Tlv8> message = Tlv8::decode(body);
    if (!message) {
        return failure(PairingError::Malformed);
    }
    if (message->contains(tlv8::Error)) {
        PairingFailure refused = failure(PairingError::DeviceRefused);
        const std::optional<uint8_t> code = message->singleByte(tlv8::Error);
        refused.deviceCode = code.value_or(tlv8::ErrorUnknown);
        // RetryDelay: a little-endian integer of 1 to 4 bytes.
        const std::vector<uint8_t>* delay = item(*message, tlv8::RetryDelay, 1, 4);
        if (delay != nullptr) {
            uint32_t seconds = 0;
            for (size_t i = delay->size(); i > 0; --i) {
                seconds = seconds << 8 | (*delay)[i - 1];
            }
            refused.retryDelaySeconds = seconds;
        }
        return refused;
    }
    const std::optional<uint8_t> state = message->singleByte(tlv8::State);
    if (!state) {
        return failure(PairingError::Malformed);
    }
    if (*state != expectedState) {
        return failure(PairingError::UnexpectedState);
    }
    return std::move(*message);
}

const std::vector<uint8_t>* item(const Tlv8& message, uint8_t type, size_t minimum, size_t maximum)
{
    const std::vector<uint8_t>* value = message.single(type);
    if (value == nullptr || value->size() < minimum || value->size() > maximum) {
        return nullptr;
    }
    return value;
}

std::vector<uint8_t> seal(const uint8_t key[32], const char (&label)[9], const Tlv8& message)
{
    std::vector<uint8_t> plaintext = message.encode();
    uint8_t nonce[kChaCha20Poly1305NonceSize];
    makeNonce(label, nonce);
    std::vector<uint8_t> sealed(plaintext.size() + kChaCha20Poly1305TagSize);
    const bool ok = chacha20poly1305_seal(key, nonce, nullptr, 0, plaintext.data(), plaintext.size(),
                                          sealed.data(), sealed.data() + plaintext.size());
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    if (!ok) {
        sealed.clear();
    }
    return sealed;
}

std::optional<Tlv8> open(const uint8_t key[32], const char (&label)[9], std::span<const uint8_t> encrypted)
{
    if (encrypted.size() < kChaCha20Poly1305TagSize) {
        return std::nullopt;
    }
    const size_t length = encrypted.size() - kChaCha20Poly1305TagSize;
    uint8_t nonce[kChaCha20Poly1305NonceSize];
    makeNonce(label, nonce);
    std::vector<uint8_t> plaintext(length);
    if (!chacha20poly1305_open(key, nonce, nullptr, 0, encrypted.data(), length, encrypted.data() + length,
                               plaintext.data())) {
        return std::nullopt;
    }
    std::optional<Tlv8> message = Tlv8::decode(plaintext);
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    return message;
}

} // namespace pairing_messages
