#pragma once

// Pieces that HomeKit-style pair-setup and pair-verify share: the checks every answer passes
// before use, and the encrypted sub-messages (ChaCha20-Poly1305, nonce "PS-Msg05" and the like:
// four zero bytes, then the eight characters).

#include "pairing/HomeKitPairing.h"
#include "pairing/Tlv8.h"

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace pairing_messages {

// The answer as a message when it is TLV8, carries no Error item and is for state
// expectedState; otherwise the failure that describes it.
std::variant<Tlv8, PairingFailure> checkAnswer(std::span<const uint8_t> body, uint8_t expectedState);

// The value of the only item of that type when its length is within [minimum, maximum].
const std::vector<uint8_t>* item(const Tlv8& message, uint8_t type, size_t minimum, size_t maximum);

// The message encoded and encrypted under key with the eight-character nonce label:
// ciphertext followed by the 16-byte tag. Empty when the cipher fails.
std::vector<uint8_t> seal(const uint8_t key[32], const char (&label)[9], const Tlv8& message);

// The message inside an EncryptedData value; nothing when the tag does not match or the
// plaintext is not TLV8.
std::optional<Tlv8> open(const uint8_t key[32], const char (&label)[9], std::span<const uint8_t> encrypted);

PairingFailure failure(PairingError error);

} // namespace pairing_messages
