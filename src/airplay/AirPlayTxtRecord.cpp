#include "airplay/AirPlayTxtRecord.h"

#include <QMap>
#include <QStringDecoder>

#include <array>

namespace {

constexpr qsizetype maxEntryBytes = 255;
constexpr qsizetype maxModelBytes = 64;
constexpr qsizetype maxVersionBytes = 32;
constexpr qsizetype maxLoggedBytes = 64;

struct ModelName
{
    const char* identifier;
    const char* name;
};

// The Apple TVs by the identifier they announce (docs/PROTOCOL.md, "Discovery").
constexpr std::array<ModelName, 7> modelNames{{
    {"AppleTV2,1", "Apple TV (2nd generation)"},
    {"AppleTV3,1", "Apple TV (3rd generation)"},
    {"AppleTV3,2", "Apple TV (3rd generation)"},
    {"AppleTV5,3", "Apple TV HD"},
    {"AppleTV6,2", "Apple TV 4K"},
    {"AppleTV11,1", "Apple TV 4K (2nd generation)"},
    {"AppleTV14,1", "Apple TV 4K (3rd generation)"},
}};

// A value as the log shows it: quoted, cut after 64 bytes, every byte outside printable ASCII
// written as \xNN.
QString forLog(QByteArrayView value)
{
    QString text = QStringLiteral("\"");
    for (const char byte : value.first(qMin(value.size(), maxLoggedBytes))) {
        const auto code = static_cast<unsigned char>(byte);
        if (code >= 0x20 && code < 0x7f && code != '"' && code != '\\') {
            text += QLatin1Char(byte);
        } else {
            text += QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0'));
        }
    }
    text += QLatin1Char('"');
    if (value.size() > maxLoggedBytes) {
        text += QStringLiteral("… (%1 bytes)").arg(value.size());
    }
    return text;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Whether the text has the shape of the pattern: 'x' stands for a hex digit, every other
// character for itself.
bool hasShape(QByteArrayView text, QByteArrayView pattern)
{
    if (text.size() != pattern.size()) {
        return false;
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (pattern[i] == 'x' ? hexDigit(text[i]) < 0 : text[i] != pattern[i]) {
            return false;
        }
    }
    return true;
}

// "0x" and one to `maxDigits` hex digits.
std::optional<quint64> hexNumber(QByteArrayView text, qsizetype maxDigits)
{
    if (!text.startsWith("0x") && !text.startsWith("0X")) {
        return std::nullopt;
    }
    const QByteArrayView digits = text.sliced(2);
    if (digits.isEmpty() || digits.size() > maxDigits) {
        return std::nullopt;
    }
    quint64 value = 0;
    for (const char c : digits) {
        const int digit = hexDigit(c);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value << 4 | static_cast<quint64>(digit);
    }
    return value;
}

std::optional<quint64> features(QByteArrayView text)
{
    const qsizetype comma = text.indexOf(',');
    if (comma < 0) {
        return hexNumber(text, 16);
    }
    const std::optional<quint64> low = hexNumber(text.first(comma), 8);
    const std::optional<quint64> high = hexNumber(text.sliced(comma + 1), 8);
    if (!low || !high) {
        return std::nullopt;
    }
    return *low | *high << 32;
}

std::optional<bool> flag(QByteArrayView text)
{
    const QByteArray lower = text.toByteArray().toLower();
    if (lower == "1" || lower == "true") {
        return true;
    }
    if (lower == "0" || lower == "false") {
        return false;
    }
    return std::nullopt;
}

std::optional<qint64> level(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 18) {
        return std::nullopt;
    }
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

// UTF-8 text of at most `maxBytes` bytes that can be shown; else why not.
QString text(QByteArrayView value, qsizetype maxBytes, QString& why)
{
    if (value.isEmpty()) {
        why = QStringLiteral("empty");
        return {};
    }
    if (value.size() > maxBytes) {
        why = QStringLiteral("longer than %1 bytes").arg(maxBytes);
        return {};
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder(value);
    if (decoder.hasError()) {
        why = QStringLiteral("not UTF-8");
        return {};
    }
    for (const char32_t codePoint : decoded.toUcs4()) {
        if (!AirPlayTxtRecord::isShowable(codePoint)) {
            why = QStringLiteral("holds a control character");
            return {};
        }
    }
    return decoded;
}

// Each key read, once; every value it was given (none for a key without "=").
using Entries = QMap<QByteArray, QList<std::optional<QByteArray>>>;

const std::array<const char*, 9> keysRead{"features", "pw",       "acl", "model", "osvers",
                                          "srcvers",  "deviceid", "pk",  "pi"};

// Reads one value into the record; false when it is refused, with why.
bool read(AirPlayTxtRecord& record, const QByteArray& key, const QByteArray& value, QString& why)
{
    if (key == "features") {
        record.features = features(value);
        why = QStringLiteral("not \"0xHEX\" (at most 16 digits) or \"0xLOW,0xHIGH\" (at most 8 each)");
        return record.features.has_value();
    }
    if (key == "pw") {
        record.password = flag(value);
        why = QStringLiteral("not 1, 0, true or false");
        return record.password.has_value();
    }
    if (key == "acl") {
        record.accessControl = level(value);
        why = QStringLiteral("not a whole number of at most 18 digits");
        return record.accessControl.has_value();
    }
    if (key == "model") {
        record.model = text(value, maxModelBytes, why);
        return !record.model.isEmpty();
    }
    if (key == "osvers") {
        record.osVersion = text(value, maxVersionBytes, why);
        return !record.osVersion.isEmpty();
    }
    if (key == "srcvers") {
        record.sourceVersion = text(value, maxVersionBytes, why);
        return !record.sourceVersion.isEmpty();
    }
    if (key == "deviceid") {
        why = QStringLiteral("not six hex octets joined by colons");
        if (!hasShape(value, "xx:xx:xx:xx:xx:xx")) {
            return false;
        }
        record.deviceId = QString::fromLatin1(value);
        return true;
    }
    if (key == "pk") {
        why = QStringLiteral("not 32 bytes in hex");
        if (!hasShape(value, QByteArray(64, 'x'))) {
            return false;
        }
        record.publicKey = QByteArray::fromHex(value);
        return true;
    }
    why = QStringLiteral("not a UUID");
    if (!hasShape(value, "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx")) {
        return false;
    }
    record.pairingId = QString::fromLatin1(value);
    return true;
}

} // namespace

AirPlayTxtRecord AirPlayTxtRecord::parse(const QList<QByteArray>& entries)
{
    AirPlayTxtRecord record;
    Entries given;
    const qsizetype count = qMin<qsizetype>(entries.size(), maxEntries);
    for (qsizetype i = 0; i < count; ++i) {
        const QByteArray& entry = entries[i];
        if (entry.size() > maxEntryBytes) {
            record.refused << QStringLiteral("an entry longer than %1 bytes").arg(maxEntryBytes);
            continue;
        }
        const qsizetype equals = entry.indexOf('=');
        const QByteArray key = (equals < 0 ? entry : entry.first(equals)).toLower();
        given[key].append(equals < 0 ? std::nullopt : std::optional<QByteArray>(entry.sliced(equals + 1)));
    }
    if (entries.size() > maxEntries) {
        record.refused << QStringLiteral("the entries after the first %1").arg(maxEntries);
    }
    for (const char* name : keysRead) {
        const QByteArray key(name);
        const auto values = given.constFind(key);
        if (values == given.cend()) {
            continue;
        }
        if (values->size() > 1) {
            record.refused
                << QStringLiteral("%1: given %2 times").arg(QLatin1String(key)).arg(values->size());
            continue;
        }
        if (!values->first()) {
            record.refused << QStringLiteral("%1: no value").arg(QLatin1String(key));
            continue;
        }
        QString why;
        if (!read(record, key, *values->first(), why)) {
            record.refused
                << QStringLiteral("%1 %2: %3").arg(QLatin1String(key), forLog(*values->first()), why);
        }
    }
    return record;
}

bool AirPlayTxtRecord::supportsHomeKitPairing() const
{
    return hasFeature(UnifiedMediaControl) || hasFeature(SystemPairing) ||
           hasFeature(HomeKitPairingAndAccessControl) || hasFeature(CoreUtilsPairingAndEncryption);
}

QString AirPlayTxtRecord::modelName() const
{
    for (const ModelName& known : modelNames) {
        if (model == QLatin1String(known.identifier)) {
            return QString::fromUtf8(known.name);
        }
    }
    return model;
}

QString AirPlayTxtRecord::systemVersion() const
{
    if (osVersion.isEmpty()) {
        return {};
    }
    // Apple TVs from the HD on run tvOS; the 2nd and 3rd generation ran "Apple TV Software".
    if (model.startsWith(QLatin1String("AppleTV"))) {
        bool isNumber = false;
        const int generation = model.mid(7).section(QLatin1Char(','), 0, 0).toInt(&isNumber);
        if (isNumber && generation >= 5) {
            return QStringLiteral("tvOS ") + osVersion;
        }
        if (isNumber && generation >= 2) {
            return QStringLiteral("Apple TV Software ") + osVersion;
        }
    }
    return QStringLiteral("version ") + osVersion;
}

QString AirPlayTxtRecord::summary() const
{
    QStringList parts;
    if (!model.isEmpty()) {
        parts << QStringLiteral("model %1").arg(model);
    }
    if (!osVersion.isEmpty()) {
        parts << QStringLiteral("osvers %1").arg(osVersion);
    }
    if (!sourceVersion.isEmpty()) {
        parts << QStringLiteral("srcvers %1").arg(sourceVersion);
    }
    if (features) {
        parts << QStringLiteral("features 0x%1").arg(*features, 0, 16);
    }
    if (password) {
        parts << QStringLiteral("pw %1").arg(*password ? 1 : 0);
    }
    if (accessControl) {
        parts << QStringLiteral("acl %1").arg(*accessControl);
    }
    if (!deviceId.isEmpty()) {
        parts << QStringLiteral("deviceid %1").arg(deviceId);
    }
    if (!publicKey.isEmpty()) {
        parts << QStringLiteral("pk %1").arg(QString::fromLatin1(publicKey.toHex()));
    }
    if (!pairingId.isEmpty()) {
        parts << QStringLiteral("pi %1").arg(pairingId);
    }
    if (parts.isEmpty()) {
        parts << QStringLiteral("nothing we read");
    }
    if (!refused.isEmpty()) {
        parts << QStringLiteral("refused: ") + refused.join(QStringLiteral("; "));
    }
    return parts.join(QStringLiteral(", "));
}

bool AirPlayTxtRecord::isShowable(char32_t codePoint)
{
    switch (QChar::category(codePoint)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return false;
    default:
        return true;
    }
}
