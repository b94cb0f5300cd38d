#include "pairing/PairingSession.h"

#include "airplay/ContentHelper.h"
#include "airplay/Digest.h"
#include "airplay/PropertyList.h"
#include "crypto/RandomSource.h"
#include "crypto/aes.h"
#include "crypto/sha512.h"
#include "crypto/srp_client.h"
#include "diagnostics/RequestDump.h"
#include "diagnostics/SystemLog.h"
#include "pairing/PairingIdentity.h"

#include <QPointer>

#include <plist/plist.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <variant>

namespace {

constexpr int pinLength = 4;
constexpr qsizetype verifyPublicSize = 32;
constexpr qsizetype signatureSize = 64;
// The Apple TV's pair-verify answer: its X25519 public value and its encrypted signature.
constexpr qsizetype verifyAnswerSize = verifyPublicSize + signatureSize;

const QByteArray propertyListType = QByteArrayLiteral("application/x-apple-binary-plist");
const QByteArray octetStreamType = QByteArrayLiteral("application/octet-stream");

// The pairing answers are small dictionaries of a few data values.
const PropertyList::Limits answerLimits{4096, 16, 2};

const QString wrongPin =
    QStringLiteral("The Apple TV did not accept the PIN. Try again: choose the item, then type "
                   "the new PIN that the Apple TV shows.");

// Wipes a byte array that held a secret; the array must not share its data.
struct Wiped
{
    QByteArray& bytes;
    ~Wiped() { OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size())); }
};

struct PropertyListEntry
{
    const char* key;
    std::variant<QByteArray, QString> value; // data, or text
};

QByteArray binaryPropertyList(std::initializer_list<PropertyListEntry> entries)
{
    plist_t dict = plist_new_dict();
    for (const PropertyListEntry& entry : entries) {
        if (const auto* data = std::get_if<QByteArray>(&entry.value)) {
            plist_dict_set_item(dict, entry.key,
                                plist_new_data(data->constData(), static_cast<uint64_t>(data->size())));
        } else {
            plist_dict_set_item(dict, entry.key,
                                plist_new_string(std::get<QString>(entry.value).toUtf8().constData()));
        }
    }
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &bytes, &length);
    QByteArray result(bytes, static_cast<qsizetype>(length));
    plist_to_bin_free(bytes);
    plist_free(dict);
    return result;
}

// The first 16 bytes of SHA-512(label || secret): the AES keys and vectors of the pairing.
bool derive(const char* label, const uint8_t* secret, size_t secretLength, uint8_t out[16])
{
    Sha512State state;
    std::array<uint8_t, kSha512DigestSize> digest{};
    sha512_start(&state);
    if (sha512_add(&state, reinterpret_cast<const uint8_t*>(label), strlen(label)) != 0 ||
        sha512_add(&state, secret, secretLength) != 0) {
        return false;
    }
    sha512_finish(&state, digest.data());
    memcpy(out, digest.data(), 16);
    OPENSSL_cleanse(digest.data(), digest.size());
    return true;
}

const uint8_t* bytes(const QByteArray& array)
{
    return reinterpret_cast<const uint8_t*>(array.constData());
}

QByteArray copy(QByteArrayView view)
{
    return view.toByteArray();
}

} // namespace

void PairingSession::SrpDeleter::operator()(SRPUser* user) const
{
    srp_client_destroy(user);
}

PairingSession::PairingSession(Sender send, Log activityLog, RandomSource& random, QByteArray userName,
                               SeedSource seedSource, QObject* parent)
    : QObject(parent), m_send(std::move(send)), m_log(std::move(activityLog)), m_random(random),
      m_userName(userName.isEmpty() ? ContentHelper::deviceIdentifier : std::move(userName)),
      m_seedSource(std::move(seedSource))
{
}

PairingSession::~PairingSession()
{
    dropPairingSecrets();
    m_passWord.clear();
}

