#pragma once

#include "airplay/Answer.h"
#include "airplay/PlaybackCommands.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

class ActivityLog;
class ClientManager;
class Scheduler;

// The playback of one Apple TV as a state machine: which item is chosen or playing, how far
// it has come (idle, starting, playing, paused, finished), the play request with its one
// retry, the position requests and the time limit on a start. The window's look is made from
// this state; nothing here reads the window.
//
// Position requests go out while an item is starting, playing or paused: one at a time, the
// next no sooner than a second after the one before was sent. A start that has not shown a
// position past its first second within 20 s, a play request the Apple TV refuses, and 30
// position requests in a row without an answer end the item with a word to the user.
class PlaybackSession : public QObject
{
    Q_OBJECT

public:
    enum class Phase
    {
        Idle,
        Starting,
        Playing,
        Paused,
        Finished,
    };

    static constexpr std::chrono::milliseconds progressInterval{1000};
    static constexpr std::chrono::milliseconds startLimit{20000};
    static constexpr std::chrono::milliseconds stopCompletion{1000};
    static constexpr int maxFailedPolls = 30;

    // Composes the play request of the chosen item for the media server of the connection that
    // is open now, and hands it over (on the main thread); an empty request, and what to tell
    // the user, when it cannot be made.
    using Composed = std::function<void(const QByteArray& request, const QString& problem)>;
    using Composer = std::function<void(qint64 index, Composed done)>;

    PlaybackSession(ClientManager& clientManager, Scheduler& scheduler, ActivityLog& activityLog,
                    Composer compose, QObject* parent = nullptr);

    // The words of the Apple TV connected now: not owned, kept until replaced; null for the
    // legacy ones (the default).
    void setCommands(PlaybackCommands* commands) { m_commands = commands ? commands : &m_legacyCommands; }

    Phase phase() const { return m_phase; }
    // The item chosen or playing; -1 for none.
    qint64 currentlyPlayingSongID() const { return m_index; }
    // True once an item has been started in this run.
    bool hasStarted() const { return m_hasStarted; }
    bool isPlayFinished() const { return m_phase == Phase::Finished; }
    // The last position report, as numbers and as the texts it came with.
    double position() const { return m_position; }
    double duration() const { return m_duration; }
    const QString& positionText() const { return m_positionText; }
    const QString& durationText() const { return m_durationText; }

    // Chooses an item without starting it (the start waits for the Apple TV's consent).
    void choose(qint64 index);
    // Moves the choice, for rows deleted above it; -1 drops it and ends what plays.
    void setCurrentlyPlayingSongID(qint64 index);
    // Starts the item: the starting look at once, the play request once the connection is
    // open. `name` is how messages call it.
    void start(qint64 index, const QString& name);
    // The connection (and its media server) has opened: a start that waited for it goes on.
    void connectionOpened();
    // The Apple TV cannot be reached: a start under way goes back to the look before it (the
    // user has been told why).
    void cancelStart();
    // Ends the start made as `attempt` (see playAccepted), if it is still starting and has not
    // shown a position past its first second: the Apple TV is told to stop, the window goes back
    // to its look before the start, and the user is told the message.
    void abandonStart(quint64 attempt, const QString& message);
    // The stop request alone; nothing else changes.
    void sendStop();
    // The stop action: stop request, no more position requests, and a second later nothing
    // plays.
    void stopAction();
    // Pause and resume; ignored unless an item is playing or paused.
    void pause();
    void resume();
    // Whether the item has shown a position past its first second: only then can it be sought.
    bool canSeek() const;
    // Seeks to a position in seconds; ignored unless canSeek().
    void seek(double position);
    // A position report (texts of decimal seconds).
    void report(const QString& duration, const QString& position);
    // The Apple TV says the item has ended.
    void finished();
    // Sends a position request now unless one is in flight or nothing is under way.
    void GetPlayBackProcess();

signals:
    void changed();
    // Something went wrong that the user must hear of; the message says what and what to do.
    void failed(const QString& message);
    // The Apple TV wants this sender to prove itself again before it plays (its answer says
    // how); the start goes on once authorized.
    void authorizationNeeded(const Answer& answer);
    // The Apple TV took the play request of this start.
    void playAccepted(quint64 attempt);

private:
    void setPhase(Phase phase);
    void sendPlayRequest(bool retry);
    void onPlayAnswer(const Answer& answer, bool retry, quint64 attempt);
    void retryPlayRequest(bool retried, quint64 attempt);
    void endStart(const QString& message);
    void endItem(const QString& message);
    void schedulePoll();
    void sendProgressRequest();
    void onProgressAnswer(const Answer& answer);
    bool isUnderWay() const;

    ClientManager& m_clientManager;
    Scheduler& m_scheduler;
    LegacyCommands m_legacyCommands;
    PlaybackCommands* m_commands = &m_legacyCommands;
    ActivityLog& m_activityLog;
    Composer m_compose;

    Phase m_phase = Phase::Idle;
    qint64 m_index = -1;
    bool m_hasStarted = false;
    QString m_name;
    // What the window showed before the start, to go back to when it fails.
    Phase m_phaseBefore = Phase::Idle;
    qint64 m_indexBefore = -1;
    // Which start the answers and timers belong to.
    quint64 m_attempt = 0;
    bool m_awaitingConnection = false;
    bool m_awaitingIsRetry = false;
    // Whether the start has shown a position past its first second.
    bool m_reachedPlaying = false;
    // The stop action has been taken and its end not yet come.
    bool m_stopping = false;

    double m_position = 0;
    double m_duration = 0;
    QString m_positionText;
    QString m_durationText;

    bool m_pollInFlight = false;
    bool m_pollScheduled = false;
    std::chrono::steady_clock::time_point m_lastPoll{};
    int m_failedPolls = 0;
};
