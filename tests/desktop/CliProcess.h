#pragma once

#include "BusPeers.h"

#include <QProcess>
#include <QStringList>

#include <memory>

// orvanta-cli as the tests run it: in the environment of the test (its home and its session
// bus), standard output and error apart.
struct CliProcess
{
    explicit CliProcess(const QStringList& arguments);
    ~CliProcess();

    // Waits until standard output holds the text.
    bool waitForOutput(const QByteArray& text);
    // Waits for the end; the exit code, -1 when it did not end in time.
    int waitForExit();
    QByteArray output();
    QByteArray errors();

    std::unique_ptr<QProcess> process;
    QByteArray out;
    QByteArray err;
};

// Runs orvanta-cli to its end: its exit code, and standard output and error merged.
PeerRun runCli(const QStringList& arguments);
