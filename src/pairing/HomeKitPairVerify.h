#pragma once

// The client side of HomeKit-style pair-verify (POST /pair-verify, TLV8 bodies), for an Apple
// TV paired with before:
//
//   M1 {State 1, our X25519 public key}
//   M2 {State 2, its X25519 public key, encrypted {its identifier, its signature of
//       its key || its identifier || our key}}          checked against the stored pairing
//   M3 {State 3, encrypted {our identifier, our signature of our key || our identifier || its key}}
//   M4 {State 4}                                        → Done, with the shared secret
//
// The encryption key is HKDF-SHA-512 of the X25519 secret (salt "Pair-Verify-Encrypt-Salt",
// info "Pair-Verify-Encrypt-Info"), nonces "PV-Msg02" and "PV-Msg03". The object owns the
// ephemeral key, the secret and a copy of our identity, and wipes them at every end.

#include "pairing/HomeKitPairing.h"
#include "pairing/PairingIdentity.h"

#include "crypto/RandomSource.h"
#include "crypto/x25519.h"

#include <cstdint>
#include <optional>
#include <span>

class HomeKitPairVerify
{
public:
    HomeKitPairVerify(const PairingIdentity& identity, AccessoryPairing accessory,
                      RandomSource& random = systemRandomSource());
    HomeKitPairVerify(const HomeKitPairVerify&) = delete;
    HomeKitPairVerify& operator=(const HomeKitPairVerify&) = delete;
    ~HomeKitPairVerify();

    // M1. Only as the first call.
    PairingStep start();

    // The body of the Apple TV's answer to the last body sent.
    PairingStep receive(std::span<const uint8_t> body);

    // After Done: the X25519 shared secret, input to session_keys_for_control() and
    // session_keys_for_events(); empty otherwise.
    std::span<const uint8_t> sharedSecret() const;

private:
    enum class State
    {
        Idle,
        AwaitingM2,
        AwaitingM4,
        Done,
        Failed,
    };

    PairingStep answerM2(std::span<const uint8_t> body);
    PairingStep answerM4(std::span<const uint8_t> body);
    PairingStep fail(PairingError error);
    PairingStep fail(PairingFailure failure);
    void wipe();

    State state_ = State::Idle;
    std::optional<PairingIdentity> identity_;
    AccessoryPairing accessory_;
    RandomSource& random_;
    uint8_t ephemeralSecret_[kX25519Size] = {};
    uint8_t ephemeralPublic_[kX25519Size] = {};
    uint8_t sharedSecret_[kX25519Size] = {};
};
