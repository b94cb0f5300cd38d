#pragma once

#include "Bytes.h"
#include "HapSrpServer.h"
#include "PairingStore.h"
#include "Tlv8.h"

#include <memory>
#include <optional>
#include <string>

// One connection's HomeKit-style pair-setup, the accessory's side. M1 (read by the caller,
// who chooses the password) is answered with M2 {State 2, Salt, PublicKey B}; M3 {A, Proof}
// with M4 {State 4, Proof}; M5 {EncryptedData: the controller's identifier, Ed25519 key and
// signature} with M6 {State 6, EncryptedData: ours}, the controller then remembered.
// Transient pair-setup ends at M4, the SRP key K then keying the session. A message out of
// order, a wrong PIN, a bad tag or a bad signature is answered with the State that would have
// come and an Error item, and ends the exchange.
class HapPairSetup
{
public:
    struct Answer
    {
        int state = 0; // 2, 4 or 6
        Tlv8 body;
        std::optional<Tlv8::Failure> failure;
        std::string problem;
        std::optional<std::string> paired;  // M6: the controller identifier now remembered
        std::optional<Bytes> sessionSecret; // transient M4: K, the input of the session keys
    };

    HapPairSetup();
    ~HapPairSetup();
    HapPairSetup(const HapPairSetup&) = delete;
    HapPairSetup& operator=(const HapPairSetup&) = delete;

    // M2 for a password and salt (16 bytes; the caller draws it).
    Answer start(ByteView password, bool transient, ByteView salt);
    Answer prove(const Tlv8& m3);
    Answer exchange(const Tlv8& m5, PairingStore& store, bool spoilSignature);

private:
    Answer fail(int state, Tlv8::Failure failure, std::string problem);

    std::unique_ptr<HapSrpServer> srp_; // from M2 until M4
    bool transient_ = false;
    Bytes sessionKey_; // K, from M4 until M6
};
