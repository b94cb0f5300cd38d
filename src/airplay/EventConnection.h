#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpSocket>

#include <chrono>
#include <memory>

class Scheduler;
class SessionCipher;

// The event connection of a remote-control session: opened by us to the port the Apple TV's
// SETUP answer names, encrypted from its first byte with the event keys of the session's
// secret, and spoken on by the Apple TV. Each request that comes (RTSP, e.g. POST /command
// with updateInfo) is answered 200 with its CSeq; its content is only logged. Everything that
// comes is bounded: a request head of more than maxHeadBytes, a body of more than maxBodyBytes,
// a block that fails its check, or a connection not open within the limit closes it for good
// (logged; the session goes on without it).
class EventConnection : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype maxHeadBytes = 16 * 1024;
    static constexpr qsizetype maxBodyBytes = 64 * 1024;
    static constexpr std::chrono::milliseconds openLimit{20000};

    // Nothing happens until open(); the secret is copied into the keys and not kept.
    EventConnection(Scheduler& scheduler, QByteArrayView secret, QObject* parent = nullptr);
    ~EventConnection() override;

    void open(const QHostAddress& address, quint16 port);

private:
    void onReadyRead();
    void answerRequests();
    void close(const QString& reason);

    Scheduler& m_scheduler;
    QTcpSocket m_socket;
    std::unique_ptr<SessionCipher> m_cipher;
    QByteArray m_buffer;
    QString m_peer;
    bool m_open = false;
    bool m_closed = false;
};
