#include "airplay/ClientManager.h"

#include "airplay/ClientManagerDelegate.h"
#include "airplay/DeviceDiscovery.h"
#include "diagnostics/SystemLog.h"

ClientManager::ClientManager(Scheduler& scheduler, QObject* parent)
    : QObject(parent), m_connection(scheduler,
                                    [this](const QString& text) {
                                        if (m_appDel) {
                                            m_appDel->addToLog(text);
                                        }
                                    }),
      m_discovery(std::make_unique<DeviceDiscovery>(m_connection, scheduler))
{
    QObject::connect(&m_connection, &ControlConnection::opening, this, [this] {
        m_serviceGone = false;
        m_isReady = false;
    });
    QObject::connect(&m_connection, &ControlConnection::opened, this, [this] {
        m_isReady = true;
        emit test();
    });
    QObject::connect(&m_connection, &ControlConnection::failedToOpen, this,
                     [this](const QString& device, const QString& reason) {
                         if (m_appDel) {
                             m_appDel->connectionFailed(device, reason);
                         }
                     });
    QObject::connect(m_discovery.get(), &DeviceDiscovery::connectedServiceRemoved, this, [this] {
        m_serviceGone = true;
        m_isReady = false;
    });
}

ClientManager::~ClientManager() = default;

void ClientManager::awakeFromNib(ClientManagerDelegate* appDel)
{
    m_appDel = appDel;
    m_discovery->setDelegate(appDel);
    m_connection.close();
    m_isReady = false;
    search();
}

void ClientManager::search()
{
    m_discovery->search();
}

void ClientManager::netServiceBrowserDidFindService(const ServiceRecord& service, bool moreComing)
{
    m_discovery->netServiceBrowserDidFindService(service, moreComing);
}

void ClientManager::netServiceBrowserDidRemoveService(const ServiceRecord& service, bool moreComing)
{
    m_discovery->netServiceBrowserDidRemoveService(service, moreComing);
}

void ClientManager::connectToService(const DeviceMenuItem& menuItem)
{
    m_discovery->connectToService(menuItem);
}

void ClientManager::connect()
{
    m_discovery->connectToSelection();
}

void ClientManager::netServiceDidResolveAddress(const ServiceRecord& service)
{
    m_discovery->netServiceDidResolveAddress(service);
}

void ClientManager::netServiceDidNotResolve(const ServiceRecord& service, const QString& error)
{
    m_discovery->netServiceDidNotResolve(service, error);
}

void ClientManager::addDevice(const ServiceRecord& device)
{
    m_discovery->addDevice(device);
}

ServicesController& ClientManager::servicesController()
{
    return m_discovery->servicesController();
}

bool ClientManager::isDiscoveryAvailable() const
{
    return m_discovery->isDaemonReachable();
}

const QList<ServiceRecord>& ClientManager::arrServices() const
{
    return m_discovery->services();
}

void ClientManager::send(Request request)
{
    m_isReady = false;
    m_connection.send(std::move(request));
}

void ClientManager::sendRawData(const QByteArray& data, AnswerHandler answered)
{
    send({QStringLiteral("a request of %1 bytes").arg(data.size()), data,
          answered ? std::move(answered) : [](const Answer&) {}});
}

void ClientManager::disconnectFromDevice()
{
    if (!m_connection.service()) {
        systemLog(QStringLiteral("%1 There are no connected devices").arg(Q_FUNC_INFO));
        return;
    }
    m_connection.close();
    m_isReady = false;
}
