#include "airplay/ControlConnection.h"

#include "airplay/ChallengeAnswerer.h"
#include "airplay/ContentHelper.h"
#include "airplay/DeviceConnection.h"
#include "diagnostics/SystemLog.h"

#include <QNetworkInterface>
#include <QStringList>

namespace {

QString hostAddresses()
{
    QStringList addresses;
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        addresses << QStringLiteral("\"%1\"").arg(address.toString());
    }
    return QStringLiteral("(%1)").arg(addresses.join(QStringLiteral(", ")));
}

} // namespace

ControlConnection::ControlConnection(Scheduler& scheduler, Log activityLog, QObject* parent)
    : QObject(parent), m_scheduler(scheduler), m_activityLog(activityLog),
      m_dispatcher(std::move(activityLog)), m_limit(DeviceConnection::limit)
{
}

ControlConnection::~ControlConnection()
{
    dropSocket();
}

void ControlConnection::log(const QString& line)
{
    systemLog(line);
    m_activityLog(line);
}

void ControlConnection::open(const ServiceRecord& service, const char* operation)
{
    log(QStringLiteral("%1: Connected to service: %2").arg(operation, service.description()));
    m_service = service;
    m_unsolicitedInARow = 0;

    dropSocket();
    m_socket = new DeviceConnection(m_scheduler, this);
    m_socket->setLimit(m_limit);
    for (int i = 0; i < m_holds; ++i) {
        m_socket->hold();
    }
    DeviceConnection* socket = m_socket;
    connect(socket, &DeviceConnection::connected, this, [this, socket](const QString& host, quint16 port) {
        if (socket != m_socket) {
            systemLog(QStringLiteral("Ignoring a connection from socket %1; it is no longer the Apple TV's")
                          .arg(socket->peer()));
            return;
        }
        systemLog(QStringLiteral("Socket opened successful (%1:%2)").arg(host).arg(port));
        if (m_opening) {
            const QPointer<DeviceConnection> opening(socket);
            m_opening([this, opening] {
                if (opening && opening == m_socket) {
                    finishOpening();
                }
            });
        }
        emit opened();
    });
    connect(socket, &DeviceConnection::unsolicited, this, &ControlConnection::onUnsolicited);
    // Until the opening has run on the new connection, other requests wait.
    m_openingUnderWay = static_cast<bool>(m_opening);
    connect(socket, &DeviceConnection::failedToOpen, this,
            [this, name = service.name](const QString& reason) {
                m_openingUnderWay = false;
                const QList<Request> waiting = std::exchange(m_waiting, {});
                for (const Request& request : waiting) {
                    request.answered(Answer::unreachable());
                }
                emit failedToOpen(name, reason);
            });

    emit opening();
    socket->connectToHost(service.connectTarget(), service.port);
    log(QStringLiteral("Host======== : %1").arg(hostAddresses()));
}

void ControlConnection::reopen()
{
    if (m_service && (!m_socket || m_socket->isClosed())) {
        systemLog(QStringLiteral("The connection to %1 has closed; opening it again")
                      .arg(m_service->description()));
        open(*m_service, Q_FUNC_INFO);
    }
}

void ControlConnection::close()
{
    m_service.reset();
    dropSocket();
    m_openingUnderWay = false;
    const QList<Request> waiting = std::exchange(m_waiting, {});
    for (const Request& request : waiting) {
        request.answered(Answer::closed());
    }
}

void ControlConnection::finishOpening()
{
    m_openingUnderWay = false;
    const QList<Request> waiting = std::exchange(m_waiting, {});
    for (const Request& request : waiting) {
        send(request);
    }
}

void ControlConnection::abandonOpening(const QString& reason)
{
    log(QStringLiteral("The connection to %1 is given up: %2")
            .arg(m_service ? m_service->description() : QStringLiteral("the Apple TV"), reason));
    m_openingUnderWay = false;
    if (m_socket) {
        m_socket->shutDown();
    }
    const QList<Request> waiting = std::exchange(m_waiting, {});
    for (const Request& request : waiting) {
        request.answered(Answer::unreachable());
    }
}

