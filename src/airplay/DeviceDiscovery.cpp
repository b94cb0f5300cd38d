#include "airplay/DeviceDiscovery.h"

#include "airplay/ClientManagerDelegate.h"
#include "airplay/ControlConnection.h"
#include "airplay/Scheduler.h"
#include "airplay/ServiceBrowser.h"
#include "diagnostics/SystemLog.h"

#include <QPointer>

#include <algorithm>

namespace {

using namespace std::chrono_literals;

// The limit on resolving a service chosen from the device menu.
constexpr std::chrono::milliseconds menuResolutionLimit = 2000ms;

// A service as the log shows it: before resolution only its name is known, and what it
// announces once that has been read.
QString serviceText(const ServiceRecord& service)
{
    const QString text =
        service.port == 0 ? QStringLiteral("\"%1\"").arg(service.name) : service.description();
    return service.txt == AirPlayTxtRecord()
               ? text
               : QStringLiteral("%1 announcing %2").arg(text, service.txt.summary());
}

} // namespace

DeviceDiscovery::DeviceDiscovery(ControlConnection& connection, Scheduler& scheduler, QObject* parent)
    : QObject(parent), m_connection(connection), m_scheduler(scheduler)
{
}

DeviceDiscovery::~DeviceDiscovery() = default;

void DeviceDiscovery::search()
{
    if (!m_browser) {
        startBrowser();
    }
    m_browser->searchForServices(QStringLiteral("_airplay._tcp"), QStringLiteral("local."));
}

void DeviceDiscovery::startBrowser()
{
    m_browser = std::make_unique<ServiceBrowser>(m_scheduler);
    connect(m_browser.get(), &ServiceBrowser::browsingStarted, this, &DeviceDiscovery::onBrowsingStarted);
    connect(m_browser.get(), &ServiceBrowser::didReadTxtRecord, this, &DeviceDiscovery::takeTxtRecord);
    connect(m_browser.get(), &ServiceBrowser::didFindService, this,
            &DeviceDiscovery::netServiceBrowserDidFindService);
    connect(m_browser.get(), &ServiceBrowser::didRemoveService, this,
            &DeviceDiscovery::netServiceBrowserDidRemoveService);
    connect(m_browser.get(), &ServiceBrowser::didResolveAddress, this,
            &DeviceDiscovery::netServiceDidResolveAddress);
    connect(m_browser.get(), &ServiceBrowser::didNotResolve, this, &DeviceDiscovery::netServiceDidNotResolve);
}

bool DeviceDiscovery::isDaemonReachable() const
{
    return m_browser && m_browser->isDaemonReachable();
}

void DeviceDiscovery::netServiceBrowserDidFindService(const ServiceRecord& service, bool moreComing)
{
    systemLog(QStringLiteral("%1: Added service: %2").arg(Q_FUNC_INFO, serviceText(service)));
    m_services.append(service);
    if (moreComing || m_connection.service()) {
        return;
    }
    if (!m_observingSelection) {
        m_observingSelection = true;
        connect(&m_servicesController, &ServicesController::selectionIndexesChanged, this,
                &DeviceDiscovery::connectToSelection);
    }
    const QString last = m_delegate ? m_delegate->lastDevice() : QString();
    qsizetype chosen = 0;
    if (!last.isEmpty()) {
        chosen = std::find_if(m_services.cbegin(), m_services.cend(),
                              [&last](const ServiceRecord& found) { return found.name == last; }) -
                 m_services.cbegin();
    }
    const DeviceMenu menu = deviceMenu();
    if (m_delegate) {
        m_delegate->setAirplayDevices(menu);
    }
    if (chosen == m_services.size()) {
        systemLog(QStringLiteral("%1: waiting for \"%2\", the Apple TV used last; %3 other(s) found")
                      .arg(Q_FUNC_INFO, last)
                      .arg(m_services.size()));
        return;
    }
    connectToService(menu.items.at(1 + chosen));
    m_servicesController.setSelectionIndex(chosen);
}

void DeviceDiscovery::netServiceBrowserDidRemoveService(const ServiceRecord& service, bool)
{
    systemLog(QStringLiteral("%1: Removed service: %2").arg(Q_FUNC_INFO, serviceText(service)));
    m_services.removeAll(service);
    m_servicesController.removeObject(service);
    if (m_connection.service() && *m_connection.service() == service) {
        emit connectedServiceRemoved();
    }
}

void DeviceDiscovery::connectToService(const DeviceMenuItem& menuItem)
{
    if (menuItem.tag < 0 || menuItem.tag >= m_services.size()) {
        systemLog(QStringLiteral("%1: \"%2\" (tag %3) names no service any more: %4 service(s) are known")
                      .arg(Q_FUNC_INFO, menuItem.title)
                      .arg(menuItem.tag)
                      .arg(m_services.size()));
        return;
    }
    m_connection.close();
    resolve(m_services.at(menuItem.tag), menuResolutionLimit);
    if (DeviceMenu* menu = m_delegate ? m_delegate->airplayDevices() : nullptr) {
        menu->setChosenItem(menuItem.tag);
    }
}

