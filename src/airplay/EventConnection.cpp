#include "airplay/EventConnection.h"

#include "airplay/Scheduler.h"
#include "crypto/SessionCipher.h"
#include "diagnostics/SystemLog.h"

#include <QPointer>

#include <vector>

namespace {

// The value of a header field of a request head (name compared without regard to case).
QByteArray headerValue(const QByteArray& head, const QByteArray& name)
{
    const QList<QByteArray> lines = head.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
            return line.mid(colon + 1).trimmed();
        }
    }
    return {};
}

} // namespace

EventConnection::EventConnection(Scheduler& scheduler, QByteArrayView secret, QObject* parent)
    : QObject(parent), m_scheduler(scheduler)
{
    SessionKeys keys;
    if (session_keys_for_events(reinterpret_cast<const uint8_t*>(secret.data()),
                                static_cast<size_t>(secret.size()), &keys)) {
        m_cipher = std::make_unique<SessionCipher>(keys);
        session_keys_wipe(&keys);
    }
    connect(&m_socket, &QTcpSocket::connected, this, [this] {
        m_open = true;
        systemLog(QStringLiteral("The event connection to %1 is open").arg(m_peer));
    });
    connect(&m_socket, &QTcpSocket::readyRead, this, &EventConnection::onReadyRead);
    connect(&m_socket, &QTcpSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError) { close(m_socket.errorString()); });
}

EventConnection::~EventConnection()
{
    m_socket.disconnect(this);
    m_socket.abort();
}

void EventConnection::open(const QHostAddress& address, quint16 port)
{
    m_peer = QStringLiteral("%1:%2").arg(address.toString()).arg(port);
    if (!m_cipher) {
        close(QStringLiteral("the keys of the event connection could not be made"));
        return;
    }
    m_socket.connectToHost(address, port);
    m_scheduler.after(openLimit, this, [this] {
        if (!m_open) {
            close(QStringLiteral("not open within %1 ms").arg(openLimit.count()));
        }
    });
}

void EventConnection::onReadyRead()
{
    if (m_closed) {
        return;
    }
    const QByteArray bytes = m_socket.readAll();
    std::vector<uint8_t> opened;
    const bool intact = m_cipher->decrypt(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                          static_cast<size_t>(bytes.size()), opened);
    if (!intact) {
        close(QStringLiteral("a block failed its check"));
        return;
    }
    m_buffer.append(reinterpret_cast<const char*>(opened.data()), static_cast<qsizetype>(opened.size()));
    answerRequests();
}

// Answers every whole request in the buffer, in order.
void EventConnection::answerRequests()
{
    while (!m_closed) {
        const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            if (m_buffer.size() > maxHeadBytes) {
                close(QStringLiteral("a request head longer than %1 bytes").arg(maxHeadBytes));
            }
            return;
        }
        if (headEnd > maxHeadBytes) {
            close(QStringLiteral("a request head longer than %1 bytes").arg(maxHeadBytes));
            return;
        }
        const QByteArray head = m_buffer.left(headEnd);
        const QByteArray lengthText = headerValue(head, "Content-Length");
        bool numeric = lengthText.isEmpty();
        const qlonglong length = lengthText.isEmpty() ? 0 : lengthText.toLongLong(&numeric);
        if (!numeric || length < 0 || length > maxBodyBytes) {
            close(QStringLiteral("a request body of unusable length \"%1\"")
                      .arg(QString::fromLatin1(lengthText.left(32).toPercentEncoding())));
            return;
        }
        const qsizetype total = headEnd + 4 + static_cast<qsizetype>(length);
        if (m_buffer.size() < total) {
            return;
        }
        const QByteArray requestLine = head.left(head.indexOf('\n')).trimmed();
        const QByteArray cseq = headerValue(head, "CSeq").left(16);
        m_buffer.remove(0, total);
        const QByteArray protocol =
            requestLine.endsWith("HTTP/1.1") ? QByteArrayLiteral("HTTP/1.1") : QByteArrayLiteral("RTSP/1.0");
        QByteArray answer = protocol + " 200 OK\r\nContent-Length: 0\r\n";
        if (!cseq.isEmpty()) {
            answer += "CSeq: " + cseq + "\r\n";
        }
        answer += "\r\n";
        std::vector<uint8_t> sealed;
        if (!m_cipher->encrypt(reinterpret_cast<const uint8_t*>(answer.constData()),
                               static_cast<size_t>(answer.size()), sealed)) {
            close(QStringLiteral("an answer could not be encrypted"));
            return;
        }
        m_socket.write(reinterpret_cast<const char*>(sealed.data()), static_cast<qint64>(sealed.size()));
        systemLog(QStringLiteral("The Apple TV sent \"%1\" (%2 bytes) on the event connection; answered 200")
                      .arg(QString::fromLatin1(requestLine.left(80).toPercentEncoding(" /:.?=")))
                      .arg(length));
    }
}

void EventConnection::close(const QString& reason)
{
    if (m_closed) {
        return;
    }
    m_closed = true;
    m_socket.abort();
    m_buffer.clear();
    systemLog(QStringLiteral("The event connection to %1 closed: %2").arg(m_peer, reason));
}
