#include "app/AppDelegate.h"

#include "airplay/ClientManager.h"
#include "app/HomeKitPairingFlow.h"
#include "app/RemoteControlSession.h"
#include "diagnostics/SystemLog.h"
#include "pairing/PairingMemory.h"

namespace {

using namespace std::chrono_literals;

// Ends an object of the connection's flow after the event that is under way (it may be the
// one emitting), deaf to it from now on. It stays a child of the controller until it goes.
template <typename T>
void dispose(std::unique_ptr<T>& object, QObject* listener)
{
    if (object) {
        object->disconnect(listener);
        object.release()->deleteLater();
    }
}

} // namespace

// A new connection to an Apple TV that pairs in the HomeKit style: prove this sender (with a
// PIN when nothing is remembered), encrypt, start the remote-control session; only then does
// anything else go out on it.
void AppDelegate::openHomeKitConnection(std::function<void()> done)
{
    const ServiceRecord service = *m_clientManager.connection().service();
    endHomeKitConnection();
    m_modernRequests.newConnection();
    const auto remembered = m_pairingMemory->recall(service.deviceKey().toStdString());
    const bool needsPin = m_pairingPath == PairingPath::HomeKit &&
                          (!remembered || remembered->kind != RememberedPairing::Kind::HomeKit);
    if (needsPin && !m_pinStartAllowed) {
        // As on the legacy path, the Apple TV shows a PIN only once the user has chosen an item.
        m_clientManager.connection().abandonOpening(
            QStringLiteral("it pairs with a PIN once an item is chosen"));
        return;
    }
    m_homeKit = std::make_unique<HomeKitPairingFlow>(
        m_clientManager.connection(), *m_pairingMemory, service.deviceKey().toStdString(), service.name,
        m_pairingPath == PairingPath::HomeKitTransient, std::exchange(m_pinStartAllowed, false), this);
    connect(m_homeKit.get(), &HomeKitPairingFlow::transientRefused, this,
            [this, key = service.deviceKey()] { m_noTransientPairing.insert(key); });
    connect(m_homeKit.get(), &HomeKitPairingFlow::pinNeeded, this, &AppDelegate::askHomeKitPin);
    connect(m_homeKit.get(), &HomeKitPairingFlow::notice, this, &AppDelegate::showAlert);
    connect(m_homeKit.get(), &HomeKitPairingFlow::failed, this, &AppDelegate::onHomeKitFailed);
    connect(m_homeKit.get(), &HomeKitPairingFlow::verified, this,
            [this, done = std::move(done)] { onHomeKitVerified(done); });
    m_homeKit->start();
}

void AppDelegate::onHomeKitVerified(std::function<void()> done)
{
    addToLog(QStringLiteral("Auth Success"));
    m_remoteSession = std::make_unique<RemoteControlSession>(m_clientManager.connection(), m_modernRequests,
                                                             m_scheduler, m_homeKit->secret(), this);
    dispose(m_homeKit, this);
    connect(m_remoteSession.get(), &RemoteControlSession::ready, this, [done] { done(); });
    connect(m_remoteSession.get(), &RemoteControlSession::failed, this, [this](const QString& reason) {
        systemLog(QStringLiteral("The remote-control session did not start: %1").arg(reason));
        onHomeKitFailed(
            QStringLiteral("The Apple TV \u201c%1\u201d did not start a session with Orvanta (%2). "
                           "Choose the item again; if it happens again, restart the Apple TV.")
                .arg(m_pairingDevice, reason));
    });
    m_remoteSession->start();
}

void AppDelegate::onHomeKitFailed(const QString& message)
{
    endHomeKitConnection();
    m_clientManager.connection().abandonOpening(message.isEmpty() ? QStringLiteral("pairing ended")
                                                                  : QStringLiteral("pairing failed"));
    m_playback.cancelStart();
    if (!message.isEmpty()) {
        showAlert(message);
    }
}

// The panel opens after the answer that asked for the PIN has been handled; when it closes
// without a PIN for this request, the pairing ends.
void AppDelegate::askHomeKitPin()
{
    const quint64 asked = ++m_homeKitPinAsks;
    m_scheduler.after(0ms, this, [this, asked] {
        if (!m_homeKit || !m_homeKit->awaitsPin() || asked != m_homeKitPinAsks) {
            return;
        }
        m_urlPanel.purpose = URLPanel::Purpose::Pin;
        openPinEnter();
        if (m_homeKit && m_homeKit->awaitsPin() && asked == m_homeKitPinAsks) {
            m_homeKit->cancel();
        }
    });
}

void AppDelegate::endHomeKitConnection()
{
    dispose(m_homeKit, this);
    dispose(m_remoteSession, this);
}
