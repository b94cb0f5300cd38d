#pragma once

// What is kept between runs so that an Apple TV paired once lets this sender in again without a
// PIN: our long-term identity, and for each Apple TV paired with, how and with which key.

#include "pairing/HomeKitPairing.h"
#include "pairing/PairingIdentity.h"

#include <optional>
#include <string>

struct RememberedPairing
{
    enum class Kind
    {
        Legacy,  // PIN pairing of older Apple TVs: the Apple TV keeps our key, we keep nothing of it
        HomeKit, // HomeKit-style pairing: the Apple TV's identifier and long-term key are kept
    };

    Kind kind = Kind::HomeKit;
    // HomeKit: the Apple TV's pairing identifier and Ed25519 key. Legacy: the key is all zero.
    AccessoryPairing accessory;

    friend bool operator==(const RememberedPairing&, const RememberedPairing&) = default;
};

// Apple TVs are known by a device key: the deviceid their TXT record announces, else the
// address they were reached at.
class PairingMemory
{
public:
    virtual ~PairingMemory() = default;

    // Our long-term identity, made on first use and kept from then on; nothing when it can be
    // neither read nor made (the reason is logged).
    virtual std::optional<PairingIdentity> identity() = 0;
    virtual std::optional<RememberedPairing> recall(const std::string& deviceKey) = 0;
    // False when it could not be kept (the reason is logged); the pairing still holds for this run.
    virtual bool remember(const std::string& deviceKey, const RememberedPairing& pairing) = 0;
    // Whether a pairing was kept for the device (and is gone now).
    virtual bool forget(const std::string& deviceKey) = 0;
};
