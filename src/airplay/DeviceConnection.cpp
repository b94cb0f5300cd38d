#include "airplay/DeviceConnection.h"

#include "airplay/Scheduler.h"
#include "crypto/SessionCipher.h"
#include "diagnostics/SystemLog.h"

#include <QPointer>

#include <vector>

DeviceConnection::DeviceConnection(Scheduler& scheduler, QObject* parent)
    : QObject(parent), m_scheduler(scheduler)
{
    connect(&m_socket, &QTcpSocket::connected, this, &DeviceConnection::onConnected);
    connect(&m_socket, &QTcpSocket::readyRead, this, &DeviceConnection::onReadyRead);
    connect(&m_socket, &QTcpSocket::bytesWritten, this, &DeviceConnection::onBytesWritten);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &DeviceConnection::onSocketError);
}

DeviceConnection::~DeviceConnection()
{
    m_socket.disconnect(this);
    m_socket.abort();
}

void DeviceConnection::connectToHost(const QString& host, quint16 port)
{
    m_host = host;
    m_port = port;
    m_peer = QStringLiteral("%1:%2").arg(host).arg(port);
    m_socket.connectToHost(host, port);
}

void DeviceConnection::write(const QByteArray& request, BlockHandler answered)
{
    if (m_closed) {
        systemLog(QStringLiteral("Connection to %1 is closed; request of %2 bytes not sent")
                      .arg(m_peer)
                      .arg(request.size()));
        if (answered) {
            answered(nullptr);
        }
        return;
    }
    m_unwritten.append({request, std::move(answered)});
    flushWrites();
}

void DeviceConnection::hold()
{
    ++m_holds;
    ++m_deadlineArming;
}

void DeviceConnection::release()
{
    if (m_holds > 0 && --m_holds == 0) {
        QMetaObject::invokeMethod(this, &DeviceConnection::resume, Qt::QueuedConnection);
    }
}

bool DeviceConnection::startEncryption(QByteArrayView secret)
{
    SessionKeys keys;
    if (!session_keys_for_control(reinterpret_cast<const uint8_t*>(secret.data()),
                                  static_cast<size_t>(secret.size()), &keys)) {
        closeWithReason(QStringLiteral("the keys of the encrypted session could not be made"));
        return false;
    }
    m_cipher = std::make_unique<SessionCipher>(keys);
    session_keys_wipe(&keys);
    systemLog(QStringLiteral("Connection to %1 is encrypted from now on").arg(m_peer));
    return true;
}

void DeviceConnection::shutDown()
{
    m_closed = true;
    ++m_deadlineArming;
    m_socket.abort();
    abandonRequests();
}

void DeviceConnection::resume()
{
    if (m_holds > 0) {
        return;
    }
    if (m_connectedUndelivered && !m_closed) {
        m_connectedUndelivered = false;
        QPointer self(this);
        emit connected(m_host, m_port);
        if (!self || m_holds > 0) {
            return;
        }
    }
    flushWrites();
    deliverResponses();
}

void DeviceConnection::onConnected()
{
    m_open = true;
    if (m_holds > 0) {
        m_connectedUndelivered = true;
        return;
    }
    QPointer self(this);
    emit connected(m_host, m_port);
    if (self) {
        flushWrites();
    }
}

void DeviceConnection::flushWrites()
{
    if (!m_open || m_holds > 0 || m_closed || m_connectedUndelivered) {
        return;
    }
    // One request at a time: receivers met in the wild read one request, answer it, and drop
    // whatever came after it in the same read.
    if (!m_unwritten.isEmpty() && m_awaiting.isEmpty()) {
        Request request = m_unwritten.takeFirst();
        if (m_cipher) {
            std::vector<uint8_t> sealed;
            if (!m_cipher->encrypt(reinterpret_cast<const uint8_t*>(request.bytes.constData()),
                                   static_cast<size_t>(request.bytes.size()), sealed)) {
                m_unwritten.prepend(std::move(request));
                closeWithReason(QStringLiteral("a request could not be encrypted"));
                return;
            }
            m_socket.write(reinterpret_cast<const char*>(sealed.data()), static_cast<qint64>(sealed.size()));
        } else {
            m_socket.write(request.bytes);
        }
        m_awaiting.append(std::move(request.answered));
    }
    armDeadline();
}

