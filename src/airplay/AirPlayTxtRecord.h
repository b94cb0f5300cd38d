#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What an AirPlay receiver announces in the TXT record of its "_airplay._tcp" service, read
// strictly: a value that is malformed, too long or holds characters that cannot be shown is
// refused (left unset) and named in `refused`; the rest of the record is still read. Keys are
// compared without regard to case; a key given twice is refused altogether.
struct AirPlayTxtRecord
{
    // The feature bits the client acts on (docs/PROTOCOL.md, "Discovery", gives their sources).
    enum FeatureBit
    {
        VideoHls = 4,
        LegacyPairing = 27,
        UnifiedMediaControl = 38,
        SystemPairing = 43,
        HomeKitPairingAndAccessControl = 46,
        CoreUtilsPairingAndEncryption = 48,
    };

    // The entries that are read ("key=value", each at most 255 bytes, as DNS allows); those
    // after them are refused. A reader of the network need hand over no more than one beyond.
    static constexpr int maxEntries = 64;

    // `features`: one hex number ("0x20F7") or two 32-bit hex words "0xLOW,0xHIGH".
    std::optional<quint64> features;
    // `pw`: a password (HTTP Digest) is wanted.
    std::optional<bool> password;
    // `acl`: the access control level; 1 lets only people sharing the Apple TV's home play.
    std::optional<qint64> accessControl;
    // `model` (e.g. "AppleTV6,2"), `osvers` (e.g. "17.2"), `srcvers` (e.g. "770.8.1").
    QString model;
    QString osVersion;
    QString sourceVersion;
    // `deviceid`: six hex octets joined by colons, as announced.
    QString deviceId;
    // `pk`: the receiver's Ed25519 public key, 32 bytes.
    QByteArray publicKey;
    // `pi`: the receiver's pairing identifier, a UUID as announced.
    QString pairingId;
    // What was refused, one entry each, for the log: the key, the value as far as it can be
    // shown, and why.
    QStringList refused;

    static AirPlayTxtRecord parse(const QList<QByteArray>& entries);

    bool hasFeature(FeatureBit bit) const { return features && ((*features >> bit) & 1u); }
    bool supportsVideoHls() const { return hasFeature(VideoHls); }
    // PIN pairing of the older Apple TVs (pair-pin-start, pair-setup-pin, pair-verify).
    bool supportsLegacyPairing() const { return hasFeature(LegacyPairing); }
    // HomeKit-style pair-setup and pair-verify, by any of the bits reported for it.
    bool supportsHomeKitPairing() const;
    // Transient pair-setup (the fixed PIN, no pair-verify).
    bool supportsTransientPairing() const { return hasFeature(CoreUtilsPairingAndEncryption); }
    bool wantsPassword() const { return password.value_or(false); }
    bool allowsOnlyItsHome() const { return accessControl == 1; }

    // The model as people know it ("Apple TV 4K" for AppleTV6,2), else the identifier.
    QString modelName() const;
    // The system and its version ("tvOS 17.2"); empty when no version is announced.
    QString systemVersion() const;
    // What was read, in one line for the log.
    QString summary() const;

    // Whether a character may stand in what the device menu shows: no control, format
    // (such as direction overrides) or line-separating characters.
    static bool isShowable(char32_t codePoint);

    friend bool operator==(const AirPlayTxtRecord&, const AirPlayTxtRecord&) = default;
};
