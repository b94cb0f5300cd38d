#pragma once

// The client side of HomeKit-style pair-setup (POST /pair-setup, TLV8 bodies), as a message
// state machine: start() gives M1, receive() takes each answer and gives the next body.
//
// PIN pairing:  M1 {State 1, Method 0} → M2 {salt, B} → M3 {A, proof} → M4 {proof}
//               → M5 {our identifier, Ed25519 public key, signature; encrypted}
//               → M6 {the Apple TV's identifier, key, signature; encrypted} → Done, with the
//               Apple TV's AccessoryPairing.
// Transient:    M1 {State 1, Method 0, Flags 0x10}, PIN "3939", M1 to M4 only → Done, with the
//               SRP key as the secret for the session keys.
//
// SRP-6a: user "Pair-Setup", the 3072-bit group of RFC 5054, SHA-512, the RFC 5054 variant of
// crypto/srp_client.h. Every answer is checked (Error item, state, items and their sizes)
// before use. The object owns the SRP record and every key; they are wiped at every end:
// success, failure and destruction.

#include "pairing/HomeKitPairing.h"
#include "pairing/PairingIdentity.h"

#include "crypto/RandomSource.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct SRPUser;

class HomeKitPairSetup
{
public:
    static constexpr size_t kSessionSecretSize = 64;

    // PIN pairing that registers identity with the Apple TV. pin may be given now (when the
    // Apple TV showed it before M1) or later, when receive() asks for it with NeedPin.
    HomeKitPairSetup(const PairingIdentity& identity, std::optional<std::string> pin = std::nullopt,
                     RandomSource& random = systemRandomSource());

    // Transient pairing: no PIN from the user, nothing remembered on either side.
    static HomeKitPairSetup transient(RandomSource& random = systemRandomSource());

    HomeKitPairSetup(const HomeKitPairSetup&) = delete;
    HomeKitPairSetup& operator=(const HomeKitPairSetup&) = delete;
    ~HomeKitPairSetup();

    // M1. Only as the first call.
    PairingStep start();

    // The body of the Apple TV's answer to the last body sent.
    PairingStep receive(std::span<const uint8_t> body);

    // The PIN, after receive() gave NeedPin; gives M3.
    PairingStep providePin(std::string_view pin);

    bool isTransient() const { return transient_; }

    // After Done in PIN pairing: the Apple TV paired with.
    const std::optional<AccessoryPairing>& accessory() const { return accessory_; }

    // After Done in transient pairing: the SRP key K, input to session_keys_for_control() and
    // session_keys_for_events(); empty otherwise.
    std::span<const uint8_t> sessionSecret() const;

private:
    enum class State
    {
        Idle,
        AwaitingM2,
        AwaitingPin,
        AwaitingM4,
        AwaitingM6,
        Done,
        Failed,
    };

    HomeKitPairSetup(std::optional<PairingIdentity> identity, std::optional<std::string> pin, bool transient,
                     RandomSource& random);

    PairingStep answerM2(std::span<const uint8_t> body);
    PairingStep makeM3();
    PairingStep answerM4(std::span<const uint8_t> body);
    PairingStep answerM6(std::span<const uint8_t> body);
    PairingStep fail(PairingFailure failure);
    PairingStep fail(PairingError error);
    void wipe();

    State state_ = State::Idle;
    bool transient_;
    std::optional<PairingIdentity> identity_;
    std::optional<std::string> pin_;
    RandomSource* random_;
    SRPUser* srp_ = nullptr;
    std::vector<uint8_t> salt_;
    std::vector<uint8_t> serverPublic_;
    std::vector<uint8_t> sessionKey_;    // K
    std::vector<uint8_t> encryptionKey_; // HKDF of K for M5 and M6
    std::optional<AccessoryPairing> accessory_;
};
