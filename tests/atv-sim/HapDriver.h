#pragma once

#include "SimClient.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

// Walks a connection through HomeKit-style pair-setup and pair-verify as a controller does,
// one request per call, keeping the controller's state in between; its checks of the answers
// follow the rules of HapClient.
class HapDriver
{
public:
    // An answer and the items of its TLV8 body (none when the body is not TLV8).
    struct Message
    {
        HttpReply reply;
        std::map<std::uint8_t, std::string> items;

        std::optional<int> error() const;
    };

    enum class Spoil
    {
        Nothing,
        Signature,
        Tag
    };

    // What M6 or M2 told of the receiver.
    struct Accessory
    {
        std::string identifier;
        std::string publicKey;
        bool signatureValid = false;
    };

    // The controller's pairing identifier and Ed25519 seed (random when empty).
    explicit HapDriver(SimClient& client, std::string identifier = "orvanta-test-controller",
                       std::string seed = {});

    // M1: State 1, Method 0 and, when non-zero, Flags. `named` adds X-Apple-Client-Name; an
    // empty `hkp` leaves X-Apple-HKP out.
    Message setupStart(bool named = true, std::uint64_t flags = 0, const std::string& hkp = "3");
    // M3: A and M1 for this PIN from M2's salt and B.
    Message setupProve(const std::string& pin);
    bool serverProofMatches(const Message& m4) const;
    // M5: our identifier, key and signature, encrypted.
    Message setupExchange(Spoil spoil = Spoil::Nothing);
    // The receiver as M6's encrypted data tells it; none when it does not open.
    std::optional<Accessory> accessory(const Message& m6) const;
    // M1 to M6 with this PIN; the receiver, when every step held.
    std::optional<Accessory> pairSetup(const std::string& pin);

    Message verifyStart();
    // The receiver as M2's encrypted data tells it (its signature checked with `publicKey`);
    // none when it does not open.
    std::optional<Accessory> verifyingAccessory(const Message& m2, const std::string& publicKey) const;
    Message verifyFinish(Spoil spoil = Spoil::Nothing);
    // M1 to M4; true when the receiver proved itself with `publicKey` and accepted us.
    bool pairVerify(const std::string& publicKey);

    // The input of the session keys: K after a transient M4, the X25519 secret after pair-verify.
    const std::string& sessionSecret() const { return sessionSecret_; }
    const std::string& identifier() const { return identifier_; }
    const std::string& seed() const { return seed_; }
    const std::string& salt() const { return salt_; }
    const std::string& serverPublic() const { return serverPublic_; }

private:
    Message post(const std::string& path, const std::string& body, bool named = false,
                 const std::string& hkp = "3");

    SimClient& client_;
    std::string identifier_;
    std::string seed_;
    std::string salt_;
    std::string serverPublic_;
    std::string sessionKey_;
    std::string expectedServerProof_;
    bool transient_ = false;
    std::string xSecret_;
    std::string xPublic_;
    std::string receiverX_;
    std::string verifyKey_;
    std::string verifyShared_;
    std::string sessionSecret_;
};
