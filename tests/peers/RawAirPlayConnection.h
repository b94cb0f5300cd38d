#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QTcpSocket>

#include <chrono>
#include <optional>

// One response of a receiver as it came off the wire.
struct AirPlayResponse
{
    // The bytes of the whole response, status line, headers and body.
    QByteArray raw;
    // The status line without its line end ("HTTP/1.1 200 OK").
    QByteArray statusLine;
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The value of the first header of that name (compared without regard to case); empty
    // when there is none.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
};

// A TCP connection to a receiver's control port for exact bytes: what is sent is what the
// receiver reads, and what comes back is taken apart by hand, so that its quirks show. The
// status line may end with LF alone; the header block ends with an empty line; the body is
// as long as Content-Length says (at most 1 MiB). Blocking, on the calling thread.
class RawAirPlayConnection
{
public:
    bool open(const QHostAddress& address, quint16 port,
              std::chrono::milliseconds limit = std::chrono::seconds(10));
    bool isOpen() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

    bool send(const QByteArray& bytes);
    // Reads one response; nothing when none came whole within the limit or the connection
    // ended first.
    std::optional<AirPlayResponse> read(std::chrono::milliseconds limit = std::chrono::seconds(10));
    std::optional<AirPlayResponse> exchange(const QByteArray& request,
                                            std::chrono::milliseconds limit = std::chrono::seconds(10));
    // True when not a byte arrives during the whole window and the connection stays open:
    // the receiver neither answers nor gives up.
    bool staysSilentFor(std::chrono::milliseconds window);

private:
    QTcpSocket m_socket;
    QByteArray m_buffered;
};

// A request text: the request line, each header line as given, the empty line, the body.
// Every line ends with CR LF.
QByteArray airPlayRequest(const QByteArray& requestLine, const QList<QByteArray>& headerLines,
                          const QByteArray& body = {});

// The nonce of a Digest challenge in the WWW-Authenticate header; empty when there is none.
QByteArray digestNonce(const AirPlayResponse& challenge);

// The Digest response of RFC 2617 without quality of protection, as lower-case hexadecimal:
// MD5(MD5(user:realm:password):nonce:MD5(method:uri)).
QByteArray digestResponse(const QByteArray& user, const QByteArray& realm, const QByteArray& password,
                          const QByteArray& method, const QByteArray& uri, const QByteArray& nonce);

// The Authorization header line of that Digest (user and realm "AirPlay").
QByteArray digestAuthorization(const QByteArray& password, const QByteArray& method, const QByteArray& uri,
                               const QByteArray& nonce);
