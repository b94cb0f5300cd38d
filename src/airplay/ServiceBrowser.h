#pragma once

#include "airplay/AirPlayTxtRecord.h"
#include "airplay/ServiceEventBatcher.h"
#include "airplay/ServiceRecord.h"

#include <QHash>
#include <QObject>

#include <chrono>
#include <memory>
#include <optional>

class AvahiConnection;
class Scheduler;
struct AvahiServiceBrowser;
struct AvahiServiceResolver;

// Finds DNS-SD services through the Avahi daemon and resolves them. Events arrive on the
// main thread: found and removed services in batches (the last event of a batch has
// more-coming off), one per service name however many interfaces and protocols it is seen
// on. Without the daemon it waits for it; when the daemon goes, the services it had reported
// are reported removed, and browsing starts again when the daemon is back.
//
// The TXT record of every service found is read as well (of at most maxTxtLookups at once)
// and followed while the service is there: a found service carries what has been read so
// far, and didReadTxtRecord() tells each new reading.
class ServiceBrowser : public QObject
{
    Q_OBJECT

public:
    static constexpr int maxTxtLookups = 32;

    explicit ServiceBrowser(Scheduler& scheduler, QObject* parent = nullptr);
    ~ServiceBrowser() override;

    // Browses for services of this type ("_airplay._tcp") in this domain ("local.") from now
    // on, for the life of the browser.
    void searchForServices(const QString& type, const QString& domain);

    // Resolves a service found by this browser to its host name, port, an address to connect
    // to and its TXT record; the result comes as didResolveAddress() or didNotResolve(). A
    // limit of 0 sets none of our own. A new resolution replaces one still under way, whose
    // result is no longer wanted.
    void resolve(const ServiceRecord& service, std::chrono::milliseconds limit);
    // Forgets a resolution still under way.
    void cancelResolution();

    // Whether the Avahi daemon can be reached.
    bool isDaemonReachable() const;

signals:
    // Browsing has started (again): the daemon is there and answers.
    void browsingStarted();
    void didFindService(const ServiceRecord& service, bool moreComing);
    void didRemoveService(const ServiceRecord& service, bool moreComing);
    void didResolveAddress(const ServiceRecord& service);
    void didNotResolve(const ServiceRecord& service, const QString& error);
    // The TXT record of this service has been read, for the first time or anew.
    void didReadTxtRecord(const QString& name, const AirPlayTxtRecord& txt);

private:
    // The Avahi callbacks, on Avahi's thread.
    struct Callbacks;
    friend struct Callbacks;

    struct TxtLookup
    {
        QString name;
        AvahiServiceResolver* resolver;
        quint64 id;
    };

    void onClientStateChanged();
    void startBrowsing();
    void stopBrowsing();
    void handleBrowserEvent(quint64 generation, int event, const QString& name, int interface, int protocol,
                            const QString& error);
    void deliver(const QList<ServiceEventBatcher::Event>& events);
    void finishResolution(quint64 id, const std::optional<ServiceRecord>& resolved, const QString& error);
    void takeResolution(quint64 id, bool fromIPv4, bool linkLocal,
                        const std::optional<ServiceRecord>& resolved, const QString& error);
    void failResolution(const QString& error);
    void startTxtLookup(const QString& name);
    void stopTxtLookup(const QString& name);
    void finishTxtLookup(quint64 id, const std::optional<QList<QByteArray>>& entries, const QString& error);

    Scheduler& m_scheduler;
    std::unique_ptr<AvahiConnection> m_connection;
    QString m_type;
    QString m_domain;
    ServiceEventBatcher m_batcher;
    AvahiServiceBrowser* m_browser = nullptr;
    // Which browser an event comes from; changed under the lock.
    quint64 m_browserGeneration = 0;

    // A resolution asks for an address of either protocol and, at the same time, for an IPv4
    // one: a link-local IPv6 address is taken only when no IPv4 address comes, as the media URL
    // built on it would carry this computer's interface name, which means nothing to the
    // Apple TV and which many receivers cannot fetch from.
    AvahiServiceResolver* m_resolver = nullptr;
    AvahiServiceResolver* m_resolverIPv4 = nullptr;
    std::optional<ServiceRecord> m_linkLocalFound;
    bool m_ipv4Failed = false;
    std::optional<QString> m_anyFailed;
    ServiceRecord m_resolving;
    // Which resolution a result belongs to; changed under the lock.
    quint64 m_resolutionId = 0;

    // The lookups of TXT records under way; changed under the lock.
    QList<TxtLookup> m_txtLookups;
    quint64 m_txtLookupId = 0;
    // The TXT records read, by service name, while the service is there.
    QHash<QString, AirPlayTxtRecord> m_txtRecords;
    // Whether it has been logged that a service's TXT record is not read for want of room.
    bool m_txtLookupsFullLogged = false;
};
