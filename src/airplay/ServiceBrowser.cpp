#include "airplay/ServiceBrowser.h"

#include "airplay/AvahiConnection.h"
#include "airplay/Scheduler.h"
#include "diagnostics/SystemLog.h"

#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>

#include <net/if.h>

namespace {

const QString daemonMissing = QStringLiteral("the Avahi daemon (avahi-daemon) is not running");

QString clientError(AvahiClient* client)
{
    return QString::fromUtf8(avahi_strerror(avahi_client_errno(client)));
}

bool isLinkLocal(const AvahiAddress* address)
{
    return address->proto == AVAHI_PROTO_INET6 && address->data.ipv6.address[0] == 0xfe &&
           (address->data.ipv6.address[1] & 0xc0) == 0x80;
}

// The address as text that a socket can connect to: a link-local IPv6 address needs the
// interface it was seen on.
QString connectableAddress(const AvahiAddress* address, AvahiIfIndex interface)
{
    char text[AVAHI_ADDRESS_STR_MAX];
    avahi_address_snprint(text, sizeof text, address);
    QString result = QString::fromLatin1(text);
    const bool linkLocal = isLinkLocal(address);
    char interfaceName[IF_NAMESIZE];
    if (linkLocal && interface >= 0 && if_indextoname(static_cast<unsigned>(interface), interfaceName)) {
        result += QLatin1Char('%') + QString::fromLocal8Bit(interfaceName);
    }
    return result;
}

// The entries of a TXT record, as many as a reader of it takes (one more than it reads, so
// that it knows there were more), each cut one byte after the longest it reads.
QList<QByteArray> txtEntries(AvahiStringList* list)
{
    QList<QByteArray> entries;
    for (; list && entries.size() <= AirPlayTxtRecord::maxEntries; list = avahi_string_list_get_next(list)) {
        const auto size = static_cast<qsizetype>(qMin<size_t>(avahi_string_list_get_size(list), 256));
        entries.append(QByteArray(reinterpret_cast<const char*>(avahi_string_list_get_text(list)), size));
    }
    return entries;
}

} // namespace

struct ServiceBrowser::Callbacks
{
    static void browserEvent(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                             AvahiBrowserEvent event, const char* name, const char*, const char*,
                             AvahiLookupResultFlags, void* userdata)
    {
        auto* self = static_cast<ServiceBrowser*>(userdata);
        const quint64 generation = self->m_browserGeneration;
        const QString serviceName = name ? QString::fromUtf8(name) : QString();
        const QString error = event == AVAHI_BROWSER_FAILURE
                                  ? clientError(avahi_service_browser_get_client(browser))
                                  : QString();
        QMetaObject::invokeMethod(
            self,
            [=] { self->handleBrowserEvent(generation, event, serviceName, interface, protocol, error); },
            Qt::QueuedConnection);
    }

    static void resolverEvent(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
                              AvahiResolverEvent event, const char* name, const char*, const char*,
                              const char* hostName, const AvahiAddress* address, uint16_t port,
                              AvahiStringList* txt, AvahiLookupResultFlags, void* userdata)
    {
        auto* self = static_cast<ServiceBrowser*>(userdata);
        const quint64 id = self->m_resolutionId;
        const bool fromIPv4 = resolver == self->m_resolverIPv4;
        const bool linkLocal = event == AVAHI_RESOLVER_FOUND && address && isLinkLocal(address);
        std::optional<ServiceRecord> resolved;
        QString error;
        if (event == AVAHI_RESOLVER_FOUND && address) {
            ServiceRecord record;
            record.name = QString::fromUtf8(name);
            record.hostName = QString::fromUtf8(hostName);
            if (!record.hostName.endsWith(QLatin1Char('.'))) {
                record.hostName += QLatin1Char('.');
            }
            record.port = port;
            record.address = connectableAddress(address, interface);
            record.txt = AirPlayTxtRecord::parse(txtEntries(txt));
            resolved = record;
        } else {
            error = clientError(avahi_service_resolver_get_client(resolver));
        }
        QMetaObject::invokeMethod(
            self, [=] { self->takeResolution(id, fromIPv4, linkLocal, resolved, error); },
            Qt::QueuedConnection);
    }

