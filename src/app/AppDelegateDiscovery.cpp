#include "app/AppDelegate.h"

#include "airplay/ClientManager.h"
#include "airplay/DeviceAddress.h"
#include "app/Prompter.h"
#include "diagnostics/SystemLog.h"

#include <QPointer>

DeviceMenu* AppDelegate::airplayDevices()
{
    return m_airplayDevices ? &*m_airplayDevices : nullptr;
}

void AppDelegate::setAirplayDevices(const DeviceMenu& menu)
{
    m_airplayDevices = menu;
}

void AppDelegate::accessLimitedToHome(const ServiceRecord& device)
{
    showAlert(
        QStringLiteral("The Apple TV \u201c%1\u201d lets only people who share its home play on it, so it "
                       "may refuse Orvanta. To let Orvanta play on it, open Settings \u203a AirPlay and "
                       "HomeKit \u203a Allow Access on the Apple TV and choose \u201cAnyone on the Same "
                       "Network\u201d.")
            .arg(DeviceMenu::shownName(device.name)));
}

namespace {

const QString lastDeviceKey = QStringLiteral("LastAppleTV");

} // namespace

QString AppDelegate::lastDevice() const
{
    return m_userDefaults.value(lastDeviceKey).toString();
}

void AppDelegate::deviceChosen(const ServiceRecord& device)
{
    if (m_userDefaults.value(lastDeviceKey).toString() == device.name) {
        return;
    }
    m_userDefaults.setValue(lastDeviceKey, device.name);
    if (!m_userDefaults.synchronize()) {
        systemLog(QStringLiteral("The Apple TV used last cannot be remembered: %1 cannot be written")
                      .arg(m_userDefaults.fileName()));
    }
}

void AppDelegate::openAirplayMenu()
{
    if (!m_airplayDevices) {
        setAirplayDevices(DeviceMenu::placeholder());
    }
    DeviceMenu shown = *m_airplayDevices;
    if (!m_clientManager.isDiscoveryAvailable()) {
        DeviceMenuItem daemonMissing;
        daemonMissing.title = QStringLiteral("Device discovery needs the Avahi daemon (avahi-daemon)");
        daemonMissing.enabled = false;
        daemonMissing.tag = DeviceMenu::informationTag;
        shown.items.append(daemonMissing);
    }
    DeviceMenuItem separator;
    separator.enabled = false;
    separator.tag = DeviceMenu::informationTag;
    separator.separator = true;
    shown.items.append(separator);

    DeviceMenuItem byAddress;
    byAddress.title = QStringLiteral("Connect to address…");
    byAddress.tag = DeviceMenu::informationTag + 1;
    const QPointer<AppDelegate> self(this);
    byAddress.action = [self](const DeviceMenuItem&) {
        if (self) {
            self->connectToAddress();
        }
    };
    shown.items.append(byAddress);

    // Once an Apple TV is chosen: forgetting its pairing, when one is remembered.
    if (m_clientManager.connection().service()) {
        DeviceMenuItem forget;
        forget.title = QStringLiteral("Forget this Apple TV");
        forget.tag = DeviceMenu::informationTag + 3;
        forget.enabled = isPairingRemembered();
        forget.action = [self](const DeviceMenuItem&) {
            if (self) {
                self->forgetThisAppleTv();
            }
        };
        shown.items.append(forget);
    }

    DeviceMenuItem serverPort;
    serverPort.title = QStringLiteral("Media server port…");
    serverPort.tag = DeviceMenu::informationTag + 2;
    serverPort.action = [self](const DeviceMenuItem&) {
        if (self) {
            self->chooseMediaServerPort();
        }
    };
    shown.items.append(serverPort);

    emit popUpDeviceMenu(shown);
}

void AppDelegate::connectToAddress()
{
    QString text;
    {
        const auto hold = m_clientManager.holdConnection();
        text = m_prompter.askDeviceAddress();
    }
    if (!text.isNull()) {
        connectToDeviceAddress(text);
    }
}

void AppDelegate::connectToDeviceAddress(const QString& text)
{
    const DeviceAddress address = DeviceAddress::parse(text);
    if (!address.error.isEmpty()) {
        systemLog(QStringLiteral("Refused the Apple TV address \"%1\": %2").arg(text, address.error));
        showAlert(address.error);
        return;
    }
    m_clientManager.addDevice(address.serviceRecord());
}

QString AppDelegate::host() const
{
    const auto& service = m_clientManager.connection().service();
    return service ? service->hostName : QString();
}

void AppDelegate::setHost(const QString& host)
{
    m_clientManager.connection().setHostName(host);
}

qint64 AppDelegate::port() const
{
    const auto& service = m_clientManager.connection().service();
    return service ? service->port : 0;
}

void AppDelegate::setPort(qint64 port)
{
    m_clientManager.connection().setPort(static_cast<quint16>(port));
}
