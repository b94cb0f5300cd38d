#pragma once

#include "airplay/HttpRequestMessage.h"

#include <QByteArray>
#include <QString>

class ActivityLog;

// Every request text Orvanta sends to an Apple TV is composed here: the playback commands,
// the progress request and the seek, the PIN start request, the authorized stop, and the
// structured path of pairing. Every operation returns a new, complete request; nothing is
// kept between calls.
class ContentHelper
{
public:
    // The client device identifier: the X-Apple-Device-ID header of the structured path and
    // the user name of PIN pairing.
    static const QByteArray deviceIdentifier;

    // The play request: the Apple TV is to fetch the file from the local media server at
    // "http://" address ":" port and the file's URL path (escaped, as the media server
    // publishes it), and play it from the start. The location and the start position go both
    // as header lines and as a text/parameters body with LF line ends, for receivers read
    // either. The location block and the whole request go to the activity log.
    static QString contentForLocalFile(const QString& urlPath, const QString& address, quint64 port,
                                       const QString& hostPort, ActivityLog& activityLog);

    // Resume, pause and stop.
    static QString contentForPlay();
    static QString contentForPause();
    static QString contentForStop();

    // The progress request, and the seek to a position in seconds (written with six
    // decimals).
    static QString contentForProgress(const QString& hostPort);
    static QString contentForSeek(double position, const QString& hostPort);

    // The request that makes the Apple TV show a PIN: no Host line, no length, no body.
    static QByteArray contentForPinStart();

    // The stop request authorized by HTTP Digest with this nonce and password.
    static QString contentForAuthorizedStop(const QString& hostPort, const QString& nonce,
                                            const QString& password);

    // The structured path: the request line of `method` and `target` exactly as given, the
    // X-Apple-Device-ID header, then `headers` in order (a name set again, in any case,
    // replaces the value), the empty line and the body. Nothing else is added.
    static HttpRequestMessage structuredRequest(const QByteArray& method, const QByteArray& target,
                                                const HeaderFields& headers, const QByteArray& body = {});

    // A request line (ending with CR LF) followed by the fixed block of User-Agent,
    // Content-Length and Content-Type, the empty line and the body.
    static QString prepareCommand(const QString& requestLine, const QString& body = QString());

    // A request line (ending with CR LF), the Host line ("Host: " and the host-port value),
    // then the given header text (which ends with the empty line).
    static QString prepareCommands(const QString& requestLine, const QString& hostPort,
                                   const QString& headers);

    // The value of the Host line: the resolved host name less its last character (the
    // final dot of a multicast DNS name), ":", the port.
    static QString hostPortValue(const QString& host, qint64 port);

    // The User-Agent of the playback commands, the progress request and the seek.
    static QString userAgent();
};