void PairingSession::useIdentity(const PairingIdentity& identity, bool paired)
{
    m_userName = QByteArray::fromStdString(identity.identifier());
    m_identitySeed.assign(QByteArrayView(identity.seed().data(), identity.seed().size()));
    if (paired) {
        m_publicKey1.resize(kEd25519PublicKeySize);
        m_privateKey1.resize(kEd25519PrivateKeySize);
        ed25519_make_keypair(m_publicKey1.data(), m_privateKey1.data(), m_identitySeed.data());
    }
}

QString PairingSession::randomStringWithLength(int n, RandomSource& random)
{
    static const char alphabet[] = "abcdef0123456789";
    QString text;
    text.reserve(std::max(n, 0));
    for (int i = 0; i < n; ++i) {
        uint8_t draw = 0;
        if (!random.fill(&draw, 1)) {
            return {};
        }
        // 256 is a multiple of 16: the low four bits are uniform.
        text.append(QLatin1Char(alphabet[draw & 0x0f]));
    }
    return text;
}

bool PairingSession::setPassWord(const QString& text)
{
    QByteArray utf8 = text.toUtf8();
    const Wiped wipe{utf8};
    return m_passWord.assign(utf8);
}

void PairingSession::reset()
{
    ++m_attempt;
    dropPairingSecrets();
    m_passWord.clear();
    m_nounce.clear();
    m_isAuthorized = false;
    m_isPassOpened = false;
}

void PairingSession::dropPairingSecrets()
{
    m_user.reset();
    m_privateKey1.clear();
    m_publicKey1.clear();
    m_privateKey2.clear();
    m_publicKey2.clear();
}

void PairingSession::abandon(const QString& logLine)
{
    systemLog(logLine);
    ++m_attempt;
    dropPairingSecrets();
    m_passWord.clear();
    m_isAuthorized = false;
    m_isPassOpened = false;
    m_authorizing = false;
    endReverification();
}

void PairingSession::endReverification()
{
    if (m_reverified) {
        std::exchange(m_reverified, {})();
    }
}

void PairingSession::reverify(std::function<void()> done)
{
    m_isAuthorized = false;
    if (m_privateKey1.isEmpty()) {
        done();
        return;
    }
    systemLog(QStringLiteral("A new connection: pair-verify again with the identity paired before"));
    ++m_attempt;
    m_reverified = std::move(done);
    doPairVerify1();
}

void PairingSession::fail(const QString& message, const QString& logLine)
{
    const bool reverifying = static_cast<bool>(m_reverified);
    abandon(logLine);
    emit refused(reverifying
                     ? QStringLiteral("The Apple TV no longer accepts this computer's pairing, so Orvanta "
                                      "has forgotten it. Type the new PIN that the Apple TV shows; if none "
                                      "is asked for, choose the item again.")
                     : message);
}

void PairingSession::failPairing(const Answer& answer)
{
    if (answer.kind == Answer::Kind::Unreachable) {
        // The connection's failure is told on its own.
        abandon(QStringLiteral("Pairing ended: the Apple TV cannot be reached"));
        return;
    }
    if (m_reverified && answer.status != 0) {
        systemLog(QStringLiteral("The Apple TV refused the pair-verify of a new connection (%1)")
                      .arg(answer.describe()));
        emit verificationRefused();
    }
    if (answer.status == 470) {
        fail(wrongPin, QStringLiteral("Pairing: the Apple TV refused the PIN (%1)").arg(answer.describe()));
        return;
    }
    fail(QStringLiteral(
             "The Apple TV did not complete pairing (%1). Try again: choose the item, then type the new "
             "PIN that the Apple TV shows.")
             .arg(answer.describe()),
         QStringLiteral("Pairing: the Apple TV answered %1").arg(answer.describe()));
}

void PairingSession::post(const QString& resource, const QByteArray& body, const QByteArray& contentType,
                          AnswerHandler then)
{
    HeaderFields headers;
    if (!contentType.isEmpty()) {
        headers.append({QByteArrayLiteral("Content-Type"), contentType});
    }
    headers.append({QByteArrayLiteral("Content-Length"), QByteArray::number(body.size())});
    const HttpRequestMessage message =
        ContentHelper::structuredRequest(QByteArrayLiteral("POST"), resource.toUtf8(), headers, body);
    printHTTPMessage(QStringLiteral("POST"), resource, message.headers());
    send(resource, message.serialise(), std::move(then));
}

