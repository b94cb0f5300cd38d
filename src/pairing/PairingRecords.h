#pragma once

// What a pairing store holds, and its text: a first line that names the format and its
// version, then one line for our identity and one for each Apple TV, every field that is
// not a word in base64:
//
//   orvanta-pairings 1
//   identity <identifier> <seed>
//   device <device key> legacy
//   device <device key> homekit <Apple TV's identifier> <Apple TV's public key>

#include "pairing/PairingMemory.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <map>
#include <optional>
#include <string>

struct PairingRecords
{
    // The longest device key kept, in bytes.
    static constexpr std::size_t maxDeviceKeyLength = 512;

    std::optional<PairingIdentity> identity;
    std::map<std::string, RememberedPairing> devices;

    // Whether a pairing under this device key is written down; others hold for the run only.
    static bool isKeptKey(const std::string& deviceKey)
    {
        return !deviceKey.empty() && deviceKey.size() <= maxDeviceKeyLength;
    }

    // The text; it holds the seed, and the caller wipes it.
    QByteArray encode() const;
    // The records of a text; nothing when it is not one this version wrote, with the reason in
    // `why` (which never quotes the text).
    static std::optional<PairingRecords> decode(QByteArrayView text, QString* why);
};
