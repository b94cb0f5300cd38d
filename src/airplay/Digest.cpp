#include "airplay/Digest.h"

#include "crypto/md5.h"

QString Digest::generateMD5(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return QString::fromStdString(
        md5_hex(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()))));
}

QString Digest::response(const QString& nonce, const QString& password, const QString& method,
                         const QString& uri)
{
    const QString ha1 = generateMD5(QStringLiteral("AirPlay:AirPlay:") + password);
    const QString ha2 = generateMD5(method + QLatin1Char(':') + uri);
    return generateMD5(ha1 + QLatin1Char(':') + nonce + QLatin1Char(':') + ha2);
}

QByteArray Digest::authorization(const QString& nonce, const QString& password, const QString& method,
                                 const QString& uri)
{
    return QStringLiteral("Digest username=\"AirPlay\", realm=\"AirPlay\", nonce=\"%1\", uri=\"%2\", "
                          "algorithm=\"MD5\", response=\"%3\"")
        .arg(nonce, uri, response(nonce, password, method, uri))
        .toUtf8();
}
