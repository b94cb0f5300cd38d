#include "app/HomeKitPairingFlow.h"

#include "airplay/ControlConnection.h"
#include "airplay/ModernRequests.h"
#include "diagnostics/SystemLog.h"
#include "pairing/HomeKitPairSetup.h"
#include "pairing/HomeKitPairVerify.h"
#include "pairing/PairingMemory.h"

#include <openssl/crypto.h>

#include <QPointer>

namespace {

// The Apple TV shows a PIN of four digits.
constexpr qsizetype minPinBytes = 4;
constexpr qsizetype maxPinBytes = 64;

} // namespace

HomeKitPairingFlow::HomeKitPairingFlow(ControlConnection& connection, PairingMemory& memory,
                                       std::string deviceKey, QString deviceName, bool transient,
                                       bool pinAllowed, QObject* parent)
    : QObject(parent), m_connection(connection), m_memory(memory), m_deviceKey(std::move(deviceKey)),
      m_deviceName(std::move(deviceName)), m_offerTransient(transient), m_pinAllowed(pinAllowed)
{
}

HomeKitPairingFlow::~HomeKitPairingFlow() = default;

void HomeKitPairingFlow::start()
{
    if (m_offerTransient) {
        startSetup(true);
        return;
    }
    const auto remembered = m_memory.recall(m_deviceKey);
    if (remembered && remembered->kind == RememberedPairing::Kind::HomeKit) {
        startVerify(remembered->accessory, true);
        return;
    }
    startSetup(false);
}

void HomeKitPairingFlow::startSetup(bool transient)
{
    m_stage = Stage::Setup;
    m_transient = transient;
    m_verify.reset();
    if (transient) {
        systemLog(QStringLiteral("Pairing with \"%1\": transient pair-setup").arg(m_deviceName));
        m_setup.reset(new HomeKitPairSetup(HomeKitPairSetup::transient()));
    } else {
        const auto identity = m_memory.identity();
        if (!identity) {
            fail(QStringLiteral(
                "Orvanta has no identity to pair with (see the log for why). Quit Orvanta, check "
                "that your home folder is writable, and start it again."));
            return;
        }
        systemLog(QStringLiteral("Pairing with \"%1\": pair-setup with the PIN it shows").arg(m_deviceName));
        m_setup = std::make_unique<HomeKitPairSetup>(*identity);
    }
    onSetupStep(m_setup->start());
}

void HomeKitPairingFlow::startVerify(const AccessoryPairing& accessory, bool remembered)
{
    const auto identity = m_memory.identity();
    if (!identity) {
        fail(QStringLiteral("Orvanta has no identity to pair with (see the log for why). Quit Orvanta, check "
                            "that your home folder is writable, and start it again."));
        return;
    }
    systemLog(
        QStringLiteral("Pairing with \"%1\": pair-verify with %2 pairing")
            .arg(m_deviceName, remembered ? QStringLiteral("its remembered") : QStringLiteral("the new")));
    m_stage = Stage::Verify;
    m_verifyingRemembered = remembered;
    m_setup.reset();
    m_verify = std::make_unique<HomeKitPairVerify>(*identity, accessory);
    onVerifyStep(m_verify->start());
}

void HomeKitPairingFlow::send(const std::vector<uint8_t>& body)
{
    const quint64 attempt = ++m_attempt;
    const bool setup = m_stage == Stage::Setup;
    const QPointer<HomeKitPairingFlow> self(this);
    Request request;
    request.purpose = setup ? QStringLiteral("pair-setup") : QStringLiteral("pair-verify");
    request.bytes = setup ? ModernRequests::pairSetup(body, m_transient) : ModernRequests::pairVerify(body);
    request.partOfOpening = true;
    request.answered = [self, attempt](const Answer& answer) {
        if (self) {
            self->onAnswer(answer, attempt);
        }
    };
    m_connection.send(std::move(request));
}