    static void txtEvent(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol,
                         AvahiResolverEvent event, const char*, const char*, const char*, const char*,
                         const AvahiAddress*, uint16_t, AvahiStringList* txt, AvahiLookupResultFlags,
                         void* userdata)
    {
        auto* self = static_cast<ServiceBrowser*>(userdata);
        quint64 id = 0;
        for (const TxtLookup& lookup : self->m_txtLookups) {
            if (lookup.resolver == resolver) {
                id = lookup.id;
            }
        }
        std::optional<QList<QByteArray>> entries;
        QString error;
        if (event == AVAHI_RESOLVER_FOUND) {
            entries = txtEntries(txt);
        } else {
            error = clientError(avahi_service_resolver_get_client(resolver));
        }
        QMetaObject::invokeMethod(
            self, [=] { self->finishTxtLookup(id, entries, error); }, Qt::QueuedConnection);
    }
};

ServiceBrowser::ServiceBrowser(Scheduler& scheduler, QObject* parent)
    : QObject(parent), m_scheduler(scheduler), m_connection(std::make_unique<AvahiConnection>())
{
    QObject::connect(m_connection.get(), &AvahiConnection::stateChanged, this,
                     &ServiceBrowser::onClientStateChanged);
}

ServiceBrowser::~ServiceBrowser()
{
    // The client, when it goes with the connection, frees the browser and the resolvers.
    m_connection->stop();
}

void ServiceBrowser::searchForServices(const QString& type, const QString& domain)
{
    m_type = type;
    m_domain = domain;
    if (m_connection->isReachable() && !m_browser) {
        startBrowsing();
    }
}

bool ServiceBrowser::isDaemonReachable() const
{
    return m_connection->isReachable();
}

void ServiceBrowser::onClientStateChanged()
{
    if (m_connection->isReachable()) {
        if (!m_browser && !m_type.isEmpty()) {
            startBrowsing();
        }
        return;
    }
    if (m_resolver) {
        failResolution(daemonMissing);
    }
    stopBrowsing();
}

void ServiceBrowser::startBrowsing()
{
    QString error;
    {
        AvahiConnection::Lock lock(*m_connection);
        ++m_browserGeneration;
        AvahiClient* client = m_connection->client();
        if (client) {
            m_browser = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                  m_type.toUtf8().constData(), m_domain.toUtf8().constData(),
                                                  AvahiLookupFlags(0), &Callbacks::browserEvent, this);
            error = m_browser ? QString() : clientError(client);
        } else {
            error = daemonMissing;
        }
    }
    if (!m_browser) {
        systemLog(QStringLiteral("Could not browse for %1 services in %2: %3").arg(m_type, m_domain, error));
        return;
    }
    m_txtLookupsFullLogged = false;
    emit browsingStarted();
}

void ServiceBrowser::stopBrowsing()
{
    if (m_browser) {
        AvahiConnection::Lock lock(*m_connection);
        avahi_service_browser_free(m_browser);
        m_browser = nullptr;
        ++m_browserGeneration;
    }
    deliver(m_batcher.browsingLost());
}

void ServiceBrowser::handleBrowserEvent(quint64 generation, int event, const QString& name, int interface,
                                        int protocol, const QString& error)
{
    if (generation != m_browserGeneration) {
        return;
    }
    switch (event) {
    case AVAHI_BROWSER_NEW:
        deliver(m_batcher.itemNew(name, interface, protocol));
        break;
    case AVAHI_BROWSER_REMOVE:
        deliver(m_batcher.itemRemove(name, interface, protocol));
        break;
    case AVAHI_BROWSER_ALL_FOR_NOW:
        deliver(m_batcher.allForNow());
        break;
    case AVAHI_BROWSER_FAILURE:
        systemLog(QStringLiteral("Browsing for %1 services in %2 failed: %3").arg(m_type, m_domain, error));
        stopBrowsing();
        break;
    default:
        break;
    }
}

