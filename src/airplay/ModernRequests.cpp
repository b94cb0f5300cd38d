#include "airplay/ModernRequests.h"

#include "airplay/PropertyList.h"
#include "diagnostics/SystemLog.h"

#include <plist/plist.h>

#include <QUuid>
#include <QVariant>

#include <cmath>
#include <memory>

namespace {

const QByteArray binaryPlist = QByteArrayLiteral("application/x-apple-binary-plist");

// Property lists from the Apple TV: the position answer carries a few time ranges.
constexpr PropertyList::Limits answerLimits{64 * 1024, 512, 8};

struct PlistFree
{
    void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

QByteArray toBinary(const Plist& dictionary)
{
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(dictionary.get(), &bytes, &length);
    QByteArray out(bytes, static_cast<qsizetype>(length));
    plist_to_bin_free(bytes);
    return out;
}

QByteArray httpRequest(const QByteArray& method, const QByteArray& target, const QByteArray& contentType = {},
                       const QByteArray& body = {})
{
    QByteArray request = method + ' ' + target + " HTTP/1.1\r\n";
    if (!contentType.isEmpty()) {
        request += "Content-Type: " + contentType + "\r\n";
    }
    request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    return request;
}

QByteArray decimal(double value)
{
    return QByteArray::number(value, 'f', 6);
}

// A number of the dictionary (an integer or a real), if it holds a finite one under this key.
std::optional<double> number(const QVariantMap& dictionary, const QString& key)
{
    const QVariant value = dictionary.value(key);
    if (value.typeId() != QMetaType::Double && value.typeId() != QMetaType::LongLong) {
        return std::nullopt;
    }
    const double number = value.toDouble();
    return std::isfinite(number) ? std::optional(number) : std::nullopt;
}

} // namespace

void ModernRequests::newConnection()
{
    m_sequence = 0;
    m_useScrub = false;
}

QByteArray ModernRequests::pairSetup(std::span<const uint8_t> body, bool transient)
{
    const QByteArray bytes(reinterpret_cast<const char*>(body.data()), static_cast<qsizetype>(body.size()));
    return "POST /pair-setup HTTP/1.1\r\n"
           "Content-Type: application/octet-stream\r\n"
           "X-Apple-HKP: " +
           QByteArray(transient ? "4" : "3") + "\r\nX-Apple-Client-Name: " + clientName +
           "\r\nContent-Length: " + QByteArray::number(bytes.size()) + "\r\n\r\n" + bytes;
}

QByteArray ModernRequests::pairVerify(std::span<const uint8_t> body)
{
    const QByteArray bytes(reinterpret_cast<const char*>(body.data()), static_cast<qsizetype>(body.size()));
    return "POST /pair-verify HTTP/1.1\r\n"
           "Content-Type: application/octet-stream\r\n"
           "X-Apple-HKP: 3\r\nX-Apple-Client-Name: " +
           QByteArray(clientName) + "\r\nContent-Length: " + QByteArray::number(bytes.size()) + "\r\n\r\n" +
           bytes;
}

QByteArray ModernRequests::rtsp(const QByteArray& method, const QByteArray& target, const QByteArray& body)
{
    QByteArray request =
        method + ' ' + target + " RTSP/1.0\r\nCSeq: " + QByteArray::number(++m_sequence) + "\r\n";
    if (!body.isEmpty()) {
        request += "Content-Type: " + binaryPlist + "\r\n";
    }
    return request + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray ModernRequests::setup(const QString& localAddress, quint64 sessionId)
{
    const Plist dictionary(plist_new_dict());
    plist_dict_set_item(dictionary.get(), "isRemoteControlOnly", plist_new_bool(1));
    plist_dict_set_item(
        dictionary.get(), "sessionUUID",
        plist_new_string(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toUtf8()));
    return rtsp("SETUP", "rtsp://" + localAddress.toUtf8() + '/' + QByteArray::number(sessionId),
                toBinary(dictionary));
}

QByteArray ModernRequests::record(const QString& localAddress, quint64 sessionId)
{
    return rtsp("RECORD", "rtsp://" + localAddress.toUtf8() + '/' + QByteArray::number(sessionId));
}

QByteArray ModernRequests::feedback()
{
    return rtsp("POST", "/feedback");
}

std::optional<quint16> ModernRequests::eventPort(const Answer& answer)
{
    QString why;
    const auto dictionary = PropertyList::readDictionary(answer.body, answerLimits, &why);
    if (!dictionary) {
        systemLog(QStringLiteral("The answer to SETUP is not a usable property list: %1").arg(why));
        return std::nullopt;
    }
    const QVariant port = dictionary->value(QStringLiteral("eventPort"));
    if (port.typeId() != QMetaType::LongLong || port.toLongLong() < 1 || port.toLongLong() > 65535) {
        systemLog(QStringLiteral("The answer to SETUP names no event port: %1")
                      .arg(PropertyList::describe(*dictionary)));
        return std::nullopt;
    }
    return static_cast<quint16>(port.toLongLong());
}

QByteArray ModernRequests::play(const QString& url, double startFraction)
{
    const Plist dictionary(plist_new_dict());
    plist_dict_set_item(dictionary.get(), "Content-Location", plist_new_string(url.toUtf8().constData()));
    plist_dict_set_item(dictionary.get(), "Start-Position",
                        plist_new_real(std::clamp(startFraction, 0.0, 1.0)));
    plist_dict_set_item(
        dictionary.get(), "uuid",
        plist_new_string(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toUtf8()));
    return httpRequest("POST", "/play", binaryPlist, toBinary(dictionary));
}

QByteArray ModernRequests::stop()
{
    return httpRequest("POST", "/stop");
}

QByteArray ModernRequests::pause()
{
    return httpRequest("POST", "/rate?value=0.000000");
}

QByteArray ModernRequests::resume()
{
    return httpRequest("POST", "/rate?value=1.000000");
}

QByteArray ModernRequests::seek(double seconds, const QString&)
{
    return httpRequest("POST", "/scrub?position=" + decimal(std::max(seconds, 0.0)));
}

QByteArray ModernRequests::progress(const QString&)
{
    return httpRequest("GET", m_useScrub ? QByteArrayLiteral("/scrub") : QByteArrayLiteral("/playback-info"));
}

// /playback-info answers a property list: finished when `rate` is missing and readyToPlay is
// false (a boolean, or 0); else its duration and position. /scrub answers as on legacy Apple TVs.
ProgressReading ModernRequests::readProgress(const Answer& answer)
{
    if (m_useScrub) {
        return LegacyCommands().readProgress(answer);
    }
    if (answer.kind == Answer::Kind::Refused && answer.status == 500) {
        systemLog(
            QStringLiteral("The Apple TV answered GET /playback-info with %1; asking GET /scrub from now on")
                .arg(answer.describe()));
        m_useScrub = true;
        return {ProgressReading::Kind::Again, {}, {}};
    }
    if (!answer.isSuccess()) {
        return {};
    }
    QString why;
    const auto info = PropertyList::readDictionary(answer.body, answerLimits, &why);
    if (!info) {
        systemLog(
            QStringLiteral("The answer to GET /playback-info is not a usable property list: %1").arg(why));
        return {ProgressReading::Kind::Nothing, {}, {}};
    }
    const QVariant ready = info->value(QStringLiteral("readyToPlay"));
    const bool readyToPlay = (ready.typeId() == QMetaType::Bool || ready.typeId() == QMetaType::LongLong)
                                 ? ready.toLongLong() != 0
                                 : false;
    if (!info->contains(QStringLiteral("rate")) && !readyToPlay) {
        return {ProgressReading::Kind::Finished, {}, {}};
    }
    const auto duration = number(*info, QStringLiteral("duration"));
    const auto position = number(*info, QStringLiteral("position"));
    if (!duration || !position) {
        return {ProgressReading::Kind::Nothing, {}, {}};
    }
    return {ProgressReading::Kind::Position, QString::fromLatin1(decimal(*duration)),
            QString::fromLatin1(decimal(*position))};
}