void HomeKitPairingFlow::onAnswer(const Answer& answer, quint64 attempt)
{
    if (attempt != m_attempt || m_stage == Stage::Done || m_stage == Stage::Idle) {
        return;
    }
    if (answer.kind == Answer::Kind::Closed || answer.kind == Answer::Kind::Unreachable) {
        // Told after the event under way: when the connection closed because another replaces
        // it, this flow has gone with it by then, without a word.
        const bool unreachable = answer.kind == Answer::Kind::Unreachable;
        QMetaObject::invokeMethod(
            this,
            [this, unreachable] {
                fail(unreachable ? QString()
                                 : QStringLiteral(
                                       "The connection to the Apple TV \u201c%1\u201d closed while Orvanta "
                                       "was pairing with it. Choose the item again.")
                                       .arg(m_deviceName));
            },
            Qt::QueuedConnection);
        m_stage = Stage::Done;
        return;
    }
    if (!answer.isSuccess()) {
        systemLog(QStringLiteral("Pairing with \"%1\": the Apple TV answered %2")
                      .arg(m_deviceName, answer.describe()));
        fail(QStringLiteral(
                 "Orvanta could not pair with the Apple TV \u201c%1\u201d: it answered %2. Check that "
                 "it allows AirPlay from anyone on the same network, then choose the item again.")
                 .arg(m_deviceName, answer.describe()));
        return;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(answer.body.constData());
    const std::span<const uint8_t> body(bytes, static_cast<size_t>(answer.body.size()));
    if (m_stage == Stage::Setup) {
        onSetupStep(m_setup->receive(body));
    } else {
        onVerifyStep(m_verify->receive(body));
    }
}

void HomeKitPairingFlow::onSetupStep(const PairingStep& step)
{
    switch (step.kind) {
    case PairingStep::Kind::Send:
        send(step.body);
        return;
    case PairingStep::Kind::NeedPin:
        m_awaitingPin = true;
        emit pinNeeded();
        return;
    case PairingStep::Kind::Done:
        if (m_transient) {
            finish({reinterpret_cast<const char*>(m_setup->sessionSecret().data()),
                    static_cast<qsizetype>(m_setup->sessionSecret().size())});
            return;
        }
        if (!m_setup->accessory()) {
            fail(QStringLiteral(
                     "Orvanta could not pair with the Apple TV \u201c%1\u201d. Choose the item again.")
                     .arg(m_deviceName));
            return;
        }
        {
            const AccessoryPairing accessory = *m_setup->accessory();
            systemLog(QStringLiteral("Paired with \"%1\" (its pairing identifier has %2 bytes)")
                          .arg(m_deviceName)
                          .arg(accessory.identifier.size()));
            m_memory.remember(m_deviceKey, {RememberedPairing::Kind::HomeKit, accessory});
            startVerify(accessory, false);
        }
        return;
    case PairingStep::Kind::Failed:
        onSetupFailed(step.failure);
        return;
    }
}

void HomeKitPairingFlow::onVerifyStep(const PairingStep& step)
{
    switch (step.kind) {
    case PairingStep::Kind::Send:
        send(step.body);
        return;
    case PairingStep::Kind::Done:
        finish({reinterpret_cast<const char*>(m_verify->sharedSecret().data()),
                static_cast<qsizetype>(m_verify->sharedSecret().size())});
        return;
    case PairingStep::Kind::NeedPin:
    case PairingStep::Kind::Failed:
        onVerifyFailed(step.failure);
        return;
    }
}

void HomeKitPairingFlow::onSetupFailed(const PairingFailure& failure)
{
    systemLog(QStringLiteral("Pair-setup with \"%1\" failed: %2")
                  .arg(m_deviceName, QString::fromStdString(failure.describe())));
    const bool refused = failure.error == PairingError::DeviceRefused;
    if (m_transient && (refused || failure.error == PairingError::WrongProof)) {
        systemLog(QStringLiteral("\"%1\" does not take transient pairing; it pairs with its PIN")
                      .arg(m_deviceName));
        emit transientRefused();
        if (m_pinAllowed) {
            startSetup(false);
        } else {
            fail(QString());
        }
        return;
    }
    const bool wrongPin = failure.error == PairingError::WrongProof ||
                          (refused && failure.deviceCode == tlv8::ErrorAuthentication);
    if (wrongPin) {
        emit notice(
            QStringLiteral("The PIN was not the one the Apple TV \u201c%1\u201d showed. It now shows a new "
                           "PIN: type that one.")
                .arg(m_deviceName));
        startSetup(false);
        return;
    }
    QString message;
    if (refused && (failure.deviceCode == tlv8::ErrorBackoff || failure.deviceCode == tlv8::ErrorMaxTries)) {
        message =
            QStringLiteral(
                "The Apple TV \u201c%1\u201d refuses to pair for now after too many tries%2. Wait, "
                "then choose the item again.")
                .arg(m_deviceName, failure.retryDelaySeconds
                                       ? QStringLiteral(" (for %1 seconds)").arg(*failure.retryDelaySeconds)
                                       : QString());
    } else if (refused && failure.deviceCode == tlv8::ErrorMaxPeers) {
        message =
            QStringLiteral("The Apple TV \u201c%1\u201d has no room for another paired device. Remove one in "
                           "its settings, then choose the item again.")
                .arg(m_deviceName);
    } else if (refused && failure.deviceCode == tlv8::ErrorBusy) {
        message =
            QStringLiteral("The Apple TV \u201c%1\u201d is pairing with another device. Wait until it has "
                           "finished, then choose the item again.")
                .arg(m_deviceName);
    } else {
        message = QStringLiteral(
                      "Orvanta could not pair with the Apple TV \u201c%1\u201d: %2. Choose the item again "
                      "to try once more.")
                      .arg(m_deviceName, QString::fromStdString(failure.describe()));
    }
    fail(message);
}

void HomeKitPairingFlow::onVerifyFailed(const PairingFailure& failure)
{
    systemLog(QStringLiteral("Pair-verify with \"%1\" failed: %2")
                  .arg(m_deviceName, QString::fromStdString(failure.describe())));
    if (m_verifyingRemembered) {
        m_memory.forget(m_deviceKey);
        emit notice(QStringLiteral(
                        "The Apple TV \u201c%1\u201d no longer knows this computer (%2); Orvanta forgot its "
                        "pairing. %3")
                        .arg(m_deviceName, QString::fromStdString(failure.describe()),
                             m_pinAllowed ? QStringLiteral("Pair again with the PIN it shows.")
                                          : QStringLiteral("Choose an item to pair with it again.")));
        if (m_pinAllowed) {
            startSetup(false);
        } else {
            fail(QString());
        }
        return;
    }
    fail(QStringLiteral(
             "Orvanta could not verify the Apple TV \u201c%1\u201d: %2. Choose the item again to try "
             "once more.")
             .arg(m_deviceName, QString::fromStdString(failure.describe())));
}

bool HomeKitPairingFlow::awaitsPin() const
{
    return m_awaitingPin && m_stage == Stage::Setup;
}

void HomeKitPairingFlow::providePin(const QString& pin)
{
    if (!awaitsPin()) {
        return;
    }
    QByteArray bytes = pin.trimmed().toUtf8();
    if (bytes.size() < minPinBytes || bytes.size() > maxPinBytes) {
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
        emit notice(
            QStringLiteral("A PIN has %1 to %2 characters: type the PIN the Apple TV \u201c%3\u201d shows.")
                .arg(minPinBytes)
                .arg(maxPinBytes)
                .arg(m_deviceName));
        emit pinNeeded();
        return;
    }
    m_awaitingPin = false;
    const PairingStep step =
        m_setup->providePin(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    onSetupStep(step);
}

void HomeKitPairingFlow::cancel()
{
    if (awaitsPin()) {
        systemLog(QStringLiteral("Pairing with \"%1\": no PIN was given").arg(m_deviceName));
        fail(QString());
    }
}

void HomeKitPairingFlow::finish(QByteArrayView secret)
{
    m_stage = Stage::Done;
    const bool kept = m_secret.assign(secret);
    m_setup.reset();
    m_verify.reset();
    if (!kept || !m_connection.startEncryption(m_secret.view())) {
        m_secret.clear();
        fail(QStringLiteral(
                 "Orvanta could not encrypt the connection to the Apple TV \u201c%1\u201d. Choose the "
                 "item again.")
                 .arg(m_deviceName));
        return;
    }
    systemLog(QStringLiteral("The connection to \"%1\" is verified and encrypted").arg(m_deviceName));
    emit verified();
}

void HomeKitPairingFlow::fail(const QString& message)
{
    m_stage = Stage::Done;
    m_awaitingPin = false;
    ++m_attempt;
    m_setup.reset();
    m_verify.reset();
    m_secret.clear();
    emit failed(message);
}
