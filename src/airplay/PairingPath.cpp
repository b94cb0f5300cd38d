#include "airplay/PairingPath.h"

PairingPath choosePairingPath(const AirPlayTxtRecord& txt)
{
    if (txt.wantsPassword() || !txt.supportsHomeKitPairing()) {
        return PairingPath::Legacy;
    }
    return txt.supportsTransientPairing() ? PairingPath::HomeKitTransient : PairingPath::HomeKit;
}

QString describePairingPath(PairingPath path)
{
    switch (path) {
    case PairingPath::HomeKit:
        return QStringLiteral("HomeKit-style pairing with a PIN, then an encrypted session");
    case PairingPath::HomeKitTransient:
        return QStringLiteral("transient HomeKit-style pairing (no PIN), then an encrypted session");
    case PairingPath::Legacy:
        break;
    }
    return QStringLiteral("the legacy path (legacy PIN pairing, a password, or nothing)");
}
