#include "app/AppDelegate.h"

#include "airplay/ClientManager.h"
#include "app/HomeKitPairingFlow.h"
#include "app/Prompter.h"
#include "crypto/RandomSource.h"
#include "diagnostics/SystemLog.h"
#include "pairing/PairingMemory.h"
#include "pairing/PairingSession.h"

#include <QPointer>

#include <chrono>

namespace {

using namespace std::chrono_literals;

// The Apple TV shows its PIN a moment after the PIN start request; the panel opens then.
constexpr auto pinPanelDelay = 1s;

} // namespace

std::unique_ptr<PairingSession> AppDelegate::makePairingSession()
{
    const QPointer<AppDelegate> self(this);
    auto session = std::make_unique<PairingSession>(
        [self](Request request) {
            if (self) {
                self->m_clientManager.send(std::move(request));
            }
        },
        [self](const QString& text) {
            if (self) {
                self->addToLog(text);
            }
        },
        systemRandomSource());
    connect(session.get(), &PairingSession::authorized, this, [this] {
        rememberPinPairing();
        StartPlayingMusic(currentlyPlayingSongID());
    });
    connect(session.get(), &PairingSession::refused, this, &AppDelegate::onPairingRefused);
    connect(session.get(), &PairingSession::verificationRefused, this, [this] {
        if (const auto& service = m_clientManager.connection().service();
            service && m_pairingMemory->forget(service->deviceKey().toStdString())) {
            systemLog(QStringLiteral("The pairing remembered for \"%1\" was refused and is forgotten")
                          .arg(service->name));
        }
    });
    m_clientManager.connection().setChallengeAnswerer(session.get());
    return session;
}

// A pairing and a password belong to the Apple TV they were made for: another Apple TV starts
// with none. Each new connection may open the PIN panel once.
void AppDelegate::onConnectionOpening()
{
    const QString device = m_clientManager.connection().service()->name;
    if (device != m_pairingDevice) {
        if (!m_pairingDevice.isNull()) {
            systemLog(QStringLiteral("Another Apple TV: what was proven to \"%1\" is forgotten")
                          .arg(m_pairingDevice));
        }
        m_pairingDevice = device;
        m_pairing = makePairingSession();
    }
    m_pairing->setIsPassOpened(false);
    if (!m_pairing->hasIdentity()) {
        useRememberedIdentity();
    }
    const ServiceRecord& service = *m_clientManager.connection().service();
    m_pairingPath = choosePairingPath(service.txt);
    if (m_pairingPath == PairingPath::HomeKitTransient &&
        m_noTransientPairing.contains(service.deviceKey())) {
        m_pairingPath = PairingPath::HomeKit;
    }
    systemLog(QStringLiteral("\"%1\" is reached by %2").arg(device, describePairingPath(m_pairingPath)));
    // What ran on the connection before is over, whatever it had still to say.
    endHomeKitConnection();
    if (m_pairingPath == PairingPath::Legacy) {
        m_playback.setCommands(nullptr);
    } else {
        m_playback.setCommands(&m_modernRequests);
    }
}

// Pairing uses our long-term identity; an Apple TV paired with it before, in this run or an
// earlier one, verifies the connection with it at once instead of asking for a PIN.
void AppDelegate::useRememberedIdentity()
{
    const auto identity = m_pairingMemory->identity();
    if (!identity) {
        return;
    }
    const auto& service = m_clientManager.connection().service();
    const auto remembered = m_pairingMemory->recall(service->deviceKey().toStdString());
    const bool paired = remembered && remembered->kind == RememberedPairing::Kind::Legacy;
    if (paired) {
        systemLog(QStringLiteral("\"%1\" was paired with before: the connection is verified without a PIN")
                      .arg(service->name));
    }
    m_pairing->useIdentity(*identity, paired);
}

void AppDelegate::rememberPinPairing()
{
    const auto& service = m_clientManager.connection().service();
    if (!m_pairing->hasIdentity() || !service) {
        return;
    }
    RememberedPairing pairing;
    pairing.kind = RememberedPairing::Kind::Legacy;
    if (m_pairingMemory->remember(service->deviceKey().toStdString(), pairing)) {
        systemLog(QStringLiteral("The pairing with \"%1\" is remembered").arg(service->name));
    }
}

bool AppDelegate::isPairingRemembered() const
{
    const auto& service = m_clientManager.connection().service();
    return service && m_pairingMemory->recall(service->deviceKey().toStdString()).has_value();
}

void AppDelegate::forgetThisAppleTv()
{
    const auto& service = m_clientManager.connection().service();
    if (!service) {
        return;
    }
    const ServiceRecord device = *service;
    m_pairingMemory->forget(device.deviceKey().toStdString());
    systemLog(QStringLiteral("The pairing with \"%1\" is forgotten").arg(device.name));
    // What this connection proved goes with it: the next request opens a new one, which the
    // Apple TV asks to pair.
    m_pairing->reset();
    endHomeKitConnection();
    m_clientManager.connection().open(device, Q_FUNC_INFO);
}

