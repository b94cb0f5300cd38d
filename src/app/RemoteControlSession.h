#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class ControlConnection;
class EventConnection;
class ModernRequests;
class Scheduler;
struct Answer;

// The remote-control session on a verified, encrypted control connection: SETUP (remote
// control only) names the event port; the event connection is opened there; RECORD starts
// the session (ready); from then on a feedback request every 2 s while the connection stays
// open. SETUP and RECORD go out as part of the connection's opening. A refusal ends the
// session (failed).
class RemoteControlSession : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds feedbackInterval{2000};

    // The secret is copied into the event connection's keys, not kept.
    RemoteControlSession(ControlConnection& connection, ModernRequests& requests, Scheduler& scheduler,
                         QByteArrayView secret, QObject* parent = nullptr);
    ~RemoteControlSession() override;

    void start();

signals:
    void ready();
    void failed(const QString& reason);

private:
    void fail(const Answer& answer, const char* request);
    void onSetupAnswer(const Answer& answer);
    void onRecordAnswer(const Answer& answer);
    void scheduleFeedback();

    ControlConnection& m_connection;
    ModernRequests& m_requests;
    Scheduler& m_scheduler;
    std::unique_ptr<EventConnection> m_events;
    QString m_localAddress;
    quint64 m_sessionId;
};
