#include "RawAirPlayConnection.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QRegularExpression>

#include <algorithm>

namespace {

constexpr qsizetype headLimit = 64 * 1024;
constexpr qsizetype bodyLimit = 1024 * 1024;

QByteArray md5Hex(const QByteArray& text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

// Takes apart one response at the start of the buffer; nothing while it is incomplete.
std::optional<AirPlayResponse> parse(const QByteArray& buffer)
{
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        return std::nullopt;
    }
    AirPlayResponse response;
    const QByteArray head = buffer.left(headEnd);
    const qsizetype statusEnd = head.indexOf('\n');
    response.statusLine = (statusEnd < 0 ? head : head.left(statusEnd));
    if (response.statusLine.endsWith('\r')) {
        response.statusLine.chop(1);
    }
    const QList<QByteArray> statusParts = response.statusLine.split(' ');
    response.status = statusParts.size() > 1 ? statusParts.at(1).toInt() : 0;
    if (statusEnd >= 0) {
        for (QByteArray line : head.mid(statusEnd + 1).split('\n')) {
            if (line.endsWith('\r')) {
                line.chop(1);
            }
            const qsizetype colon = line.indexOf(':');
            if (colon > 0) {
                response.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
            }
        }
    }
    bool numeric = false;
    const qsizetype length = response.header("Content-Length").toLongLong(&numeric);
    const qsizetype bodyLength = numeric ? std::clamp<qsizetype>(length, 0, bodyLimit) : 0;
    const qsizetype bodyStart = headEnd + 4;
    if (buffer.size() < bodyStart + bodyLength) {
        return std::nullopt;
    }
    response.body = buffer.mid(bodyStart, bodyLength);
    response.raw = buffer.left(bodyStart + bodyLength);
    return response;
}

} // namespace

QByteArray AirPlayResponse::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

bool AirPlayResponse::hasHeader(const QByteArray& name) const
{
    return std::any_of(headers.begin(), headers.end(), [&name](const QPair<QByteArray, QByteArray>& header) {
        return header.first.compare(name, Qt::CaseInsensitive) == 0;
    });
}

bool RawAirPlayConnection::open(const QHostAddress& address, quint16 port, std::chrono::milliseconds limit)
{
    m_buffered.clear();
    m_socket.abort();
    m_socket.connectToHost(address, port);
    return m_socket.waitForConnected(static_cast<int>(limit.count()));
}

bool RawAirPlayConnection::send(const QByteArray& bytes)
{
    if (m_socket.write(bytes) != bytes.size()) {
        return false;
    }
    while (m_socket.bytesToWrite() > 0) {
        if (!m_socket.waitForBytesWritten(5000)) {
            return false;
        }
    }
    return true;
}

std::optional<AirPlayResponse> RawAirPlayConnection::read(std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    for (;;) {
        if (std::optional<AirPlayResponse> response = parse(m_buffered)) {
            m_buffered.remove(0, response->raw.size());
            return response;
        }
        if (m_buffered.size() > headLimit + bodyLimit || deadline.hasExpired()) {
            return std::nullopt;
        }
        if (m_socket.bytesAvailable() == 0 &&
            !m_socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
            if (m_socket.state() != QAbstractSocket::ConnectedState || deadline.hasExpired()) {
                return std::nullopt;
            }
        }
        m_buffered += m_socket.readAll();
    }
}

std::optional<AirPlayResponse> RawAirPlayConnection::exchange(const QByteArray& request,
                                                              std::chrono::milliseconds limit)
{
    if (!send(request)) {
        return std::nullopt;
    }
    return read(limit);
}

bool RawAirPlayConnection::staysSilentFor(std::chrono::milliseconds window)
{
    const QDeadlineTimer deadline(window);
    while (!deadline.hasExpired()) {
        if (m_socket.bytesAvailable() > 0 || m_socket.state() != QAbstractSocket::ConnectedState) {
            return false;
        }
        m_socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    }
    return m_socket.bytesAvailable() == 0 && m_buffered.isEmpty() &&
           m_socket.state() == QAbstractSocket::ConnectedState;
}

QByteArray airPlayRequest(const QByteArray& requestLine, const QList<QByteArray>& headerLines,
                          const QByteArray& body)
{
    QByteArray text = requestLine + "\r\n";
    for (const QByteArray& line : headerLines) {
        text += line + "\r\n";
    }
    return text + "\r\n" + body;
}

QByteArray digestNonce(const AirPlayResponse& challenge)
{
    static const QRegularExpression nonce(QStringLiteral("nonce=\"([^\"]*)\""));
    const QRegularExpressionMatch match =
        nonce.match(QString::fromLatin1(challenge.header("WWW-Authenticate")));
    return match.hasMatch() ? match.captured(1).toLatin1() : QByteArray();
}

QByteArray digestResponse(const QByteArray& user, const QByteArray& realm, const QByteArray& password,
                          const QByteArray& method, const QByteArray& uri, const QByteArray& nonce)
{
    const QByteArray ha1 = md5Hex(user + ':' + realm + ':' + password);
    const QByteArray ha2 = md5Hex(method + ':' + uri);
    return md5Hex(ha1 + ':' + nonce + ':' + ha2);
}

QByteArray digestAuthorization(const QByteArray& password, const QByteArray& method, const QByteArray& uri,
                               const QByteArray& nonce)
{
    return "Authorization: Digest username=\"AirPlay\", realm=\"AirPlay\", nonce=\"" + nonce + "\", uri=\"" +
           uri + "\", response=\"" + digestResponse("AirPlay", "AirPlay", password, method, uri, nonce) +
           "\"";
}
