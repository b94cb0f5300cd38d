#pragma once

#include "airplay/DeviceMenu.h"
#include "airplay/ServiceRecord.h"
#include "airplay/ServicesController.h"

#include <QList>
#include <QObject>

#include <chrono>
#include <memory>

class ClientManagerDelegate;
class ControlConnection;
class ServiceBrowser;

// Finds the Apple TVs on the network and chooses the one the control connection goes to:
// keeps the services found, in order of reporting; at the end of a batch, while none is
// connected, builds the device menu anew and connects the first; resolves a chosen service and
// opens the connection to it. Apple TVs given by their address join the same list.
class DeviceDiscovery : public QObject
{
    Q_OBJECT

public:
    explicit DeviceDiscovery(ControlConnection& connection, QObject* parent = nullptr);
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

    ControlConnection& m_connection;
    ClientManagerDelegate* m_delegate = nullptr;
    std::unique_ptr<ServiceBrowser> m_browser;
    QList<ServiceRecord> m_services;
    ServicesController m_servicesController;
    bool m_observingSelection = false;
};
