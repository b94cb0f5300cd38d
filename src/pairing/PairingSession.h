#pragma once

#include "airplay/ChallengeAnswerer.h"
#include "airplay/Request.h"
#include "crypto/ed25519.h"
#include "crypto/x25519.h"
#include "pairing/SecretBytes.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class PairingIdentity;
class RandomSource;
struct SRPUser;

// How this sender proves itself to one Apple TV, and everything secret that takes: the PIN or
// password typed for it, the Digest nonce, the SRP record and the two key pairs of PIN
// pairing. It sends its own requests and receives their answers directly.
//
// PIN pairing: pair-setup (SRP-6a over three requests, then a fresh Ed25519 identity key sent
// under AES-GCM) and pair-verify (an X25519 exchange and the identity key's signature sent under
// AES-CTR); each step is started by the answer to the one before. A password: the stop request
// authorized by HTTP Digest.
//
// Every secret lives inside this object and is wiped when the pairing ends (either way), when
// a new one replaces it, and when the session is destroyed. A session belongs to one Apple TV:
// another Apple TV gets a new session.
class PairingSession : public QObject, public ChallengeAnswerer
{
    Q_OBJECT

public:
    using Sender = std::function<void(Request)>;
    // The activity log.
    using Log = std::function<void(const QString&)>;
    // The 32 bytes that seed the Ed25519 identity key; by default the UTF-8 bytes of
    // randomStringWithLength(32).
    using SeedSource = std::function<QByteArray()>;

    // The longest PIN or password kept, in UTF-8 bytes.
    static constexpr std::size_t maxPassWordBytes = 256;

    PairingSession(Sender send, Log activityLog, RandomSource& random, QByteArray userName = {},
                   SeedSource seedSource = {}, QObject* parent = nullptr);
    ~PairingSession() override;

    // What the user typed: a password once a challenge has given a nonce, else a PIN. False
    // when it is too long to be kept.
    bool setPassWord(const QString& text);
    bool hasPassWord() const { return !m_passWord.isEmpty(); }

    // Our long-term identity: pair-setup registers its key under its identifier (in place of a
    // key drawn for each pairing). `paired`: the Apple TV was paired with it in an earlier run,
    // so that a new connection pair-verifies with it at once.
    void useIdentity(const PairingIdentity& identity, bool paired);

    // The Apple TV asks for pairing: the request that makes it show a PIN.
    void requestPin();
    // Pair-setup with the PIN given by setPassWord (its first four bytes are the SRP password).
    void PairPinStart();
    void confirmPin();
    void doPairSetupPin2WithServerPublicKey(const QByteArray& pk, const QByteArray& salt);
    void doPairSetupPin3WithServerProof(const QByteArray& proof);
    void doPairVerify1();
    void doPairVerify2WithData(const QByteArray& data);

    // A new connection to an Apple TV paired by PIN: pair-verify again with the identity held,
    // as part of the connection's opening, then `done`. Nothing to do (done at once) when no
    // PIN pairing has been made. A verification the Apple TV refuses drops the identity and
    // says so (verificationRefused, then refused).
    void reverify(std::function<void()> done);

    // The Apple TV asks for a password (a Digest challenge with this nonce).
    void challenged(const QString& nonce);
    // Sends the stop request authorized with the nonce and the password given; `hostPort` is
    // the value of its Host header.
    void authorize(const QString& hostPort);

    // Drops every secret and what the Apple TV has accepted: the next request starts over.
    void reset();

    bool isAuthorized() const { return m_isAuthorized; }
    // An Apple TV that asks for no proof has accepted this sender as it is.
    void setIsAuthorized(bool authorized) { m_isAuthorized = authorized; }
    const QString& nounce() const { return m_nounce; }
    quint64 failTimeCount() const { return m_failTimeCount; }
    // Whether the entry panel has been opened for a PIN on this connection.
    bool isPassOpened() const { return m_isPassOpened; }
    void setIsPassOpened(bool opened) { m_isPassOpened = opened; }
    bool hasIdentity() const { return !m_privateKey1.isEmpty(); }

    // A password challenge met on a connection that the given password opened before.
    std::optional<QByteArray> authorization(const QByteArray& method, const QByteArray& uri,
                                            const QString& nonce) override;
    void authorizationRefused() override;
    SRPUser* user() const { return m_user.get(); }
    QByteArrayView publicKey1Data() const { return m_publicKey1.view(); }
    QByteArrayView privateKey1Data() const { return m_privateKey1.view(); }
    QByteArrayView publicKey2Data() const { return m_publicKey2.view(); }
    QByteArrayView privateKey2Data() const { return m_privateKey2.view(); }

    // n characters drawn independently and uniformly from "abcdef0123456789".
    static QString randomStringWithLength(int n, RandomSource& random);

signals:
    // The Apple TV has accepted this sender.
    void authorized();
    // Pairing or the password did not get through; the text says why and what to do. Every
    // secret of the attempt is gone.
    void refused(const QString& message);
    // The Apple TV refused the pair-verify of a new connection: it no longer knows our key.
    void verificationRefused();

private:
    struct SrpDeleter
    {
        void operator()(SRPUser* user) const;
    };

    void post(const QString& resource, const QByteArray& body, const QByteArray& contentType,
              AnswerHandler then);
    void send(const QString& purpose, const QByteArray& bytes, AnswerHandler then);
    void endReverification();
    void onSetupAnswer(const Answer& answer, int step);
    void onVerifyAnswer(const Answer& answer);
    void onVerified(const Answer& answer);
    void onAuthorizeAnswer(const Answer& answer);
    void abandon(const QString& logLine);
    void fail(const QString& message, const QString& logLine);
    void failPairing(const Answer& answer);
    void dropPairingSecrets();

    Sender m_send;
    Log m_log;
    RandomSource& m_random;
    QByteArray m_userName;
    SeedSource m_seedSource;

    SecretBytes<maxPassWordBytes> m_passWord;
    QString m_nounce;
    quint64 m_failTimeCount = 0;
    bool m_isAuthorized = false;
    bool m_isPassOpened = false;
    std::unique_ptr<SRPUser, SrpDeleter> m_user;
    SecretBytes<kEd25519PrivateKeySize> m_privateKey1;
    SecretBytes<kEd25519PublicKeySize> m_publicKey1;
    SecretBytes<kX25519Size> m_privateKey2;
    SecretBytes<kX25519Size> m_publicKey2;
    // The seed of our long-term identity, when one is used.
    SecretBytes<kEd25519SeedSize> m_identitySeed;
    // Which attempt an answer belongs to: answers of an attempt that has ended are dropped.
    quint64 m_attempt = 0;
    // A pair-verify that is part of a connection's opening, and what to do when it ends.
    std::function<void()> m_reverified;
    // The authorized stop awaits its answer.
    bool m_authorizing = false;
};
