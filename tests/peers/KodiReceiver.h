#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

class AvahiTestNetwork;

// Kodi (Debian's package) as an AirPlay receiver inside a test's network namespace: its
// window on a virtual X server of its own, its sound into the null sink of a sound server of
// its own (which plays in real time, so that positions move as on a real receiver), a fresh
// home in a temporary folder whose settings turn on the AirPlay receiver with video and a
// password, and its service published through the namespace's avahi-daemon. Everything it
// starts ends by process id when the object goes, and dies with the test process should
// that crash.
class KodiReceiver
{
public:
    // Why Kodi cannot be run here (not root, a program missing); empty when it can.
    static QString unavailableReason();

    // The network's daemon must be running before start().
    KodiReceiver(AvahiTestNetwork& network, const QString& name, const QString& password);
    ~KodiReceiver();
    KodiReceiver(const KodiReceiver&) = delete;
    KodiReceiver& operator=(const KodiReceiver&) = delete;

    // Starts the X server, the sound server and Kodi, and waits until Kodi's _airplay._tcp
    // service is published under the name and its port accepts a connection.
    bool start(std::chrono::milliseconds limit = std::chrono::seconds(90));
    // What went wrong, with the end of Kodi's log; empty while all is well.
    const QString& error() const { return m_error; }

    const QString& name() const { return m_name; }
    const QString& password() const { return m_password; }
    // The service as avahi-daemon resolved it on the namespace's first interface: the host
    // name (without a final dot), the address, the port and the TXT record (key, value).
    const QString& hostName() const { return m_hostName; }
    const QHostAddress& address() const { return m_address; }
    quint16 port() const { return m_port; }
    const QMap<QString, QString>& txt() const { return m_txt; }

    // The last lines of Kodi's own log, for failure messages.
    QString logTail(int lines = 40) const;

private:
    bool startDisplay();
    bool startSound();
    bool writeSettings();
    // Takes the service from the lines avahi-browse wrote so far.
    bool findService(const QByteArray& browsed);
    bool fail(const QString& what);

    AvahiTestNetwork& m_network;
    QString m_name;
    QString m_password;
    QTemporaryDir m_dir;
    QString m_error;
    QString m_display;
    std::unique_ptr<QProcess> m_xServer;
    std::unique_ptr<QProcess> m_soundServer;
    std::unique_ptr<QProcess> m_kodi;
    QString m_hostName;
    QHostAddress m_address;
    quint16 m_port = 0;
    QMap<QString, QString> m_txt;
};