void PairingSession::send(const QString& purpose, const QByteArray& bytes, AnswerHandler then)
{
    const QPointer<PairingSession> self(this);
    const quint64 attempt = m_attempt;
    Request request{purpose, bytes, [self, attempt, then = std::move(then)](const Answer& answer) {
                        if (self && self->m_attempt == attempt) {
                            then(answer);
                        }
                    }};
    request.partOfOpening = static_cast<bool>(m_reverified);
    m_send(std::move(request));
}

void PairingSession::requestPin()
{
    m_send({QStringLiteral("the PIN start request"), ContentHelper::contentForPinStart(),
            [](const Answer& answer) {
                if (!answer.isSuccess()) {
                    systemLog(QStringLiteral("The PIN start request was answered %1").arg(answer.describe()));
                }
            }});
}

void PairingSession::PairPinStart()
{
    m_log(QStringLiteral("pair pin start"));
    ++m_attempt;
    dropPairingSecrets();
    if (m_passWord.size() < static_cast<std::size_t>(pinLength)) {
        fail(QStringLiteral("The PIN has four digits. Type the four digits that your Apple TV shows."),
             QStringLiteral("A PIN of %1 byte(s) cannot be right; pairing not started")
                 .arg(m_passWord.size()));
        return;
    }
    m_user.reset(srp_client_create(SRPHashSHA1, SRPGroup2048, m_userName.constData(), m_passWord.data(),
                                   pinLength, nullptr, nullptr));
    m_passWord.clear();
    confirmPin();
}

void PairingSession::confirmPin()
{
    m_log(QStringLiteral("confirm Pin"));
    const QByteArray body =
        binaryPropertyList({{"method", QStringLiteral("pin")}, {"user", QString::fromUtf8(m_userName)}});
    post(QStringLiteral("/pair-setup-pin"), body, {},
         [this](const Answer& answer) { onSetupAnswer(answer, 1); });
}

void PairingSession::onSetupAnswer(const Answer& answer, int step)
{
    if (!answer.isSuccess()) {
        failPairing(answer);
        return;
    }
    QString why;
    const auto dictionary = answer.contentType == propertyListType
                                ? PropertyList::readDictionary(answer.body, answerLimits, &why)
                                : std::nullopt;
    if (!dictionary) {
        fail(
            QStringLiteral("The Apple TV's answer to pairing could not be read. Try again: choose the item."),
            QStringLiteral("Pair-setup answer %1 refused: %2 (Content-Type \"%3\", %4 bytes)")
                .arg(step)
                .arg(why.isEmpty() ? QStringLiteral("no property list") : why,
                     QString::fromLatin1(answer.contentType.left(64)))
                .arg(answer.body.size()));
        return;
    }
    systemLog(QStringLiteral("Pair-setup answer %1: %2").arg(step).arg(PropertyList::describe(*dictionary)));
    const auto value = [&](const char* key) { return PropertyList::data(*dictionary, QLatin1String(key)); };
    if (step == 1 && value("pk") && value("salt")) {
        systemLog(QStringLiteral("pk and salt received!"));
        doPairSetupPin2WithServerPublicKey(*value("pk"), *value("salt"));
    } else if (step == 2 && value("proof")) {
        systemLog(QStringLiteral("proof received!"));
        doPairSetupPin3WithServerProof(*value("proof"));
    } else if (step == 3 && value("epk") && value("authTag")) {
        systemLog(QStringLiteral("epk and authTag received!"));
        doPairVerify1();
    } else {
        fail(
            QStringLiteral("The Apple TV's answer to pairing could not be read. Try again: choose the item."),
            QStringLiteral("Pair-setup answer %1 lacks what the step needs: %2")
                .arg(step)
                .arg(PropertyList::describe(*dictionary)));
    }
}

