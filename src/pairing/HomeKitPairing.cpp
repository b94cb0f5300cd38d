#include "pairing/HomeKitPairing.h"

namespace {

const char* deviceCodeText(uint8_t code)
{
    switch (code) {
    case tlv8::ErrorAuthentication:
        return "authentication (wrong PIN, or a pairing it does not know)";
    case tlv8::ErrorBackoff:
        return "back off (too many attempts for now)";
    case tlv8::ErrorMaxPeers:
        return "no room for another pairing";
    case tlv8::ErrorMaxTries:
        return "too many failed attempts";
    case tlv8::ErrorUnavailable:
        return "pairing unavailable";
    case tlv8::ErrorBusy:
        return "busy with another pairing";
    default:
        return "unknown error";
    }
}

} // namespace

std::string PairingFailure::describe() const
{
    switch (error) {
    case PairingError::DeviceRefused: {
        std::string text = "the Apple TV refused: " + std::string(deviceCodeText(deviceCode)) + " (code " +
                           std::to_string(deviceCode) + ")";
        if (retryDelaySeconds) {
            text += ", retry in " + std::to_string(*retryDelaySeconds) + " s";
        }
        return text;
    }
    case PairingError::Malformed:
        return "the Apple TV's answer is malformed";
    case PairingError::UnexpectedState:
        return "the Apple TV's answer is for another pairing step";
    case PairingError::WrongProof:
        return "the Apple TV's SRP proof does not match";
    case PairingError::DecryptionFailed:
        return "the Apple TV's encrypted data does not decrypt";
    case PairingError::BadSignature:
        return "the Apple TV's signature does not verify";
    case PairingError::UnexpectedAccessory:
        return "the device is not the Apple TV paired with";
    case PairingError::UnusablePin:
        return "the PIN is empty or too long";
    case PairingError::Internal:
        return "a cryptographic step failed on our side";
    case PairingError::OutOfOrder:
        return "a pairing step was called out of order";
    }
    return "unknown pairing failure";
}