bool AppDelegate::isAuthorized() const
{
    return m_pairing->isAuthorized();
}

void AppDelegate::setIsAuthorized(bool authorized)
{
    m_pairing->setIsAuthorized(authorized);
}

QString AppDelegate::nounce() const
{
    return m_pairing->nounce();
}

quint64 AppDelegate::failTimeCount() const
{
    return m_pairing->failTimeCount();
}

bool AppDelegate::isPassOpened() const
{
    return m_pairing->isPassOpened();
}

void AppDelegate::setIsPassOpened(bool opened)
{
    m_pairing->setIsPassOpened(opened);
}

// What the Apple TV wants before it plays, as its answer to a stop or a play request says.
void AppDelegate::onAuthorizationAnswer(const Answer& answer)
{
    switch (answer.kind) {
    case Answer::Kind::Success:
        systemLog(QStringLiteral("The Apple TV asks for no authorization"));
        setIsAuthorized(true);
        StartPlayingMusic(currentlyPlayingSongID());
        return;
    case Answer::Kind::Forbidden: {
        addToLog(QStringLiteral("Forbidden"));
        if (m_pairingPath != PairingPath::Legacy) {
            // The session's connection was verified: the Apple TV has dropped this sender since.
            systemLog(QStringLiteral("The Apple TV refused a request on its verified connection"));
            m_clientManager.connection().abandonOpening(QStringLiteral("the Apple TV refused this sender"));
            showAlert(
                QStringLiteral("The Apple TV no longer lets Orvanta play. Choose the item again to pair "
                               "with it again."));
            return;
        }
        if (!m_pinStartAllowed) {
            systemLog(QStringLiteral(
                "The Apple TV asks for pairing again; no new PIN before the user chooses an item"));
            return;
        }
        m_pinStartAllowed = false;
        m_pairing->requestPin();
        const QPointer<PairingSession> pairing(m_pairing.get());
        m_scheduler.after(pinPanelDelay, this, [this, pairing] {
            if (pairing && pairing == m_pairing.get() && !isPassOpened()) {
                setIsPassOpened(true);
                m_urlPanel.purpose = URLPanel::Purpose::Pin;
                openPinEnter();
            }
        });
        return;
    }
    case Answer::Kind::Challenge:
        m_pairing->challenged(answer.nonce);
        if (m_pairing->hasPassWord()) {
            authorize(answer.nonce, QString());
        } else {
            m_urlPanel.purpose = URLPanel::Purpose::Password;
            openPinEnter();
        }
        return;
    case Answer::Kind::Unreachable:
        // The connection's failure is told on its own.
        return;
    default:
        systemLog(QStringLiteral("The stop request was answered %1").arg(answer.describe()));
        showAlert(
            QStringLiteral("The Apple TV did not take the request to play (%1). Choose the item again; if it "
                           "happens again, choose the Apple TV again from the device menu.")
                .arg(answer.describe()));
        return;
    }
}

void AppDelegate::onPairingRefused(const QString& message)
{
    showAlert(message);
    // A refused password may be typed again at once: the Apple TV's challenge is known.
    if (!m_pairing->nounce().isNull()) {
        m_urlPanel.purpose = URLPanel::Purpose::Password;
        openPinEnter();
    }
}

// The stop request authorized with the password given for this Apple TV; a password passed
// here replaces it.
void AppDelegate::authorize(const QString& nonce, const QString& password)
{
    if (!password.isEmpty()) {
        m_pairing->setPassWord(password);
    }
    if (!nonce.isNull() && nonce != m_pairing->nounce()) {
        m_pairing->challenged(nonce);
    }
    m_commandType = QStringLiteral("AuthCommand");
    m_pairing->authorize(m_clientManager.connection().hostPort());
}

void AppDelegate::openPinEnter()
{
    const auto hold = m_clientManager.holdConnection();
    m_prompter.runEntryPanel(m_urlPanel);
}

void AppDelegate::openUrl(const QString& text)
{
    if (m_homeKit && m_homeKit->awaitsPin()) {
        m_homeKit->providePin(text);
        addToLog(QStringLiteral("PIN : ********"));
        return;
    }
    if (!m_pairing->setPassWord(text)) {
        showAlert(QStringLiteral(
                      "That is longer than any PIN or password Orvanta keeps (%1 bytes). Type the PIN the "
                      "Apple TV shows, or its password.")
                      .arg(PairingSession::maxPassWordBytes));
        return;
    }
    const QString nonce = m_pairing->nounce();
    if (!nonce.isNull()) {
        authorize(nonce, QString());
    } else {
        PairPinStart();
    }
    // Neither a password nor a PIN is ever written down.
    addToLog(QStringLiteral("non:%1 and Pass : %2")
                 .arg(nonce.isNull() ? QStringLiteral("(null)") : nonce, QStringLiteral("********")));
}

void AppDelegate::PairPinStart()
{
    m_pairing->PairPinStart();
}

QString AppDelegate::randomStringWithLength(int n) const
{
    return PairingSession::randomStringWithLength(n, systemRandomSource());
}
