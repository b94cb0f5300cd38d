#pragma once

#include "airplay/ControlConnection.h"
#include "airplay/DeviceMenu.h"
#include "airplay/Request.h"
#include "airplay/Scheduler.h"
#include "airplay/ServiceRecord.h"
#include "airplay/ServicesController.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>

#include <chrono>
#include <memory>
#include <optional>

class ClientManagerDelegate;
class DeviceDiscovery;

// The AirPlay client as the controller sees it: discovery of Apple TVs (DeviceDiscovery) and
// the control connection to the chosen one (ControlConnection), under the names the rest of
// the system knows them by. Signals test() (the "Test" notification) each time a connection
// opens.
class ClientManager : public QObject
{
    Q_OBJECT

public:
    explicit ClientManager(Scheduler& scheduler = Scheduler::system(), QObject* parent = nullptr);
    ~ClientManager() override;

    // Start-up: takes the application's controller, clears the connection state and starts
    // browsing for Apple TVs.
    void awakeFromNib(ClientManagerDelegate* appDel);

    // Discovery: see DeviceDiscovery.
    void search();
    void netServiceBrowserDidFindService(const ServiceRecord& service, bool moreComing);
    void netServiceBrowserDidRemoveService(const ServiceRecord& service, bool moreComing);
    void connectToService(const DeviceMenuItem& menuItem);
    void connect();
    void netServiceDidResolveAddress(const ServiceRecord& service);
    void netServiceDidNotResolve(const ServiceRecord& service, const QString& error);
    void addDevice(const ServiceRecord& device);
    ServicesController& servicesController();
    bool isDiscoveryAvailable() const;
    const QList<ServiceRecord>& arrServices() const;

    // The connection: see ControlConnection.
    ControlConnection& connection() { return m_connection; }
    const ControlConnection& connection() const { return m_connection; }
    void send(Request request);
    // The raw path: these bytes, with or without a use for the answer.
    void sendRawData(const QByteArray& data, AnswerHandler answered = {});
    bool isConnectionOpen() const { return m_connection.isOpen(); }
    void reopenConnection() { m_connection.reopen(); }
    void disconnectFromDevice();
    [[nodiscard]] ControlConnection::Hold holdConnection() { return m_connection.hold(); }
    QHostAddress localAddress() const { return m_connection.localAddress(); }
    const std::optional<ServiceRecord>& connectedService() const { return m_connection.service(); }
    void setConnectionLimit(std::chrono::milliseconds limit) { m_connection.setLimit(limit); }

    // A service has been resolved and its connection started; false again when it leaves
    // the network or is forgotten.
    bool isConnected() const { return m_connection.service() && !m_serviceGone; }
    // The connection has opened and nothing has been sent on it since.
    bool isReady() const { return m_isReady; }

signals:
    void test();

private:
    ClientManagerDelegate* m_appDel = nullptr;
    ControlConnection m_connection;
    std::unique_ptr<DeviceDiscovery> m_discovery;
    bool m_serviceGone = false;
    bool m_isReady = false;
};
