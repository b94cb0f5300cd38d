#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// The programs that speak to Orvanta over the session bus in tests (busctl, gdbus,
// playerctl). Each runs while the event loop goes on, so that Orvanta in the test process
// can answer them.
struct PeerRun
{
    int exitCode = -1;
    QByteArray output;
};

// Runs the program to its end (20 s at most); standard output and error merged.
PeerRun runPeer(const QString& program, const QStringList& arguments);

// A property of the MPRIS object of this bus name, as busctl reads it: its "data".
QJsonValue mprisProperty(const QString& service, const QString& interface, const QString& name);

// `gdbus monitor` on the MPRIS object of this name: every signal it emits, one a line, from
// when it is ready.
class SignalMonitor
{
public:
    explicit SignalMonitor(const QString& service);
    ~SignalMonitor();

    bool isReady() const { return m_ready; }
    // What has come so far.
    QByteArray text();
    // Waits until a line that holds this text has come.
    bool waitFor(const QByteArray& text);

private:
    std::unique_ptr<QProcess> m_process;
    QByteArray m_text;
    bool m_ready = false;
};
