#pragma once

#include <QString>

// HTTP Digest (RFC 2617, MD5, no quality of protection) of the stop request with which a
// password-protected Apple TV is authorized; the request itself is ContentHelper's.
class Digest
{
public:
    // The MD5 digest of the text's UTF-8 bytes as 32 lower-case hexadecimal digits.
    static QString generateMD5(const QString& text);

    // MD5(MD5("AirPlay:AirPlay:" password) ":" nonce ":" MD5(method ":" uri)); the stop request
    // ("POST", "/stop") unless another is named.
    static QString response(const QString& nonce, const QString& password,
                            const QString& method = QStringLiteral("POST"),
                            const QString& uri = QStringLiteral("/stop"));

    // The value of an Authorization header for this request, in the form of the authorized
    // stop.
    static QByteArray authorization(const QString& nonce, const QString& password, const QString& method,
                                    const QString& uri);
};