void DeviceDiscovery::connectToSelection()
{
    m_connection.close();
    const QList<ServiceRecord> selected = m_servicesController.selectedObjects();
    if (!selected.isEmpty()) {
        resolve(selected.last(), 0ms);
    }
}

void DeviceDiscovery::netServiceDidResolveAddress(const ServiceRecord& service)
{
    takeTxtRecord(service.name, service.txt);
    m_connection.open(service, Q_FUNC_INFO);
    if (m_delegate && !m_addedByAddress.contains(service.name)) {
        m_delegate->deviceChosen(service);
    }
    const QString device = service.txt.deviceId.isEmpty() ? service.name : service.txt.deviceId;
    if (service.txt.allowsOnlyItsHome() && !m_toldHomeOnly.contains(device)) {
        m_toldHomeOnly.insert(device);
        systemLog(QStringLiteral("%1: \"%2\" lets only people sharing its home play on it (acl=1)")
                      .arg(Q_FUNC_INFO, service.name));
        if (m_delegate) {
            m_delegate->accessLimitedToHome(service);
        }
    }
}

void DeviceDiscovery::netServiceDidNotResolve(const ServiceRecord&, const QString& error)
{
    const QString line = QStringLiteral("%1: Could not resolve: %2").arg(Q_FUNC_INFO, error);
    systemLog(line);
    if (m_delegate) {
        m_delegate->addToLog(line);
    }
}

void DeviceDiscovery::addDevice(const ServiceRecord& device)
{
    qsizetype index = m_services.indexOf(device);
    m_addedByAddress.insert(device.name);
    if (index < 0) {
        systemLog(QStringLiteral("%1: Added service: %2").arg(Q_FUNC_INFO, device.description()));
        m_services.append(device);
        index = m_services.size() - 1;
    }
    const DeviceMenu menu = deviceMenu();
    if (m_delegate) {
        m_delegate->setAirplayDevices(menu);
    }
    connectToService(menu.items.at(1 + index));
}

DeviceMenu DeviceDiscovery::deviceMenu()
{
    DeviceMenu menu;
    DeviceMenuItem heading;
    heading.title = QStringLiteral("AirPlay to:");
    heading.enabled = false;
    heading.tag = DeviceMenu::informationTag;
    menu.items.append(heading);
    const QPointer<DeviceDiscovery> self(this);
    for (qsizetype i = 0; i < m_services.size(); ++i) {
        DeviceMenuItem item;
        item.title = DeviceMenu::deviceTitle(m_services.at(i));
        item.device = m_services.at(i).name;
        item.tag = static_cast<int>(i);
        item.action = [self](const DeviceMenuItem& chosen) {
            if (self) {
                self->connectToService(chosen);
            }
        };
        menu.items.append(item);
    }
    return menu;
}

// A device given by its address needs no resolution: it is connected at once.
void DeviceDiscovery::resolve(const ServiceRecord& service, std::chrono::milliseconds limit)
{
    if (!service.address.isEmpty()) {
        if (m_browser) {
            m_browser->cancelResolution();
        }
        netServiceDidResolveAddress(service);
        return;
    }
    if (!m_browser) {
        systemLog(QStringLiteral("%1 cannot be resolved: discovery has not started").arg(service.name));
        return;
    }
    m_browser->resolve(service, limit);
}

void DeviceDiscovery::onBrowsingStarted()
{
    const quint64 start = ++m_browsingStarts;
    const QString operation = QString::fromLatin1(Q_FUNC_INFO);
    m_scheduler.after(nothingFoundAfter, this, [this, start, operation] {
        if (start != m_browsingStarts || !m_services.isEmpty() || m_connection.service()) {
            return;
        }
        systemLog(QStringLiteral("%1: no Apple TV found in %2 s of browsing")
                      .arg(operation)
                      .arg(nothingFoundAfter.count()));
        if (m_delegate) {
            m_delegate->setAirplayDevices(DeviceMenu::nothingFound());
        }
    });
}

void DeviceDiscovery::takeTxtRecord(const QString& name, const AirPlayTxtRecord& txt)
{
    bool changed = false;
    for (ServiceRecord& service : m_services) {
        if (service.name == name && service.txt != txt) {
            service.txt = txt;
            changed = true;
        }
    }
    if (!changed) {
        return;
    }
    systemLog(QStringLiteral("%1: \"%2\" announces %3").arg(Q_FUNC_INFO, name, txt.summary()));
    if (DeviceMenu* menu = m_delegate ? m_delegate->airplayDevices() : nullptr) {
        ServiceRecord service;
        service.name = name;
        service.txt = txt;
        menu->updateDevice(service);
    }
}
