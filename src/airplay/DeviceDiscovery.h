#pragma once

#include "airplay/DeviceMenu.h"
#include "airplay/ServiceRecord.h"
#include "airplay/ServicesController.h"

#include <QList>
#include <QObject>
#include <QSet>

#include <chrono>
#include <memory>

class ClientManagerDelegate;
class ControlConnection;
class Scheduler;
class ServiceBrowser;

// Finds the Apple TVs on the network and chooses the one the control connection goes to:
// keeps the services found, in order of reporting, with what each announces; at the end of a
// batch, while none is connected, builds the device menu anew and connects the Apple TV used
// last once it is among them, else (none remembered) the first; resolves
// a chosen service and opens the connection to it. Apple TVs given by their address join the
// same list. When browsing has found nothing for nothingFoundAfter, the device menu says why
// that may be.
class DeviceDiscovery : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds nothingFoundAfter{10};

    DeviceDiscovery(ControlConnection& connection, Scheduler& scheduler, QObject* parent = nullptr);
    ~DeviceDiscovery() override;

    // The controller that keeps the device menu and the activity log.
    void setDelegate(ClientManagerDelegate* delegate) { m_delegate = delegate; }

    // Starts browsing for "_airplay._tcp" in "local.".
    void search();
    bool isDaemonReachable() const;

    void netServiceBrowserDidFindService(const ServiceRecord& service, bool moreComing);
    void netServiceBrowserDidRemoveService(const ServiceRecord& service, bool moreComing);
    // Connects to the service at the position of the item's tag, resolving it within 2 s; an
    // item whose tag is no longer a position does nothing.
    void connectToService(const DeviceMenuItem& menuItem);
    // Connects to the service selected last in servicesController(), with no time limit.
    void connectToSelection();
    // Opens the connection; an Apple TV that lets only people sharing its home play on it
    // is named to the delegate, once in a run.
    void netServiceDidResolveAddress(const ServiceRecord& service);
    void netServiceDidNotResolve(const ServiceRecord& service, const QString& error);
    // An Apple TV given by its address: it joins the list once and is connected at once.
    void addDevice(const ServiceRecord& device);

    const QList<ServiceRecord>& services() const { return m_services; }
    ServicesController& servicesController() { return m_servicesController; }

signals:
    // The Apple TV of the control connection is no longer on the network.
    void connectedServiceRemoved();

private:
    void startBrowser();
    DeviceMenu deviceMenu();
    void resolve(const ServiceRecord& service, std::chrono::milliseconds limit);
    void onBrowsingStarted();
    // What this service announces has been read: the list and the menu follow.
    void takeTxtRecord(const QString& name, const AirPlayTxtRecord& txt);

    ControlConnection& m_connection;
    Scheduler& m_scheduler;
    ClientManagerDelegate* m_delegate = nullptr;
    std::unique_ptr<ServiceBrowser> m_browser;
    QList<ServiceRecord> m_services;
    ServicesController m_servicesController;
    bool m_observingSelection = false;
    // The names of the Apple TVs given by their address: never remembered as the one used last.
    QSet<QString> m_addedByAddress;
    // Which start of browsing the wait for a first find belongs to.
    quint64 m_browsingStarts = 0;
    // The Apple TVs whose home-only access the user has been told of (device identifier, else
    // service name).
    QSet<QString> m_toldHomeOnly;
};
