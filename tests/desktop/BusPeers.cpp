#include "BusPeers.h"

#include "support/EventLoop.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace std::chrono_literals;

PeerRun runPeer(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    PeerRun run;
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, 20s)) {
        process.kill();
        process.waitForFinished();
        run.output = "(still running after 20 s) " + process.readAll();
        return run;
    }
    run.output = process.readAll();
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

QJsonValue mprisProperty(const QString& service, const QString& interface, const QString& name)
{
    const PeerRun run =
        runPeer(QStringLiteral("busctl"),
                {QStringLiteral("--address=") + qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                 QStringLiteral("--json=short"), QStringLiteral("get-property"), service,
                 QStringLiteral("/org/mpris/MediaPlayer2"), interface, name});
    return QJsonDocument::fromJson(run.output).object().value(QStringLiteral("data"));
}

SignalMonitor::SignalMonitor(const QString& service) : m_process(std::make_unique<QProcess>())
{
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->start(QStringLiteral("gdbus"),
                     {QStringLiteral("monitor"), QStringLiteral("--session"), QStringLiteral("--dest"),
                      service, QStringLiteral("--object-path"), QStringLiteral("/org/mpris/MediaPlayer2")});
    m_ready = waitFor(" is owned by ");
}

SignalMonitor::~SignalMonitor()
{
    m_process->terminate();
    if (!m_process->waitForFinished(5000)) {
        m_process->kill();
        m_process->waitForFinished();
    }
}

QByteArray SignalMonitor::text()
{
    m_text += m_process->readAll();
    return m_text;
}

bool SignalMonitor::waitFor(const QByteArray& wanted)
{
    return waitUntil([&] { return text().contains(wanted); }, 15s);
}
