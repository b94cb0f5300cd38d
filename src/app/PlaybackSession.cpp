#include "app/PlaybackSession.h"

#include "airplay/ClientManager.h"
#include "airplay/Scheduler.h"
#include "diagnostics/ActivityLog.h"
#include "diagnostics/SystemLog.h"

#include <QPointer>

#include <cmath>
#include <cstdlib>

namespace {

using namespace std::chrono_literals;

// The leading number of a text (after white space), 0 when there is none.
double leadingDouble(const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    char* end = nullptr;
    const double value = std::strtod(bytes.constData(), &end);
    return end == bytes.constData() || !std::isfinite(value) ? 0.0 : value;
}

} // namespace

PlaybackSession::PlaybackSession(ClientManager& clientManager, Scheduler& scheduler, ActivityLog& activityLog,
                                 Composer compose, QObject* parent)
    : QObject(parent), m_clientManager(clientManager), m_scheduler(scheduler), m_activityLog(activityLog),
      m_compose(std::move(compose))
{
}

void PlaybackSession::setPhase(Phase phase)
{
    m_phase = phase;
    emit changed();
}

bool PlaybackSession::isUnderWay() const
{
    return m_phase == Phase::Starting || m_phase == Phase::Playing || m_phase == Phase::Paused;
}

bool PlaybackSession::canSeek() const
{
    return m_phase == Phase::Playing || (m_phase == Phase::Paused && m_position > 1);
}

void PlaybackSession::choose(qint64 index)
{
    m_index = index;
    emit changed();
}

void PlaybackSession::setCurrentlyPlayingSongID(qint64 index)
{
    if (index < 0 && isUnderWay()) {
        ++m_attempt;
        m_awaitingConnection = false;
        m_phase = Phase::Idle;
    }
    m_index = index;
    emit changed();
}

void PlaybackSession::start(qint64 index, const QString& name)
{
    ++m_attempt;
    if (!isUnderWay()) {
        m_phaseBefore = m_phase;
        m_indexBefore = m_index;
    } else {
        m_phaseBefore = Phase::Idle;
        m_indexBefore = -1;
    }
    m_index = index;
    m_name = name;
    m_hasStarted = true;
    m_reachedPlaying = false;
    m_stopping = false;
    m_failedPolls = 0;
    m_position = 0;
    m_duration = 0;
    m_positionText.clear();
    m_durationText.clear();
    m_activityLog.addToLog(QStringLiteral("Start Playing music"));
    setPhase(Phase::Starting);

    const quint64 attempt = m_attempt;
    m_scheduler.after(startLimit, this, [this, attempt] {
        if (attempt == m_attempt && isUnderWay() && !m_reachedPlaying) {
            systemLog(QStringLiteral("\"%1\" showed no position within %2 s of its start")
                          .arg(m_name)
                          .arg(startLimit.count() / 1000));
            sendStop();
            endStart(QStringLiteral(
                         "The Apple TV did not start playing \u201c%1\u201d within %2 seconds. Check that "
                         "it can reach this computer, then choose the item again.")
                         .arg(m_name)
                         .arg(startLimit.count() / 1000));
        }
    });

    // The request carries the port of the media server that the open connection started;
    // while the connection (re)opens, it waits for it.
    if (m_clientManager.isConnectionOpen()) {
        sendPlayRequest(false);
    } else {
        m_awaitingConnection = true;
        m_awaitingIsRetry = false;
        m_clientManager.reopenConnection();
    }
}

void PlaybackSession::connectionOpened()
{
    if (m_awaitingConnection && m_phase == Phase::Starting) {
        m_awaitingConnection = false;
        sendPlayRequest(m_awaitingIsRetry);
    }
}

void PlaybackSession::cancelStart()
{
    if (m_phase != Phase::Starting) {
        return;
    }
    ++m_attempt;
    m_awaitingConnection = false;
    m_phase = m_phaseBefore;
    m_index = m_indexBefore;
    emit changed();
}

void PlaybackSession::abandonStart(quint64 attempt, const QString& message)
{
    if (attempt != m_attempt || m_phase != Phase::Starting || m_reachedPlaying) {
        return;
    }
    sendStop();
    endStart(message);
}

