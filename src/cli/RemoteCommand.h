#pragma once

#include "cli/CliOptions.h"

#include <QJsonObject>

class Console;

// status, pause, resume, stop and seek: sent to the Orvanta that runs (the window, or an
// `orvanta-cli play`) over its single-instance socket. status prints "key: value" lines.
class RemoteCommand
{
public:
    RemoteCommand(const CliOptions& options, Console& console) : m_options(options), m_console(console) {}

    // The exit code.
    int run();

private:
    void printStatus(const QJsonObject& answer);

    const CliOptions& m_options;
    Console& m_console;
};
