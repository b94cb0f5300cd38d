#include "airplay/ContentHelper.h"

#include "airplay/Digest.h"
#include "diagnostics/ActivityLog.h"

#include <spdlog/spdlog.h>

namespace {

QString logged(const QString& request)
{
    spdlog::info("Message to AppleTV: {}", request.toStdString());
    return request;
}

// The header lines that follow the Host line of the progress request and the seek.
QString progressHeaders()
{
    return QStringLiteral("User-Agent: ") + ContentHelper::userAgent() +
           QStringLiteral("\r\nContent-Type: text/parameters\r\n\r\n");
}

} // namespace

const QByteArray ContentHelper::deviceIdentifier = QByteArrayLiteral("02:6f:72:76:61:6e");

QString ContentHelper::userAgent()
{
    return QStringLiteral("iTunes/12.7 (Macintosh; Intel Mac OS X 10.13.1) AppleWebKit/535.18.5");
}

QString ContentHelper::contentForLocalFile(const QString& urlPath, const QString& address, quint64 port,
                                           const QString& hostPort, ActivityLog& activityLog)
{
    const QString url = QStringLiteral("http://%1:%2%3").arg(address).arg(port).arg(urlPath);
    const QString body = QStringLiteral("Content-Location: %1\nStart-Position: 0\n").arg(url);
    const QString location = QStringLiteral("Content-Location: %1\r\nStart-Position: 0\r\n"
                                            "Content-Type: text/parameters\r\nContent-Length: %2\r\n\r\n")
                                 .arg(url)
                                 .arg(body.toUtf8().size()) +
                             body;
    activityLog.addToLog(location);
    const QString request = prepareCommands(QStringLiteral("POST /play HTTP/1.1\r\n"), hostPort, location);
    activityLog.addToLog(request);
    return request;
}

QString ContentHelper::contentForPlay()
{
    return prepareCommand(QStringLiteral("POST /rate?value=1.000000 HTTP/1.1\r\n"));
}

QString ContentHelper::contentForPause()
{
    return prepareCommand(QStringLiteral("POST /rate?value=0.000000 HTTP/1.1\r\n"));
}

QString ContentHelper::contentForStop()
{
    return prepareCommand(QStringLiteral("POST /stop HTTP/1.1\r\n"));
}

QString ContentHelper::contentForProgress(const QString& hostPort)
{
    return QStringLiteral("GET /scrub HTTP/1.1 \r\nHost: %1\r\n").arg(hostPort) + progressHeaders();
}

QString ContentHelper::contentForSeek(double position, const QString& hostPort)
{
    return QStringLiteral("POST /scrub?position=%1 HTTP/1.1 \r\nHost: %2\r\n")
               .arg(position, 0, 'f', 6)
               .arg(hostPort) +
           progressHeaders();
}

QByteArray ContentHelper::contentForPinStart()
{
    return QByteArrayLiteral(
        "POST /pair-pin-start HTTP/1.1 \r\n"
        "User-Agent: iTunes/10.6 (Macintosh; Intel Mac OS X 10.7.3) AppleWebKit/535.18.5\r\n"
        "Content-Type: text/parameters\r\n"
        "\r\n");
}

QString ContentHelper::contentForAuthorizedStop(const QString& hostPort, const QString& nonce,
                                                const QString& password)
{
    return QStringLiteral(
               "POST /stop HTTP/1.1 \r\n"
               "Host: %1\r\n"
               "User-Agent: iTunes/12.6.1 (Macintosh; Intel Mac OS X 12.6) AppleWebKit/534.20.8\r\n"
               "Content-Length: 0\r\n"
               "Authorization: Digest username=\"AirPlay\", realm=\"AirPlay\", nonce=\"%2\", "
               "uri=\"/stop\", algorithm=\"MD5\", response=\"%3\"\r\n"
               "Content-Type: application/x-apple-binary-plist \r\n"
               "\r\n")
        .arg(hostPort, nonce, Digest::response(nonce, password));
}

HttpRequestMessage ContentHelper::structuredRequest(const QByteArray& method, const QByteArray& target,
                                                    const HeaderFields& headers, const QByteArray& body)
{
    HttpRequestMessage message(method, target);
    message.setHeader(QByteArrayLiteral("X-Apple-Device-ID"), deviceIdentifier);
    for (const auto& [name, value] : headers) {
        message.setHeader(name, value);
    }
    if (!body.isNull()) {
        message.setBody(body);
    }
    return message;
}

QString ContentHelper::prepareCommand(const QString& requestLine, const QString& body)
{
    return logged(requestLine + QStringLiteral("User-Agent: ") + userAgent() + QStringLiteral("\r\n") +
                  QStringLiteral("Content-Length: %1\r\n").arg(body.toUtf8().size()) +
                  QStringLiteral("Content-Type: text/parameters\r\n\r\n") + body);
}

QString ContentHelper::prepareCommands(const QString& requestLine, const QString& hostPort,
                                       const QString& headers)
{
    return logged(requestLine + QStringLiteral("Host: ") + hostPort + QStringLiteral("\r\n") + headers);
}

QString ContentHelper::hostPortValue(const QString& host, qint64 port)
{
    return QStringLiteral("%1:%2").arg(host.chopped(host.isEmpty() ? 0 : 1)).arg(port);
}
