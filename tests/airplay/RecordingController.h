#pragma once

#include "airplay/ClientManagerDelegate.h"

#include <QStringList>

// A controller that records what the client manager tells it.
class RecordingController : public ClientManagerDelegate
{
public:
    QStringList logEntries;
    QStringList failures;

    void addToLog(const QString& text) override { logEntries << text; }
    void connectionFailed(const QString& device, const QString& reason) override
    {
        failures << device + QStringLiteral(": ") + reason;
    }
};
