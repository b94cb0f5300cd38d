#pragma once

#include "airplay/AirPlayTxtRecord.h"

#include <QString>

// How Orvanta proves itself to an Apple TV, chosen from what its TXT record announces:
// HomeKit-style pairing where the features offer it (transient, without a PIN, where that is
// offered too), unless the Apple TV wants a password; the legacy path otherwise (legacy PIN
// pairing, a password, or nothing at all).
enum class PairingPath
{
    Legacy,
    HomeKit,
    HomeKitTransient,
};

PairingPath choosePairingPath(const AirPlayTxtRecord& txt);

// For the log: "HomeKit-style pairing with a PIN", ….
QString describePairingPath(PairingPath path);
