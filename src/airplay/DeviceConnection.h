#pragma once

#include "airplay/ResponseFramer.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpSocket>

#include <chrono>
#include <functional>
#include <memory>

class Scheduler;
class SessionCipher;

// The one TCP connection to an Apple TV. Requests are written in order, one at a time: each
// request awaits its answer before the next is written. The stream has one deadline: while a write is
// unfinished or an answer is awaited, something must move within `limit`, else the connection closes. A
// closed connection stays closed; nobody is told but the log.
//
// While held (a modal prompt is up) nothing is written or delivered and the deadline does not
// run; what was held goes out, in order, from the event loop after the last hold ends.
class DeviceConnection : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds limit{20000};

    // Given the request's own answer, or null when the connection closed first.
    using BlockHandler = std::function<void(const QByteArray* answer)>;

    // Answers handled in one turn of the event loop; more wait for the next turn, so that a
    // peer that floods the connection cannot freeze the window.
    static constexpr int answersPerTurn = 16;

    explicit DeviceConnection(Scheduler& scheduler, QObject* parent = nullptr);
    ~DeviceConnection() override;

    // Opens the connection, with no time limit on the opening itself.
    void connectToHost(const QString& host, quint16 port);

    // Writes the request once the connection is open and not held; one answer is awaited.
    // Answers are taken to come in the order of the requests, and each is given to the
    // handler of its request. A block that no request awaits is signalled as unsolicited.
    void write(const QByteArray& request, BlockHandler answered);

    void hold();
    void release();

    // From now on every byte written goes in sealed blocks and every byte read must come in
    // them, under the control keys made from this secret (the shared secret of pair-verify, or
    // the key of a transient pair-setup). Called between an answer and the next request. A
    // block that fails its check closes the connection. False when the keys cannot be made
    // (the connection is then closed).
    bool startEncryption(QByteArrayView secret);
    bool isEncrypted() const { return m_cipher != nullptr; }

    // Closes the connection at once, quietly: it is no longer wanted.
    void shutDown();

    bool isClosed() const { return m_closed; }
    // Closed without ever having opened: the Apple TV could not be reached.
    bool failedToConnect() const { return m_closed && !m_open; }
    bool isOpen() const { return m_open && !m_closed; }
    QHostAddress localAddress() const { return m_socket.localAddress(); }
    QHostAddress peerAddress() const { return m_socket.peerAddress(); }
    QString peer() const { return m_peer; }

    // The deadline, shortened by tests.
    void setLimit(std::chrono::milliseconds limit) { m_limit = limit; }

signals:
    void connected(const QString& host, quint16 port);
    // The connection could not be opened at all.
    void failedToOpen(const QString& reason);
    // A block came that no request awaits.
    void unsolicited(const QByteArray& block);

private:
    void onConnected();
    void onReadyRead();
    void onBytesWritten();
    void onSocketError(QAbstractSocket::SocketError error);
    void onDeadline();
    void resume();
    void flushWrites();
    void deliverResponses();
    void armDeadline();
    void closeWithReason(const QString& reason);
    void abandonRequests();

    struct Request
    {
        QByteArray bytes;
        BlockHandler answered;
    };

    Scheduler& m_scheduler;
    QTcpSocket m_socket;
    std::unique_ptr<SessionCipher> m_cipher;
    ResponseFramer m_framer;
    // Which arming of the deadline is current: an older one that comes due is void.
    quint64 m_deadlineArming = 0;
    std::chrono::milliseconds m_limit = limit;
    QList<Request> m_unwritten;
    QList<BlockHandler> m_awaiting;
    QString m_peer;
    QString m_host;
    quint16 m_port = 0;
    int m_holds = 0;
    bool m_open = false;
    bool m_connectedUndelivered = false;
    bool m_closed = false;
    bool m_deliveryQueued = false;
};