bool ControlConnection::startEncryption(QByteArrayView secret)
{
    return m_socket && !m_socket->isClosed() && m_socket->startEncryption(secret);
}

void ControlConnection::send(Request request)
{
    if (!m_socket) {
        systemLog(QStringLiteral("No Apple TV is connected; %1 was not sent").arg(request.purpose));
        request.answered(Answer::closed());
        return;
    }
    if (m_socket->isClosed()) {
        reopen();
    }
    if (m_openingUnderWay && !request.partOfOpening) {
        m_waiting.append(std::move(request));
        return;
    }
    write(std::move(request));
}

// The request goes out; its answer goes to its handler, unless it is a password challenge that
// the challenge answerer can meet: then the request goes once more, authorized.
void ControlConnection::write(Request request)
{
    m_unsolicitedInARow = 0;
    ++m_sentRequests;
    const QPointer<ControlConnection> self(this);
    const QPointer<DeviceConnection> socket(m_socket);
    const bool authorized = request.bytes.contains("\r\nAuthorization:");
    m_socket->write(request.bytes, [self, socket, authorized, request](const QByteArray* block) {
        if (!self || !block) {
            request.answered(socket && socket->failedToConnect() ? Answer::unreachable() : Answer::closed());
            return;
        }
        self->m_unsolicitedInARow = 0;
        self->m_dispatcher.dispatch(*block, [self, authorized, request](const Answer& answer) {
            ChallengeAnswerer* answerer = self ? self->m_challengeAnswerer : nullptr;
            if (answer.kind != Answer::Kind::Challenge || !answerer) {
                request.answered(answer);
                return;
            }
            if (authorized) {
                answerer->authorizationRefused();
                request.answered(answer);
                return;
            }
            const QList<QByteArray> requestLine =
                request.bytes.left(request.bytes.indexOf("\r\n")).split(' ');
            const auto header =
                answerer->authorization(requestLine.value(0), requestLine.value(1), answer.nonce);
            if (!header) {
                request.answered(answer);
                return;
            }
            Request again = request;
            again.bytes.insert(again.bytes.indexOf("\r\n") + 2, "Authorization: " + *header + "\r\n");
            self->send(std::move(again));
        });
    });
}

void ControlConnection::onUnsolicited(const QByteArray& block)
{
    m_dispatcher.dispatchUnsolicited(block);
    if (++m_unsolicitedInARow > maxUnsolicited && m_socket && !m_socket->isClosed()) {
        log(QStringLiteral("The Apple TV sent %1 answers that no request awaits; closing the connection")
                .arg(m_unsolicitedInARow));
        m_socket->shutDown();
    }
}

QString ControlConnection::hostPort() const
{
    return m_service ? ContentHelper::hostPortValue(m_service->hostName, m_service->port) : QString();
}

void ControlConnection::setHostName(const QString& hostName)
{
    if (!m_service) {
        m_service.emplace();
    }
    m_service->hostName = hostName;
}

void ControlConnection::setPort(quint16 port)
{
    if (!m_service) {
        m_service.emplace();
    }
    m_service->port = port;
}

bool ControlConnection::isOpen() const
{
    return m_socket && m_socket->isOpen();
}

QHostAddress ControlConnection::localAddress() const
{
    return isOpen() ? m_socket->localAddress() : QHostAddress();
}

QHostAddress ControlConnection::peerAddress() const
{
    return isOpen() ? m_socket->peerAddress() : QHostAddress();
}

void ControlConnection::dropSocket()
{
    if (!m_socket) {
        return;
    }
    m_socket->disconnect(this);
    m_socket->shutDown();
    m_socket->deleteLater();
    m_socket = nullptr;
}

ControlConnection::Hold::Hold(ControlConnection& connection) : m_connection(&connection)
{
    ++connection.m_holds;
    if (connection.m_socket) {
        connection.m_socket->hold();
    }
}

ControlConnection::Hold::~Hold()
{
    if (!m_connection) {
        return;
    }
    --m_connection->m_holds;
    if (m_connection->m_socket) {
        m_connection->m_socket->release();
    }
}