void ServiceBrowser::deliver(const QList<ServiceEventBatcher::Event>& events)
{
    for (const ServiceEventBatcher::Event& event : events) {
        ServiceRecord service;
        service.name = event.name;
        if (event.kind == ServiceEventBatcher::Event::Found) {
            startTxtLookup(event.name);
            service.txt = m_txtRecords.value(event.name);
            emit didFindService(service, event.moreComing);
        } else {
            stopTxtLookup(event.name);
            emit didRemoveService(service, event.moreComing);
        }
    }
}

void ServiceBrowser::startTxtLookup(const QString& name)
{
    if (!m_connection->isReachable()) {
        return;
    }
    if (m_txtLookups.size() >= maxTxtLookups) {
        if (!m_txtLookupsFullLogged) {
            systemLog(QStringLiteral("What \"%1\" announces is not read: the TXT records of %2 services are "
                                     "read already, and no more at once")
                          .arg(name)
                          .arg(maxTxtLookups));
            m_txtLookupsFullLogged = true;
        }
        return;
    }
    QString error;
    {
        AvahiConnection::Lock lock(*m_connection);
        AvahiClient* client = m_connection->client();
        AvahiServiceResolver* resolver =
            client ? avahi_service_resolver_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                name.toUtf8().constData(), m_type.toUtf8().constData(),
                                                m_domain.toUtf8().constData(), AVAHI_PROTO_UNSPEC,
                                                AVAHI_LOOKUP_NO_ADDRESS, &Callbacks::txtEvent, this)
                   : nullptr;
        if (resolver) {
            m_txtLookups.append({name, resolver, ++m_txtLookupId});
        } else {
            error = client ? clientError(client) : daemonMissing;
        }
    }
    if (!error.isEmpty()) {
        systemLog(QStringLiteral("What \"%1\" announces cannot be read: %2").arg(name, error));
    }
}

void ServiceBrowser::stopTxtLookup(const QString& name)
{
    m_txtRecords.remove(name);
    AvahiConnection::Lock lock(*m_connection);
    for (qsizetype i = 0; i < m_txtLookups.size(); ++i) {
        if (m_txtLookups[i].name == name) {
            avahi_service_resolver_free(m_txtLookups[i].resolver);
            m_txtLookups.removeAt(i);
            return;
        }
    }
}

void ServiceBrowser::finishTxtLookup(quint64 id, const std::optional<QList<QByteArray>>& entries,
                                     const QString& error)
{
    const auto lookup = std::find_if(m_txtLookups.cbegin(), m_txtLookups.cend(),
                                     [id](const TxtLookup& candidate) { return candidate.id == id; });
    if (lookup == m_txtLookups.cend()) {
        return;
    }
    const QString name = lookup->name;
    if (!entries) {
        systemLog(QStringLiteral("What \"%1\" announces could not be read: %2").arg(name, error));
        AvahiConnection::Lock lock(*m_connection);
        avahi_service_resolver_free(lookup->resolver);
        m_txtLookups.erase(lookup);
        return;
    }
    const AirPlayTxtRecord txt = AirPlayTxtRecord::parse(*entries);
    const auto known = m_txtRecords.constFind(name);
    if (known != m_txtRecords.cend() && *known == txt) {
        return;
    }
    m_txtRecords.insert(name, txt);
    emit didReadTxtRecord(name, txt);
}