void PairingSession::doPairSetupPin2WithServerPublicKey(const QByteArray& pk, const QByteArray& salt)
{
    SRPUser* user = m_user.get();
    if (!user) {
        systemLog(QStringLiteral("A pair-setup answer came while no pairing was under way; ignored"));
        return;
    }
    m_log(QStringLiteral("doPairSetupPin2WithServerPublicKey"));

    const char* userName = nullptr;
    const uint8_t* bytesA = nullptr;
    int lengthA = 0;
    srp_client_begin(user, &userName, &bytesA, &lengthA, &m_random);
    if (lengthA == 0) {
        fail(QStringLiteral("Pairing could not start: no random numbers could be had. Try again."),
             QStringLiteral("Pairing: the client value could not be made"));
        return;
    }
    const uint8_t* bytesM = nullptr;
    int lengthM = 0;
    srp_client_respond(user, bytes(salt), static_cast<int>(salt.size()), bytes(pk),
                       static_cast<int>(pk.size()), &bytesM, &lengthM);

    const QByteArray body = binaryPropertyList(
        {{"pk", QByteArray(reinterpret_cast<const char*>(bytesA), lengthA)},
         {"proof", bytesM ? QByteArray(reinterpret_cast<const char*>(bytesM), lengthM) : QByteArray()}});
    post(QStringLiteral("/pair-setup-pin"), body, propertyListType,
         [this](const Answer& answer) { onSetupAnswer(answer, 2); });
}

void PairingSession::doPairSetupPin3WithServerProof(const QByteArray& proof)
{
    SRPUser* user = m_user.get();
    if (!user) {
        systemLog(QStringLiteral("A pair-setup answer came while no pairing was under way; ignored"));
        return;
    }
    m_log(QStringLiteral("doPairSetupPin3WithServerProof"));
    srp_client_check_server(user, bytes(proof), static_cast<int>(proof.size()));
    if (!srp_client_is_authenticated(user)) {
        fail(wrongPin, QStringLiteral("Server authentication failed"));
        return;
    }
    systemLog(QStringLiteral("Stage 1 complete - you did it!!"));

    int keyLength = 0;
    const uint8_t* sharedKey = srp_client_shared_key(user, &keyLength);
    std::array<uint8_t, kAes128KeySize> aesKey{};
    std::array<uint8_t, kAesBlockSize> aesIv{};
    const bool derived =
        derive("Pair-Setup-AES-Key", sharedKey, static_cast<size_t>(keyLength), aesKey.data()) &&
        derive("Pair-Setup-AES-IV", sharedKey, static_cast<size_t>(keyLength), aesIv.data());
    aesIv[15] = static_cast<uint8_t>(aesIv[15] + 1);

    SecretBytes<kEd25519SeedSize> seed;
    if (!m_identitySeed.isEmpty()) {
        seed.assign(m_identitySeed.view());
    } else {
        QByteArray drawn = m_seedSource ? m_seedSource() : randomStringWithLength(32, m_random).toUtf8();
        const Wiped wipeDrawn{drawn};
        seed.assign(drawn);
    }
    if (!derived || seed.size() != kEd25519SeedSize) {
        OPENSSL_cleanse(aesKey.data(), aesKey.size());
        fail(QStringLiteral("Pairing could not finish on this computer. Try again."),
             QStringLiteral("Pairing: no key could be derived or no seed drawn for the identity key"));
        return;
    }
    m_publicKey1.resize(kEd25519PublicKeySize);
    m_privateKey1.resize(kEd25519PrivateKeySize);
    ed25519_make_keypair(m_publicKey1.data(), m_privateKey1.data(), seed.data());

    QByteArray encryptedKey(kEd25519PublicKeySize, '\0');
    QByteArray tag(kAesGcmTagSize, '\0');
    const int status = aes128_gcm_encrypt(
        aesKey.data(), aesIv.data(), aesIv.size(), nullptr, 0, m_publicKey1.data(), m_publicKey1.size(),
        reinterpret_cast<uint8_t*>(encryptedKey.data()), reinterpret_cast<uint8_t*>(tag.data()));
    OPENSSL_cleanse(aesKey.data(), aesKey.size());
    OPENSSL_cleanse(aesIv.data(), aesIv.size());
    if (status != AesSuccess) {
        fail(QStringLiteral("Pairing could not finish on this computer. Try again."),
             QStringLiteral("Pairing: the identity key could not be encrypted: %1").arg(status));
        return;
    }
    const QByteArray body = binaryPropertyList({{"epk", encryptedKey}, {"authTag", tag}});
    post(QStringLiteral("/pair-setup-pin"), body, propertyListType,
         [this](const Answer& answer) { onSetupAnswer(answer, 3); });
}

