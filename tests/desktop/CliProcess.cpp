#include "CliProcess.h"

#include "support/EventLoop.h"

using namespace std::chrono_literals;

CliProcess::CliProcess(const QStringList& arguments) : process(std::make_unique<QProcess>())
{
    process->start(QStringLiteral(ORVANTA_CLI), arguments);
}

CliProcess::~CliProcess()
{
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished();
        }
    }
}

QByteArray CliProcess::output()
{
    out += process->readAllStandardOutput();
    return out;
}

QByteArray CliProcess::errors()
{
    err += process->readAllStandardError();
    return err;
}

bool CliProcess::waitForOutput(const QByteArray& text)
{
    return waitUntil([&] { return output().contains(text); }, 20s);
}

int CliProcess::waitForExit()
{
    if (!waitUntil([&] { return process->state() == QProcess::NotRunning; }, 30s)) {
        return -1;
    }
    output();
    errors();
    return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
}

PeerRun runCli(const QStringList& arguments)
{
    return runPeer(QStringLiteral(ORVANTA_CLI), arguments);
}
