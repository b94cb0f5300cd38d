#pragma once

#include "pairing/HomeKitPairing.h"
#include "pairing/SecretBytes.h"

#include <QObject>
#include <QString>

#include <memory>
#include <string>

class ControlConnection;
class HomeKitPairSetup;
class HomeKitPairVerify;
class PairingMemory;
struct Answer;

// Proves Orvanta to an Apple TV in the HomeKit style on a new control connection, and encrypts
// the connection: pair-verify with the pairing remembered for the Apple TV; without one (or
// when the Apple TV no longer knows it: then it is forgotten, and the user told), pair-setup
// with the PIN the Apple TV shows, remembered, then pair-verify; or, where the Apple TV offers
// it, transient pair-setup without a PIN (falling back to the PIN when it is refused).
//
// Each message goes out as part of the connection's opening; each answer is checked by the
// pairing steps, and the connection's deadline bounds the wait for it. A wrong PIN is told
// (notice) and asked again with a new pair-setup; any other failure ends the flow (failed).
// The secret of the session lives here, wiped when the flow goes.
class HomeKitPairingFlow : public QObject
{
    Q_OBJECT

public:
    // `pinAllowed`: whether the user has asked for something that may show a PIN (else a
    // pairing that would need one ends the flow quietly, to be made when the user asks).
    HomeKitPairingFlow(ControlConnection& connection, PairingMemory& memory, std::string deviceKey,
                       QString deviceName, bool transient, bool pinAllowed, QObject* parent = nullptr);
    ~HomeKitPairingFlow() override;

    void start();

    // Whether the flow waits for the PIN the Apple TV shows.
    bool awaitsPin() const;
    // The PIN typed by the user; a PIN that cannot be one is told and asked again.
    void providePin(const QString& pin);
    // The user closed the PIN panel without a PIN: the flow ends.
    void cancel();

    // After verified(): the secret the session keys are made from.
    QByteArrayView secret() const { return m_secret.view(); }

signals:
    // The PIN the Apple TV shows is wanted (providePin or cancel).
    void pinNeeded();
    // The Apple TV does not take transient pairing: pair with a PIN from now on.
    void transientRefused();
    // Something the user is to hear of; the flow goes on.
    void notice(const QString& message);
    // The connection is encrypted; secret() holds the session's secret.
    void verified();
    // The flow has ended without a verified connection; the message says why and what to do
    // (empty when the user cancelled).
    void failed(const QString& message);

private:
    enum class Stage
    {
        Idle,
        Setup,
        Verify,
        Done,
    };

    void startSetup(bool transient);
    void startVerify(const AccessoryPairing& accessory, bool remembered);
    void send(const std::vector<uint8_t>& body);
    void onAnswer(const Answer& answer, quint64 attempt);
    void onSetupStep(const PairingStep& step);
    void onVerifyStep(const PairingStep& step);
    void onSetupFailed(const PairingFailure& failure);
    void onVerifyFailed(const PairingFailure& failure);
    void finish(QByteArrayView secret);
    void fail(const QString& message);

    ControlConnection& m_connection;
    PairingMemory& m_memory;
    std::string m_deviceKey;
    QString m_deviceName;
    bool m_offerTransient;
    bool m_pinAllowed;
    Stage m_stage = Stage::Idle;
    bool m_transient = false;
    bool m_awaitingPin = false;
    // Whether the pair-verify under way uses a pairing remembered from before.
    bool m_verifyingRemembered = false;
    // Which message the answers belong to: an answer to an earlier one is void.
    quint64 m_attempt = 0;
    std::unique_ptr<HomeKitPairSetup> m_setup;
    std::unique_ptr<HomeKitPairVerify> m_verify;
    SecretBytes<64> m_secret;
};