void ServiceBrowser::resolve(const ServiceRecord& service, std::chrono::milliseconds limit)
{
    cancelResolution();
    m_resolving = service;
    QString error;
    quint64 id = 0;
    {
        AvahiConnection::Lock lock(*m_connection);
        id = ++m_resolutionId;
        AvahiClient* client = m_connection->client();
        if (client && m_connection->isReachable()) {
            m_resolver = avahi_service_resolver_new(
                client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, service.name.toUtf8().constData(),
                m_type.toUtf8().constData(), m_domain.toUtf8().constData(), AVAHI_PROTO_UNSPEC,
                AvahiLookupFlags(0), &Callbacks::resolverEvent, this);
            error = m_resolver ? QString() : clientError(client);
            if (m_resolver) {
                m_resolverIPv4 = avahi_service_resolver_new(
                    client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, service.name.toUtf8().constData(),
                    m_type.toUtf8().constData(), m_domain.toUtf8().constData(), AVAHI_PROTO_INET,
                    AvahiLookupFlags(0), &Callbacks::resolverEvent, this);
                m_ipv4Failed = m_resolverIPv4 == nullptr;
            }
        } else {
            error = daemonMissing;
        }
    }
    if (!m_resolver) {
        // Failures are reported later, from the event loop, as the daemon's are.
        QMetaObject::invokeMethod(
            this, [this, id, error] { finishResolution(id, std::nullopt, error); }, Qt::QueuedConnection);
        return;
    }
    if (limit.count() > 0) {
        m_scheduler.after(limit, this, [this, id, limit] {
            if (id == m_resolutionId) {
                failResolution(QStringLiteral("Timed out after %1 s")
                                   .arg(QString::number(limit.count() / 1000.0, 'f', 1)));
            }
        });
    }
}

void ServiceBrowser::cancelResolution()
{
    AvahiConnection::Lock lock(*m_connection);
    if (m_resolver) {
        avahi_service_resolver_free(m_resolver);
        m_resolver = nullptr;
    }
    if (m_resolverIPv4) {
        avahi_service_resolver_free(m_resolverIPv4);
        m_resolverIPv4 = nullptr;
    }
    m_linkLocalFound.reset();
    m_ipv4Failed = false;
    m_anyFailed.reset();
    ++m_resolutionId;
}

// How long a link-local IPv6 address waits for an IPv4 address of the same service.
constexpr std::chrono::milliseconds ipv4Grace{500};

void ServiceBrowser::takeResolution(quint64 id, bool fromIPv4, bool linkLocal,
                                    const std::optional<ServiceRecord>& resolved, const QString& error)
{
    if (id != m_resolutionId) {
        return;
    }
    if (resolved && !linkLocal) {
        finishResolution(id, resolved, QString());
        return;
    }
    if (resolved) {
        if (m_linkLocalFound) {
            return;
        }
        m_linkLocalFound = resolved;
        if (m_ipv4Failed) {
            finishResolution(id, m_linkLocalFound, QString());
            return;
        }
        m_scheduler.after(ipv4Grace, this, [this, id] {
            if (id == m_resolutionId && m_linkLocalFound) {
                finishResolution(id, m_linkLocalFound, QString());
            }
        });
        return;
    }
    if (fromIPv4) {
        m_ipv4Failed = true;
        if (m_linkLocalFound) {
            finishResolution(id, m_linkLocalFound, QString());
        } else if (m_anyFailed) {
            finishResolution(id, std::nullopt, *m_anyFailed);
        }
        return;
    }
    m_anyFailed = error;
    if (m_ipv4Failed) {
        finishResolution(id, std::nullopt, error);
    }
}

void ServiceBrowser::failResolution(const QString& error)
{
    finishResolution(m_resolutionId, std::nullopt, error);
}

void ServiceBrowser::finishResolution(quint64 id, const std::optional<ServiceRecord>& resolved,
                                      const QString& error)
{
    if (id != m_resolutionId) {
        return;
    }
    const ServiceRecord service = m_resolving;
    cancelResolution();
    if (resolved) {
        emit didResolveAddress(*resolved);
    } else {
        emit didNotResolve(service, QStringLiteral("%1 (resolving \"%2\")").arg(error, service.name));
    }
}
