#pragma once

#include "airplay/ServiceRecord.h"
#include "cli/Exit.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <memory>

class Console;
class ServiceBrowser;

// devices: browses for Apple TVs for a while (until discovery has reported all it knows, at
// most the time given), then resolves each in turn and prints one line each: name, address
// and port, model, system version, tab-separated ("-" for what is not known).
class DevicesCommand : public QObject
{
    Q_OBJECT

public:
    DevicesCommand(Console& console, int waitSeconds, QObject* parent = nullptr);
    ~DevicesCommand() override;

    // The exit code.
    int run();

    // What the line of one Apple TV shows.
    struct Device
    {
        QString name;
        // The address to connect to, and the port.
        QString address;
        quint16 port = 0;
        // From the service's TXT record; empty where it does not say.
        QString model;
        QString osVersion;
    };

    static QString line(const Device& device);

private:
    void resolveNext();
    void finish();

    Console& m_console;
    int m_waitSeconds;
    std::unique_ptr<ServiceBrowser> m_browser;
    QStringList m_found;
    QList<ServiceRecord> m_resolved;
    // Interrupted until the listing ends by itself.
    int m_exit = static_cast<int>(Exit::Interrupted);
};
