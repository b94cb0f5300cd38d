#pragma once

#include "Bytes.h"
#include "PairingStore.h"
#include "Tlv8.h"
#include "X25519Key.h"

#include <memory>
#include <optional>
#include <string>

// One connection's HomeKit-style pair-verify, the accessory's side. M1 {State 1, PublicKey:
// the controller's new X25519 key} is answered with M2 {State 2, PublicKey: ours,
// EncryptedData {Identifier, Signature}}, our long-term key signing our X25519 key, our
// identifier and theirs; M3 {State 3, EncryptedData {Identifier, Signature}} is checked
// against the key remembered for that identifier and answered with M4 {State 4}, the X25519
// secret then keying the session. The encrypted data is under HKDF-SHA-512 of the secret
// ("Pair-Verify-Encrypt-Salt", "Pair-Verify-Encrypt-Info") with the nonces "PV-Msg02" and
// "PV-Msg03". A failure is answered with the State that would have come and an Error item.
class HapPairVerify
{
public:
    struct Answer
    {
        int state = 0; // 2 or 4
        Tlv8 body;
        std::optional<Tlv8::Failure> failure;
        std::string problem;
        std::optional<std::string> verified; // M4: the controller identifier
        Bytes sharedSecret;                  // M4: the input of the session keys
    };

    HapPairVerify();
    ~HapPairVerify();
    HapPairVerify(const HapPairVerify&) = delete;
    HapPairVerify& operator=(const HapPairVerify&) = delete;

    Answer start(const Tlv8& m1, const PairingStore& store, bool spoilSignature);
    Answer finish(const Tlv8& m3, const PairingStore& store);

private:
    void reset();
    Answer fail(int state, Tlv8::Failure failure, std::string problem);

    struct Exchange
    {
        Bytes controllerPublic;
        X25519Key own;
        Bytes sharedSecret;
        Bytes key;
    };
    std::unique_ptr<Exchange> exchange_; // from M2 until M4
};
