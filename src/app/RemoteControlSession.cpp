#include "app/RemoteControlSession.h"

#include "airplay/ControlConnection.h"
#include "airplay/EventConnection.h"
#include "airplay/ModernRequests.h"
#include "airplay/Scheduler.h"
#include "crypto/RandomSource.h"
#include "diagnostics/SystemLog.h"

#include <QPointer>

namespace {

quint64 randomSessionId()
{
    quint64 id = 0;
    if (!systemRandomSource().fill(reinterpret_cast<uint8_t*>(&id), sizeof id)) {
        id = static_cast<quint64>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    return id;
}

} // namespace

RemoteControlSession::RemoteControlSession(ControlConnection& connection, ModernRequests& requests,
                                           Scheduler& scheduler, QByteArrayView secret, QObject* parent)
    : QObject(parent), m_connection(connection), m_requests(requests), m_scheduler(scheduler),
      m_events(std::make_unique<EventConnection>(scheduler, secret)), m_sessionId(randomSessionId())
{
}

RemoteControlSession::~RemoteControlSession() = default;

void RemoteControlSession::start()
{
    m_localAddress = m_connection.localAddress().toString();
    const QPointer<RemoteControlSession> self(this);
    Request request;
    request.purpose = QStringLiteral("the session's SETUP");
    request.bytes = m_requests.setup(m_localAddress, m_sessionId);
    request.partOfOpening = true;
    request.answered = [self](const Answer& answer) {
        if (self) {
            self->onSetupAnswer(answer);
        }
    };
    m_connection.send(std::move(request));
}

void RemoteControlSession::fail(const Answer& answer, const char* request)
{
    const QString reason =
        QStringLiteral("the Apple TV answered %1 with %2").arg(QLatin1String(request), answer.describe());
    if (answer.kind != Answer::Kind::Closed) {
        emit failed(reason);
        return;
    }
    // Told after the event under way: when the connection closed because another replaces it,
    // this session has gone with it by then, without a word.
    QMetaObject::invokeMethod(
        this, [this, reason] { emit failed(reason); }, Qt::QueuedConnection);
}

void RemoteControlSession::onSetupAnswer(const Answer& answer)
{
    const auto port = answer.isSuccess() ? ModernRequests::eventPort(answer) : std::nullopt;
    if (!port) {
        emit failed(
            QStringLiteral("the Apple TV answered SETUP with %1 and no event port").arg(answer.describe()));
        return;
    }
    m_events->open(m_connection.peerAddress(), *port);
    const QPointer<RemoteControlSession> self(this);
    Request request;
    request.purpose = QStringLiteral("the session's RECORD");
    request.bytes = m_requests.record(m_localAddress, m_sessionId);
    request.partOfOpening = true;
    request.answered = [self](const Answer& record) {
        if (self) {
            self->onRecordAnswer(record);
        }
    };
    m_connection.send(std::move(request));
}

void RemoteControlSession::onRecordAnswer(const Answer& answer)
{
    if (!answer.isSuccess()) {
        fail(answer, "RECORD");
        return;
    }
    systemLog(QStringLiteral("The remote-control session runs"));
    scheduleFeedback();
    emit ready();
}

// Feedback goes only while the connection is open: a closed one is opened again by a request
// that needs it, with a session of its own.
void RemoteControlSession::scheduleFeedback()
{
    m_scheduler.after(feedbackInterval, this, [this] {
        if (!m_connection.isOpen()) {
            systemLog(QStringLiteral("The control connection has closed; no more feedback for its session"));
            return;
        }
        m_connection.send(
            {QStringLiteral("the session's feedback"), m_requests.feedback(), [](const Answer& answer) {
                 if (!answer.isSuccess()) {
                     systemLog(QStringLiteral("The feedback was answered %1").arg(answer.describe()));
                 }
             }});
        scheduleFeedback();
    });
}