void PlaybackSession::sendPlayRequest(bool retry)
{
    const QPointer<PlaybackSession> self(this);
    const quint64 attempt = m_attempt;
    m_compose(m_index, [self, attempt, retry](const QByteArray& request, const QString& problem) {
        if (!self || attempt != self->m_attempt) {
            return;
        }
        if (request.isEmpty()) {
            self->endStart(problem);
            return;
        }
        // The request names the media server of the connection that was open when it was
        // composed; when that connection has closed since, the item starts once more on the
        // connection that opens next, with the server that comes with it.
        if (!self->m_clientManager.isConnectionOpen()) {
            self->retryPlayRequest(retry, attempt);
            return;
        }
        self->m_clientManager.send(
            {QStringLiteral("the play request"), request, [self, retry, attempt](const Answer& answer) {
                 if (self) {
                     self->onPlayAnswer(answer, retry, attempt);
                 }
             }});
    });
}

void PlaybackSession::onPlayAnswer(const Answer& answer, bool retry, quint64 attempt)
{
    if (attempt != m_attempt) {
        return;
    }
    switch (answer.kind) {
    case Answer::Kind::Success:
        emit playAccepted(attempt);
        GetPlayBackProcess();
        return;
    case Answer::Kind::Closed:
        retryPlayRequest(retry, attempt);
        return;
    case Answer::Kind::Unreachable:
        // The connection's failure is told on its own, and ends the start.
        return;
    case Answer::Kind::Forbidden:
    case Answer::Kind::Challenge: {
        ++m_attempt;
        const qint64 chosen = m_index;
        m_phase = m_phaseBefore;
        m_index = chosen;
        emit changed();
        emit authorizationNeeded(answer);
        return;
    }
    default:
        systemLog(
            QStringLiteral("The play request for \"%1\" was answered %2").arg(m_name, answer.describe()));
        endStart(QStringLiteral(
                     "The Apple TV could not play \u201c%1\u201d (%2). Check that the file plays on this "
                     "computer, or choose another item.")
                     .arg(m_name, answer.describe()));
        return;
    }
}

void PlaybackSession::retryPlayRequest(bool retried, quint64 attempt)
{
    if (attempt != m_attempt) {
        return;
    }
    if (retried) {
        systemLog(QStringLiteral("The Apple TV closed the connection again before it took the play request"));
        endStart(QStringLiteral(
                     "The Apple TV closed the connection before it took \u201c%1\u201d. Choose the item "
                     "again when the Apple TV is back.")
                     .arg(m_name));
        return;
    }
    systemLog(
        QStringLiteral("The connection closed before the Apple TV took the play request; starting again"));
    m_awaitingConnection = true;
    m_awaitingIsRetry = true;
    m_clientManager.reopenConnection();
}

void PlaybackSession::endStart(const QString& message)
{
    ++m_attempt;
    m_awaitingConnection = false;
    m_phase = m_phaseBefore;
    m_index = m_indexBefore;
    emit changed();
    emit failed(message);
}

void PlaybackSession::endItem(const QString& message)
{
    ++m_attempt;
    m_phase = Phase::Idle;
    m_index = -1;
    emit changed();
    emit failed(message);
}

void PlaybackSession::sendStop()
{
    m_clientManager.send({QStringLiteral("the stop request"), m_commands->stop(), [](const Answer&) {}});
}

void PlaybackSession::stopAction()
{
    m_stopping = true;
    sendStop();
    const quint64 attempt = ++m_attempt;
    m_awaitingConnection = false;
    m_scheduler.after(stopCompletion, this, [this, attempt] {
        if (attempt != m_attempt) {
            return;
        }
        m_index = -1;
        setPhase(Phase::Finished);
    });
}

void PlaybackSession::pause()
{
    if (m_phase != Phase::Starting && m_phase != Phase::Playing) {
        return;
    }
    setPhase(Phase::Paused);
    m_clientManager.send({QStringLiteral("the pause request"), m_commands->pause(), [](const Answer&) {}});
}

void PlaybackSession::resume()
{
    if (m_phase != Phase::Paused) {
        return;
    }
    setPhase(m_position > 1 ? Phase::Playing : Phase::Starting);
    m_clientManager.send({QStringLiteral("the resume request"), m_commands->resume(), [](const Answer&) {}});
}

