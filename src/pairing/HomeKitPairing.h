#pragma once

// What HomeKit-style pair-setup and pair-verify hand back to the code that carries their
// messages: the next body to send, a wait for the PIN, the end, or a refusal with its reason.

#include "pairing/Tlv8.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// An Apple TV we have paired with: what pair-verify needs to recognise it again.
struct AccessoryPairing
{
    std::string identifier;              // its pairing identifier, as it sent it
    std::array<uint8_t, 32> publicKey{}; // its Ed25519 long-term public key
};

enum class PairingError
{
    DeviceRefused,       // the Apple TV answered with an Error item (see deviceCode)
    Malformed,           // an answer that is not TLV8, or lacks, repeats or mis-sizes an item
    UnexpectedState,     // an answer for another step than the one expected
    WrongProof,          // the Apple TV's SRP proof does not match: it did not see our PIN
    DecryptionFailed,    // encrypted data whose tag does not match
    BadSignature,        // a signature that does not verify under the key it must come from
    UnexpectedAccessory, // pair-verify with a device that is not the one paired with
    UnusablePin,         // an empty PIN, or one longer than 64 bytes
    Internal,            // no random bytes, or a primitive that failed
    OutOfOrder,          // a call that does not fit the object's state, or after its end
};

struct PairingFailure
{
    PairingError error = PairingError::Internal;
    // For DeviceRefused: the Error item's value (tlv8::ErrorCode), and the RetryDelay item's
    // seconds when the Apple TV sent one.
    uint8_t deviceCode = 0;
    std::optional<uint32_t> retryDelaySeconds;

    // One line for the log, e.g. "the Apple TV refused: authentication (wrong PIN?)".
    std::string describe() const;
};

struct PairingStep
{
    enum class Kind
    {
        Send,    // send body as the next request
        NeedPin, // the PIN the Apple TV shows is needed to go on (providePin)
        Done,    // finished; the object's result accessor has the outcome
        Failed,  // finished without a result; see failure
    };

    Kind kind = Kind::Failed;
    std::vector<uint8_t> body;
    PairingFailure failure;
};