void PairingSession::doPairVerify1()
{
    m_log(QStringLiteral("doPairVerify1"));
    if (m_publicKey1.isEmpty()) {
        systemLog(QStringLiteral("Pair-verify cannot start: there is no identity key"));
        return;
    }
    m_privateKey2.resize(kX25519Size);
    if (!m_random.fill(m_privateKey2.data(), m_privateKey2.size())) {
        fail(QStringLiteral("Pairing could not start: no random numbers could be had. Try again."),
             QStringLiteral("Pairing: no random bytes for the verify key"));
        return;
    }
    m_publicKey2.resize(kX25519Size);
    x25519_multiply(m_publicKey2.data(), m_privateKey2.data(), kX25519BasePoint);

    const QByteArray body = QByteArray::fromRawData("\x01\x00\x00\x00", 4) + copy(m_publicKey2.view()) +
                            copy(m_publicKey1.view());
    post(QStringLiteral("/pair-verify"), body, octetStreamType,
         [this](const Answer& answer) { onVerifyAnswer(answer); });
}

void PairingSession::onVerifyAnswer(const Answer& answer)
{
    if (!answer.isSuccess()) {
        failPairing(answer);
        return;
    }
    if (answer.contentType != octetStreamType || answer.body.size() != verifyAnswerSize) {
        fail(
            QStringLiteral("The Apple TV's answer to pairing could not be read. Try again: choose the item."),
            QStringLiteral(
                "A pair-verify answer of %1 byte(s) (Content-Type \"%2\") is not the Apple TV's %3; "
                "pairing ended")
                .arg(answer.body.size())
                .arg(QString::fromLatin1(answer.contentType.left(64)))
                .arg(verifyAnswerSize));
        return;
    }
    systemLog(QStringLiteral("application/octet-stream received."));
    doPairVerify2WithData(answer.body);
}

void PairingSession::doPairVerify2WithData(const QByteArray& data)
{
    m_log(QStringLiteral("doPairVerify2WithData"));
    if (data.size() < verifyPublicSize) {
        systemLog(QStringLiteral("A pair-verify answer of %1 byte(s) holds no public value; ignored")
                      .arg(data.size()));
        return;
    }
    if (m_privateKey2.size() != kX25519Size || m_privateKey1.size() != kEd25519PrivateKeySize ||
        m_publicKey1.size() != kEd25519PublicKeySize) {
        systemLog(QStringLiteral("A pair-verify answer came before the keys were made; ignored"));
        return;
    }

    const QByteArray theirPublic = data.left(verifyPublicSize);
    SecretBytes<kX25519Size> shared;
    shared.resize(kX25519Size);
    x25519_multiply(shared.data(), m_privateKey2.data(), bytes(theirPublic));
    std::array<uint8_t, kAes128KeySize> key{};
    std::array<uint8_t, kAesBlockSize> counter{};
    const bool derived = derive("Pair-Verify-AES-Key", shared.data(), shared.size(), key.data()) &&
                         derive("Pair-Verify-AES-IV", shared.data(), shared.size(), counter.data());

    AesCtrState* cipher = nullptr;
    int status = derived ? aes128_ctr_create(key.data(), counter.data(), &cipher) : AesParamError;
    OPENSSL_cleanse(key.data(), key.size());
    OPENSSL_cleanse(counter.data(), counter.size());
    if (status != AesSuccess) {
        systemLog(QStringLiteral("Failed to create cryptor: %1").arg(status));
        return;
    }
    // Their signature goes through the cipher first, so that ours is encrypted with the
    // keystream that follows it.
    const QByteArray theirSignature = data.mid(verifyPublicSize);
    QByteArray output(theirSignature.size(), '\0');
    size_t moved = 0;
    status = aes128_ctr_update(cipher, bytes(theirSignature), static_cast<size_t>(theirSignature.size()),
                               reinterpret_cast<uint8_t*>(output.data()), static_cast<size_t>(output.size()),
                               &moved);
    if (status == AesSuccess) {
        std::array<uint8_t, kEd25519SignatureSize> signature{};
        const QByteArray message = copy(m_publicKey2.view()) + theirPublic;
        ed25519_make_signature(signature.data(), bytes(message), static_cast<size_t>(message.size()),
                               m_publicKey1.data(), m_privateKey1.data());
        status = aes128_ctr_update(cipher, signature.data(), signature.size(),
                                   reinterpret_cast<uint8_t*>(output.data()),
                                   static_cast<size_t>(output.size()), &moved);
    }
    aes128_ctr_release(cipher);
    if (status != AesSuccess) {
        systemLog(QStringLiteral("Failed to encrypt: %1").arg(status));
        return;
    }

    const QByteArray body = QByteArray(4, '\0') + output.left(signatureSize);
    post(QStringLiteral("/pair-verify"), body, octetStreamType,
         [this](const Answer& answer) { onVerified(answer); });
}