void DeviceConnection::onReadyRead()
{
    const QByteArray bytes = m_socket.readAll();
    if (!m_cipher) {
        m_framer.append(bytes);
    } else {
        std::vector<uint8_t> opened;
        const bool intact = m_cipher->decrypt(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                              static_cast<size_t>(bytes.size()), opened);
        m_framer.append(
            QByteArray(reinterpret_cast<const char*>(opened.data()), static_cast<qsizetype>(opened.size())));
        if (!intact) {
            QPointer self(this);
            deliverResponses();
            if (self) {
                closeWithReason(QStringLiteral("a block of the encrypted session failed its check"));
            }
            return;
        }
    }
    deliverResponses();
}

void DeviceConnection::deliverResponses()
{
    QPointer self(this);
    for (int delivered = 0; m_holds == 0 && !m_closed; ++delivered) {
        if (delivered == answersPerTurn) {
            if (!m_deliveryQueued) {
                m_deliveryQueued = true;
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        m_deliveryQueued = false;
                        deliverResponses();
                    },
                    Qt::QueuedConnection);
            }
            return;
        }
        const auto response = m_framer.takeResponse();
        if (!response) {
            break;
        }
        if (m_awaiting.isEmpty()) {
            emit unsolicited(*response);
        } else {
            const BlockHandler answered = m_awaiting.takeFirst();
            flushWrites();
            answered(&*response);
        }
        if (!self) {
            return;
        }
    }
    if (m_framer.isBroken() && !m_closed) {
        closeWithReason(QStringLiteral("its answer cannot be read as an HTTP response"));
    }
}

void DeviceConnection::onBytesWritten()
{
    armDeadline();
}

void DeviceConnection::armDeadline()
{
    const quint64 arming = ++m_deadlineArming;
    if (m_holds == 0 && !m_closed && (m_socket.bytesToWrite() > 0 || !m_awaiting.isEmpty())) {
        m_scheduler.after(m_limit, this, [this, arming] {
            if (arming == m_deadlineArming) {
                onDeadline();
            }
        });
    }
}

void DeviceConnection::onDeadline()
{
    closeWithReason(m_socket.bytesToWrite() > 0
                        ? QStringLiteral("a request could not be written within %1 ms").arg(m_limit.count())
                        : QStringLiteral("no answer came within %1 ms").arg(m_limit.count()));
}

void DeviceConnection::onSocketError(QAbstractSocket::SocketError error)
{
    // An answer that came just before the peer closed is still delivered.
    if (error == QAbstractSocket::RemoteHostClosedError && m_socket.bytesAvailable() > 0) {
        QPointer self(this);
        onReadyRead();
        if (!self) {
            return;
        }
    }
    const QString reason = m_socket.errorString();
    const bool neverOpened = !m_open && !m_closed;
    QPointer self(this);
    closeWithReason(reason);
    if (self && neverOpened) {
        emit failedToOpen(reason);
    }
}

void DeviceConnection::closeWithReason(const QString& reason)
{
    if (m_closed) {
        return;
    }
    m_closed = true;
    ++m_deadlineArming;
    systemLog(QStringLiteral("Connection to %1 closed: %2").arg(m_peer, reason));
    if (!m_unwritten.isEmpty() || !m_awaiting.isEmpty()) {
        systemLog(QStringLiteral("Connection to %1: %2 request(s) not sent, %3 answer(s) not received")
                      .arg(m_peer)
                      .arg(m_unwritten.size())
                      .arg(m_awaiting.size()));
    }
    m_socket.abort();
    abandonRequests();
}

// Tells every request still waiting that its answer will not come. The handlers may send
// again (on a new connection): the lists are emptied first.
void DeviceConnection::abandonRequests()
{
    QList<BlockHandler> handlers;
    handlers.swap(m_awaiting);
    for (Request& request : m_unwritten) {
        handlers.append(std::move(request.answered));
    }
    m_unwritten.clear();
    for (const BlockHandler& answered : handlers) {
        if (answered) {
            answered(nullptr);
        }
    }
}
