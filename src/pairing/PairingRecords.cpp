#include "pairing/PairingRecords.h"

#include <openssl/crypto.h>

#include <QList>

namespace {

const QByteArray header = QByteArrayLiteral("orvanta-pairings 1");
const QByteArray legacyWord = QByteArrayLiteral("legacy");
const QByteArray homeKitWord = QByteArrayLiteral("homekit");

QByteArray base64(QByteArrayView bytes)
{
    return bytes.toByteArray().toBase64();
}

QByteArray base64(const std::string& text)
{
    return QByteArray::fromStdString(text).toBase64();
}

// A copy of bytes that may be secret, wiped when it goes.
struct WipedBytes
{
    QByteArray bytes;
    ~WipedBytes() { OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size())); }
};

// The pieces of text between the separators, as views into it.
QList<QByteArrayView> split(QByteArrayView text, char separator)
{
    QList<QByteArrayView> pieces;
    qsizetype start = 0;
    for (qsizetype end = text.indexOf(separator); end >= 0; end = text.indexOf(separator, start)) {
        pieces.append(text.sliced(start, end - start));
        start = end + 1;
    }
    pieces.append(text.sliced(start));
    return pieces;
}

// Strict base64 of at most `limit` decoded bytes (and at least one).
std::optional<QByteArray> unbase64(QByteArrayView field, std::size_t limit)
{
    if (field.isEmpty() || static_cast<std::size_t>(field.size()) > (limit + 2) / 3 * 4) {
        return std::nullopt;
    }
    const WipedBytes encoded{field.toByteArray()};
    auto decoded = QByteArray::fromBase64Encoding(encoded.bytes, QByteArray::AbortOnBase64DecodingErrors);
    QByteArray& bytes = decoded.decoded;
    if (!decoded || bytes.isEmpty() || static_cast<std::size_t>(bytes.size()) > limit) {
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
        return std::nullopt;
    }
    return std::move(decoded.decoded);
}

std::optional<PairingIdentity> decodeIdentity(const QList<QByteArrayView>& fields)
{
    if (fields.size() != 3) {
        return std::nullopt;
    }
    const auto identifier = unbase64(fields[1], PairingIdentity::kMaxIdentifierLength);
    auto seed = unbase64(fields[2], kEd25519SeedSize);
    if (!identifier || !seed) {
        return std::nullopt;
    }
    const WipedBytes wiped{std::move(*seed)};
    return PairingIdentity::fromSeed(identifier->toStdString(),
                                     {reinterpret_cast<const uint8_t*>(wiped.bytes.constData()),
                                      static_cast<std::size_t>(wiped.bytes.size())});
}

std::optional<RememberedPairing> decodeDevice(const QList<QByteArrayView>& fields)
{
    RememberedPairing pairing;
    if (fields.size() == 3 && fields[2] == legacyWord) {
        pairing.kind = RememberedPairing::Kind::Legacy;
        return pairing;
    }
    if (fields.size() != 5 || fields[2] != homeKitWord) {
        return std::nullopt;
    }
    const auto identifier = unbase64(fields[3], PairingIdentity::kMaxIdentifierLength);
    const auto publicKey = unbase64(fields[4], pairing.accessory.publicKey.size());
    if (!identifier || !publicKey ||
        static_cast<std::size_t>(publicKey->size()) != pairing.accessory.publicKey.size()) {
        return std::nullopt;
    }
    pairing.kind = RememberedPairing::Kind::HomeKit;
    pairing.accessory.identifier = identifier->toStdString();
    std::copy(publicKey->begin(), publicKey->end(), pairing.accessory.publicKey.begin());
    return pairing;
}

} // namespace

QByteArray PairingRecords::encode() const
{
    QByteArray text = header + '\n';
    if (identity) {
        text += "identity " + base64(identity->identifier()) + ' ';
        QByteArray seed = base64(QByteArrayView(identity->seed().data(), identity->seed().size()));
        text += seed;
        OPENSSL_cleanse(seed.data(), static_cast<size_t>(seed.size()));
        text += '\n';
    }
    for (const auto& [key, pairing] : devices) {
        if (!isKeptKey(key)) {
            continue;
        }
        text += "device " + base64(key) + ' ';
        if (pairing.kind == RememberedPairing::Kind::Legacy) {
            text += legacyWord;
        } else {
            const auto& publicKey = pairing.accessory.publicKey;
            text += homeKitWord + ' ' + base64(pairing.accessory.identifier) + ' ' +
                    base64(QByteArrayView(publicKey.data(), publicKey.size()));
        }
        text += '\n';
    }
    return text;
}

std::optional<PairingRecords> PairingRecords::decode(QByteArrayView text, QString* why)
{
    const auto refuse = [why](const QString& reason) {
        *why = reason;
        return std::nullopt;
    };
    if (!text.endsWith('\n')) {
        return refuse(QStringLiteral("it does not end with a line end"));
    }
    PairingRecords records;
    int number = 0;
    for (const QByteArrayView line : split(text.first(text.size() - 1), '\n')) {
        ++number;
        if (number == 1) {
            if (line != header) {
                return refuse(QStringLiteral("its first line does not name format version 1"));
            }
            continue;
        }
        const QList<QByteArrayView> fields = split(line, ' ');
        if (fields.first() == "identity") {
            if (records.identity) {
                return refuse(QStringLiteral("line %1 names a second identity").arg(number));
            }
            records.identity = decodeIdentity(fields);
            if (!records.identity) {
                return refuse(QStringLiteral("line %1 is not a usable identity").arg(number));
            }
            continue;
        }
        const auto key = fields.size() >= 2 && fields.first() == "device"
                             ? unbase64(fields[1], maxDeviceKeyLength)
                             : std::nullopt;
        if (!key) {
            return refuse(QStringLiteral("line %1 is neither an identity nor an Apple TV").arg(number));
        }
        const auto pairing = decodeDevice(fields);
        if (!pairing) {
            return refuse(QStringLiteral("line %1 is not a usable pairing").arg(number));
        }
        if (!records.devices.emplace(key->toStdString(), *pairing).second) {
            return refuse(QStringLiteral("line %1 names an Apple TV a second time").arg(number));
        }
    }
    return records;
}