void PairingSession::onVerified(const Answer& answer)
{
    if (!answer.isSuccess()) {
        failPairing(answer);
        return;
    }
    systemLog(QStringLiteral("Auth Success"));
    m_user.reset();
    m_privateKey2.clear();
    m_publicKey2.clear();
    m_isAuthorized = true;
    if (m_reverified) {
        endReverification();
        return;
    }
    emit authorized();
}

void PairingSession::challenged(const QString& nonce)
{
    m_isAuthorized = false;
    m_nounce = nonce;
    ++m_failTimeCount;
}

void PairingSession::authorize(const QString& hostPort)
{
    ++m_attempt;
    m_authorizing = true;
    QString password = QString::fromUtf8(m_passWord.view());
    const QByteArray request = ContentHelper::contentForAuthorizedStop(hostPort, m_nounce, password).toUtf8();
    std::fill(password.begin(), password.end(), QChar());
    send(QStringLiteral("the authorized stop"), request,
         [this](const Answer& answer) { onAuthorizeAnswer(answer); });
}

void PairingSession::onAuthorizeAnswer(const Answer& answer)
{
    m_authorizing = false;
    if (answer.kind == Answer::Kind::Unreachable) {
        abandon(QStringLiteral("Authorization ended: the Apple TV cannot be reached"));
        return;
    }
    if (answer.isSuccess()) {
        systemLog(QStringLiteral("Auth Success"));
        m_isAuthorized = true;
        emit authorized();
        return;
    }
    if (answer.kind == Answer::Kind::Challenge) {
        m_nounce = answer.nonce;
        ++m_failTimeCount;
        fail(QStringLiteral("Invalid Passcode: the Apple TV did not accept the password. Type it again."),
             QStringLiteral("The Apple TV refused the password"));
        return;
    }
    fail(QStringLiteral("The Apple TV did not accept the password (%1). Try again.").arg(answer.describe()),
         QStringLiteral("The authorized stop was answered %1").arg(answer.describe()));
}

std::optional<QByteArray> PairingSession::authorization(const QByteArray& method, const QByteArray& uri,
                                                        const QString& nonce)
{
    if (m_passWord.isEmpty() || m_nounce.isNull() || m_authorizing) {
        return std::nullopt;
    }
    m_nounce = nonce;
    QString password = QString::fromUtf8(m_passWord.view());
    const QByteArray header =
        Digest::authorization(nonce, password, QString::fromLatin1(method), QString::fromLatin1(uri));
    std::fill(password.begin(), password.end(), QChar());
    systemLog(QStringLiteral("A password challenge on a new connection: %1 %2 goes again, authorized")
                  .arg(QString::fromLatin1(method.left(16)), QString::fromLatin1(uri.left(64))));
    return header;
}

void PairingSession::authorizationRefused()
{
    if (m_authorizing) {
        return;
    }
    ++m_failTimeCount;
    fail(QStringLiteral("Invalid Passcode: the Apple TV no longer accepts the password. Type it again."),
         QStringLiteral("The Apple TV refused the password on a new connection"));
}