void PlaybackSession::seek(double position)
{
    if (!canSeek()) {
        return;
    }
    const QString hostPort = m_clientManager.connection().hostPort();
    m_clientManager.send(
        {QStringLiteral("the seek request"), m_commands->seek(position, hostPort), [](const Answer&) {}});
}

void PlaybackSession::report(const QString& duration, const QString& position)
{
    if (!isUnderWay()) {
        return;
    }
    m_positionText = position;
    m_durationText = duration;
    m_position = leadingDouble(position);
    m_duration = leadingDouble(duration);
    if (m_position > 1 && m_position == m_duration) {
        ++m_attempt;
        setPhase(Phase::Finished);
        return;
    }
    if (m_position > 1) {
        m_reachedPlaying = true;
        m_failedPolls = 0;
        if (m_phase == Phase::Starting) {
            m_phase = Phase::Playing;
        }
    } else if (m_phase == Phase::Playing) {
        m_phase = Phase::Starting;
    }
    emit changed();
}

void PlaybackSession::GetPlayBackProcess()
{
    if (!isUnderWay() || m_pollInFlight || m_pollScheduled) {
        return;
    }
    m_pollScheduled = true;
    const auto sinceLast =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_scheduler.now() - m_lastPoll);
    const auto wait =
        m_lastPoll == std::chrono::steady_clock::time_point{}
            ? 0ms
            : std::clamp<std::chrono::milliseconds>(progressInterval - sinceLast, 0ms, progressInterval);
    const quint64 attempt = m_attempt;
    m_scheduler.after(wait, this, [this, attempt] {
        m_pollScheduled = false;
        if (attempt == m_attempt && isUnderWay()) {
            sendProgressRequest();
        } else {
            // Meant for an item that has gone; the item now under way, if any, has its turn.
            GetPlayBackProcess();
        }
    });
}

void PlaybackSession::sendProgressRequest()
{
    m_activityLog.addToLog(QStringLiteral("Get Playback Progress Called"));
    m_pollInFlight = true;
    m_lastPoll = m_scheduler.now();
    const QPointer<PlaybackSession> self(this);
    const quint64 attempt = m_attempt;
    const QString hostPort = m_clientManager.connection().hostPort();
    m_clientManager.send({QStringLiteral("the position request"), m_commands->progress(hostPort),
                          [self, attempt](const Answer& answer) {
                              if (!self) {
                                  return;
                              }
                              self->m_pollInFlight = false;
                              if (attempt == self->m_attempt) {
                                  self->onProgressAnswer(answer);
                              } else {
                                  self->GetPlayBackProcess();
                              }
                          }});
}

void PlaybackSession::finished()
{
    // Only an item that has played can have ended: before that, "nothing plays" is a start
    // still under way, and the start's own time limit watches it. After a stop, "nothing plays"
    // is the stop's own doing, which ends the item in its own time.
    if (!isUnderWay() || !m_reachedPlaying || m_stopping) {
        return;
    }
    ++m_attempt;
    setPhase(Phase::Finished);
}

void PlaybackSession::onProgressAnswer(const Answer& answer)
{
    const ProgressReading reading = m_commands->readProgress(answer);
    if (reading.kind == ProgressReading::Kind::Failed) {
        ++m_failedPolls;
    } else if (reading.kind != ProgressReading::Kind::Again) {
        m_failedPolls = 0;
    }
    if (reading.kind == ProgressReading::Kind::Position) {
        report(reading.duration, reading.position);
    } else if (reading.kind == ProgressReading::Kind::Finished) {
        finished();
    } else if (reading.kind == ProgressReading::Kind::Failed && m_failedPolls >= maxFailedPolls) {
        systemLog(QStringLiteral("%1 position requests in a row went unanswered; the last: %2")
                      .arg(m_failedPolls)
                      .arg(answer.describe()));
        endItem(QStringLiteral(
                    "The Apple TV no longer says where \u201c%1\u201d is (%2). Choose the item again to "
                    "play it.")
                    .arg(m_name, answer.describe()));
        return;
    }
    GetPlayBackProcess();
}
