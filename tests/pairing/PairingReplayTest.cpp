// The pairing steps replayed against one recorded pairing with a real Apple TV: with the
// recorded secrets, every body Orvanta sends equals the recording. And the secrets of a
// pairing are gone once it ends.
#include "airplay/HttpRequestMessage.h"
#include "crypto/RandomSource.h"
#include "pairing/PairingSession.h"
#include "support/CapturedStderr.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstring>
#include <map>

namespace {

// Hands out given bytes in order; fails once they run out.
class ReplayedRandom : public RandomSource
{
public:
    explicit ReplayedRandom(QByteArray bytes) : m_bytes(std::move(bytes)) {}

    bool fill(uint8_t* buffer, size_t length) override
    {
        if (static_cast<size_t>(m_bytes.size() - m_used) < length) {
            return false;
        }
        memcpy(buffer, m_bytes.constData() + m_used, length);
        m_used += static_cast<qsizetype>(length);
        return true;
    }

private:
    QByteArray m_bytes;
    qsizetype m_used = 0;
};

struct Post
{
    QString resource;
    QByteArray body;
    HeaderFields headers;
    AnswerHandler answered;
};

// What a pairing session sends, read back from the bytes of each request.
struct RecordingSender
{
    void operator()(Request request)
    {
        const qsizetype end = request.bytes.indexOf("\r\n\r\n");
        const QList<QByteArray> lines = request.bytes.left(end).split('\n');
        Post post{QString::fromUtf8(lines[0].split(' ').value(1)),
                  request.bytes.mid(end + 4),
                  {},
                  std::move(request.answered)};
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            post.headers.append({line.left(colon), line.mid(colon + 2)});
        }
        posts->append(std::move(post));
    }

    std::shared_ptr<QList<Post>> posts = std::make_shared<QList<Post>>();
};

// The values of a property list body: data as hex, text as it is.
std::map<std::string, std::string> propertyList(const QByteArray& body)
{
    plist_t root = nullptr;
    plist_from_memory(body.constData(), static_cast<uint32_t>(body.size()), &root);
    std::map<std::string, std::string> values;
    if (!root || plist_get_node_type(root) != PLIST_DICT) {
        plist_free(root);
        return values;
    }
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(root, &it);
    for (;;) {
        char* key = nullptr;
        plist_t node = nullptr;
        plist_dict_next_item(root, it, &key, &node);
        if (!key) {
            break;
        }
        if (plist_get_node_type(node) == PLIST_DATA) {
            uint64_t length = 0;
            const char* data = plist_get_data_ptr(node, &length);
            values[key] = QByteArray(data, static_cast<qsizetype>(length)).toHex().toStdString();
        } else if (plist_get_node_type(node) == PLIST_STRING) {
            char* text = nullptr;
            plist_get_string_val(node, &text);
            values[key] = text;
            free(text);
        }
        free(key);
    }
    free(it);
    plist_free(root);
    return values;
}

QSet<QByteArray> headerNames(const HeaderFields& headers)
{
    QSet<QByteArray> names;
    for (const auto& [name, value] : headers) {
        names.insert(name);
    }
    return names;
}

QByteArray header(const HeaderFields& headers, const QByteArray& name)
{
    for (const auto& [key, value] : headers) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

class RecordedPairing : public testing::Test
{
protected:
    void SetUp() override
    {
        QFile file(QStringLiteral(PAIRING_RECORDING));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly))
            << "cannot read the recorded pairing " << PAIRING_RECORDING;
        recording = QJsonDocument::fromJson(file.readAll()).object();
        ASSERT_FALSE(recording.isEmpty());
    }

    QByteArray hex(const char* section, const char* step, const char* key) const
    {
        return QByteArray::fromHex(text(section, step, key).toLatin1());
    }
    QByteArray input(const char* key) const { return QByteArray::fromHex(text("inputs", key).toLatin1()); }
    QString text(const char* section, const char* key) const
    {
        return recording[QLatin1String(section)].toObject()[QLatin1String(key)].toString();
    }
    QString text(const char* section, const char* step, const char* key) const
    {
        return recording[QLatin1String(section)]
            .toObject()[QLatin1String(step)]
            .toObject()[QLatin1String(key)]
            .toString();
    }
    std::string hexText(const char* section, const char* step, const char* key) const
    {
        return hex(section, step, key).toHex().toStdString();
    }

    QJsonObject recording;
};

// A pairing session with what it sent, what it logged and how it ended.
struct Pairing
{
    Pairing(RandomSource& random, const QByteArray& userName, PairingSession::SeedSource seed = {})
        : session(
              sender, [this](const QString& text) { log << text; }, random, userName, std::move(seed))
    {
        QObject::connect(&session, &PairingSession::refused,
                         [this](const QString& text) { refusals << text; });
    }

    RecordingSender sender;
    QList<Post>& posts = *sender.posts;
    QStringList log;
    QStringList refusals;
    PairingSession session;
};

TEST_F(RecordedPairing, EveryBodyEqualsTheRecording)
{
    ReplayedRandom random(input("srp_secret_a_hex") + input("x25519_secret_hex"));
    const QByteArray seed = input("ed25519_seed_hex");
    Pairing pairing(random, text("inputs", "srp_username").toUtf8(), [seed] { return seed; });
    ASSERT_TRUE(pairing.session.setPassWord(text("inputs", "pin")));

    pairing.session.PairPinStart();
    ASSERT_EQ(pairing.posts.size(), 1);
    EXPECT_EQ(pairing.posts[0].resource, "/pair-setup-pin");
    EXPECT_EQ(propertyList(pairing.posts[0].body),
              (std::map<std::string, std::string>{{"method", "pin"},
                                                  {"user", text("inputs", "srp_username").toStdString()}}));
    EXPECT_EQ(headerNames(pairing.posts[0].headers),
              (QSet<QByteArray>{"X-Apple-Device-ID", "Content-Length"}));
    EXPECT_FALSE(pairing.session.hasPassWord()) << "the PIN is gone once the SRP record holds it";

    pairing.session.doPairSetupPin2WithServerPublicKey(hex("pair_setup", "step1_response", "pk_hex"),
                                                       hex("pair_setup", "step1_response", "salt_hex"));
    ASSERT_EQ(pairing.posts.size(), 2);
    EXPECT_EQ(
        propertyList(pairing.posts[1].body),
        (std::map<std::string, std::string>{{"pk", hexText("pair_setup", "step2_request", "pk_hex")},
                                            {"proof", hexText("pair_setup", "step2_request", "proof_hex")}}));
    EXPECT_EQ(header(pairing.posts[1].headers, "Content-Type"), "application/x-apple-binary-plist");

    pairing.session.doPairSetupPin3WithServerProof(hex("pair_setup", "step2_response", "proof_hex"));
    ASSERT_EQ(pairing.posts.size(), 3) << pairing.refusals.join(' ').toStdString();
    EXPECT_EQ(propertyList(pairing.posts[2].body),
              (std::map<std::string, std::string>{
                  {"epk", hexText("pair_setup", "step3_request", "epk_hex")},
                  {"authTag", hexText("pair_setup", "step3_request", "authTag_hex")}}));
    EXPECT_EQ(header(pairing.posts[2].headers, "Content-Length"),
              QByteArray::number(pairing.posts[2].body.size()));
    EXPECT_EQ(pairing.session.privateKey1Data().size(), 64);

    pairing.session.doPairVerify1();
    ASSERT_EQ(pairing.posts.size(), 4);
    EXPECT_EQ(pairing.posts[3].resource, "/pair-verify");
    EXPECT_EQ(pairing.posts[3].body.toHex(), text("pair_verify", "step1_request_hex").toLatin1());
    EXPECT_EQ(header(pairing.posts[3].headers, "Content-Type"), "application/octet-stream");

    pairing.session.doPairVerify2WithData(
        QByteArray::fromHex(text("pair_verify", "step1_response_hex").toLatin1()));
    ASSERT_EQ(pairing.posts.size(), 5);
    EXPECT_EQ(pairing.posts[4].body.toHex(), text("pair_verify", "step2_request_hex").toLatin1());
    EXPECT_EQ(header(pairing.posts[4].headers, "Content-Length"), "68");

    EXPECT_EQ(pairing.log,
              (QStringList{"pair pin start", "confirm Pin", "doPairSetupPin2WithServerPublicKey",
                           "doPairSetupPin3WithServerProof", "doPairVerify1", "doPairVerify2WithData"}));
}

TEST_F(RecordedPairing, OnlyTheFirstFourBytesOfAPinCount)
{
    ReplayedRandom random(input("srp_secret_a_hex"));
    Pairing pairing(random, text("inputs", "srp_username").toUtf8());
    ASSERT_TRUE(pairing.session.setPassWord(text("inputs", "pin") + QStringLiteral("99")));
    pairing.session.PairPinStart();
    pairing.session.doPairSetupPin2WithServerPublicKey(hex("pair_setup", "step1_response", "pk_hex"),
                                                       hex("pair_setup", "step1_response", "salt_hex"));
    ASSERT_EQ(pairing.posts.size(), 2);
    EXPECT_EQ(propertyList(pairing.posts[1].body)["proof"],
              hexText("pair_setup", "step2_request", "proof_hex"));
}

TEST_F(RecordedPairing, WrongProofSendsNothingSaysSoAndDropsTheAttempt)
{
    ReplayedRandom random(input("srp_secret_a_hex"));
    Pairing pairing(random, text("inputs", "srp_username").toUtf8());
    ASSERT_TRUE(pairing.session.setPassWord(QStringLiteral("1234")));
    pairing.session.setIsPassOpened(true);
    pairing.session.PairPinStart();
    pairing.session.doPairSetupPin2WithServerPublicKey(hex("pair_setup", "step1_response", "pk_hex"),
                                                       hex("pair_setup", "step1_response", "salt_hex"));
    CapturedStderr errors;
    pairing.session.doPairSetupPin3WithServerProof(hex("pair_setup", "step2_response", "proof_hex"));
    EXPECT_EQ(pairing.posts.size(), 2);
    EXPECT_TRUE(errors.text().contains("Server authentication failed"));
    ASSERT_EQ(pairing.refusals.size(), 1);
    EXPECT_TRUE(pairing.refusals[0].contains("did not accept the PIN"));
    EXPECT_FALSE(pairing.session.isPassOpened()) << "the next refusal opens the PIN panel again";
    EXPECT_EQ(pairing.session.user(), nullptr);
}

// The answers as the Apple TV gives them: each reaches the step that awaits it through the
// handler of the request it answers; an answer of an attempt that has ended is dropped.
TEST_F(RecordedPairing, AnswersReachTheirStepsAndAPairingThatFailsDropsItsLateAnswers)
{
    ReplayedRandom random(input("srp_secret_a_hex") + input("x25519_secret_hex"));
    const QByteArray seed = input("ed25519_seed_hex");
    Pairing pairing(random, text("inputs", "srp_username").toUtf8(), [seed] { return seed; });
    ASSERT_TRUE(pairing.session.setPassWord(text("inputs", "pin")));
    pairing.session.PairPinStart();
    ASSERT_EQ(pairing.posts.size(), 1);

    const auto plistAnswer = [](std::initializer_list<std::pair<const char*, QByteArray>> values) {
        plist_t dict = plist_new_dict();
        for (const auto& [key, value] : values) {
            plist_dict_set_item(dict, key,
                                plist_new_data(value.constData(), static_cast<uint64_t>(value.size())));
        }
        char* bytes = nullptr;
        uint32_t length = 0;
        plist_to_bin(dict, &bytes, &length);
        const QByteArray body(bytes, static_cast<qsizetype>(length));
        plist_to_bin_free(bytes);
        plist_free(dict);
        return classifyAnswer(
            "HTTP/1.1 200 OK\r\nContent-Type: application/x-apple-binary-plist\r\nContent-Length: " +
            QByteArray::number(body.size()) + "\r\n\r\n" + body);
    };
    const Post first = pairing.posts[0];
    first.answered(plistAnswer({{"pk", hex("pair_setup", "step1_response", "pk_hex")},
                                {"salt", hex("pair_setup", "step1_response", "salt_hex")}}));
    ASSERT_EQ(pairing.posts.size(), 2);
    pairing.posts[1].answered(plistAnswer({{"proof", hex("pair_setup", "step2_response", "proof_hex")}}));
    ASSERT_EQ(pairing.posts.size(), 3);
    EXPECT_TRUE(pairing.session.hasIdentity());

    // A pair-setup answer tampered to hold nothing the step needs ends the pairing.
    pairing.posts[2].answered(plistAnswer({{"junk", QByteArray(8, 'x')}}));
    ASSERT_EQ(pairing.refusals.size(), 1);
    EXPECT_FALSE(pairing.session.hasIdentity());
    first.answered(plistAnswer({{"pk", hex("pair_setup", "step1_response", "pk_hex")},
                                {"salt", hex("pair_setup", "step1_response", "salt_hex")}}));
    EXPECT_EQ(pairing.posts.size(), 3) << "an answer of the ended attempt starts nothing";
}

class PairingSteps : public testing::Test
{
protected:
    Pairing pairing{systemRandomSource(), {}};
};

TEST_F(PairingSteps, PinShorterThanFourBytesIsRefusedWithAWord)
{
    ASSERT_TRUE(pairing.session.setPassWord(QStringLiteral("227")));
    pairing.session.PairPinStart();
    EXPECT_TRUE(pairing.posts.isEmpty());
    EXPECT_EQ(pairing.session.user(), nullptr);
    ASSERT_EQ(pairing.refusals.size(), 1);
    EXPECT_TRUE(pairing.refusals[0].contains("four digits"));
}

TEST_F(PairingSteps, StepsWithoutAPairingUnderWaySendNothing)
{
    pairing.session.doPairSetupPin2WithServerPublicKey(QByteArray(256, '\x05'), QByteArray(16, '\x01'));
    pairing.session.doPairSetupPin3WithServerProof(QByteArray(20, '\x01'));
    pairing.session.doPairVerify1();
    pairing.session.doPairVerify2WithData(QByteArray(96, '\x07'));
    EXPECT_TRUE(pairing.posts.isEmpty());
}

TEST_F(PairingSteps, PasswordLongerThanWhatIsKeptIsRefused)
{
    EXPECT_FALSE(
        pairing.session.setPassWord(QString(PairingSession::maxPassWordBytes + 1, QLatin1Char('p'))));
    EXPECT_FALSE(pairing.session.hasPassWord());
    EXPECT_TRUE(pairing.session.setPassWord(QString(PairingSession::maxPassWordBytes, QLatin1Char('p'))));
}

// Pairing up to pair-verify with the recorded secrets, so that verify steps have keys.
class VerifySteps : public RecordedPairing
{
protected:
    void SetUp() override
    {
        RecordedPairing::SetUp();
        begin();
    }

    void begin()
    {
        random = std::make_unique<ReplayedRandom>(input("srp_secret_a_hex") + input("x25519_secret_hex") +
                                                  QByteArray(32, '\x42'));
        const QByteArray seed = input("ed25519_seed_hex");
        pairing = std::make_unique<Pairing>(*random, text("inputs", "srp_username").toUtf8(),
                                            [seed] { return seed; });
        ASSERT_TRUE(pairing->session.setPassWord(text("inputs", "pin")));
        pairing->session.PairPinStart();
        pairing->session.doPairSetupPin2WithServerPublicKey(hex("pair_setup", "step1_response", "pk_hex"),
                                                            hex("pair_setup", "step1_response", "salt_hex"));
        pairing->session.doPairSetupPin3WithServerProof(hex("pair_setup", "step2_response", "proof_hex"));
        ASSERT_TRUE(pairing->session.hasIdentity());
        pairing->posts.clear();
    }

    std::unique_ptr<ReplayedRandom> random;
    std::unique_ptr<Pairing> pairing;
};

TEST_F(VerifySteps, AnswersThatAreNotTheAppleTvsNinetySixBytesEndThePairing)
{
    for (const qsizetype size : {31, 95, 97, 1000}) {
        begin();
        pairing->session.doPairVerify1();
        ASSERT_EQ(pairing->posts.size(), 1);
        pairing->posts[0].answered(
            classifyAnswer("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                           "Content-Length: " +
                           QByteArray::number(size) + "\r\n\r\n" + QByteArray(size, '\x07')));
        EXPECT_EQ(pairing->posts.size(), 1) << size << " bytes";
        EXPECT_FALSE(pairing->session.hasIdentity()) << size << " bytes";
        EXPECT_EQ(pairing->refusals.size(), 1) << size << " bytes";
        EXPECT_FALSE(pairing->session.isAuthorized());
    }
}

TEST_F(VerifySteps, OnlyTheAnswerToTheLastStepAuthorizes)
{
    pairing->session.doPairVerify1();
    pairing->posts[0].answered(classifyAnswer("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                              "Content-Length: 96\r\n\r\n" +
                                              QByteArray(32, '\x09') + QByteArray(64, '\xff')));
    ASSERT_EQ(pairing->posts.size(), 2) << "a signature that does not check out is not looked at";
    EXPECT_EQ(pairing->posts[1].body.size(), 68);
    EXPECT_TRUE(pairing->posts[1].body.startsWith(QByteArray(4, '\0')));
    EXPECT_FALSE(pairing->session.isAuthorized());
    bool authorized = false;
    QObject::connect(&pairing->session, &PairingSession::authorized, [&authorized] { authorized = true; });
    pairing->posts[1].answered(classifyAnswer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_TRUE(authorized);
    EXPECT_TRUE(pairing->session.isAuthorized());
    EXPECT_TRUE(pairing->session.privateKey2Data().isEmpty());
}

TEST_F(VerifySteps, EachVerifyMakesNewKeys)
{
    pairing->session.doPairVerify1();
    const QByteArray first = pairing->session.publicKey2Data().toByteArray();
    pairing->session.doPairVerify1();
    EXPECT_NE(pairing->session.publicKey2Data().toByteArray(), first);
    EXPECT_EQ(pairing->posts[0].body.left(4), QByteArray("\x01\x00\x00\x00", 4));
    EXPECT_EQ(pairing->posts[0].body.size(), 68);
}

// The secrets live inside the session: hold its storage, end the pairing or the session, and
// look for them there.
TEST_F(RecordedPairing, SecretsAreWipedWhenThePairingFailsAndWhenTheSessionGoes)
{
    alignas(PairingSession) std::array<std::byte, sizeof(PairingSession)> storage{};
    RecordingSender sender;
    ReplayedRandom random(input("srp_secret_a_hex") + input("x25519_secret_hex"));
    const QByteArray seed = input("ed25519_seed_hex");
    auto* session = new (storage.data()) PairingSession(
        sender, [](const QString&) {}, random, text("inputs", "srp_username").toUtf8(),
        [seed] { return seed; });
    const auto holds = [&storage](QByteArrayView secret) {
        const QByteArrayView bytes(reinterpret_cast<const char*>(storage.data()),
                                   static_cast<qsizetype>(storage.size()));
        return bytes.indexOf(secret) >= 0;
    };

    const QByteArray password = QByteArrayLiteral("a password of some length");
    ASSERT_TRUE(session->setPassWord(QString::fromLatin1(password)));
    EXPECT_TRUE(holds(password));
    session->reset();
    EXPECT_FALSE(holds(password));

    ASSERT_TRUE(session->setPassWord(text("inputs", "pin")));
    session->PairPinStart();
    session->doPairSetupPin2WithServerPublicKey(hex("pair_setup", "step1_response", "pk_hex"),
                                                hex("pair_setup", "step1_response", "salt_hex"));
    session->doPairSetupPin3WithServerProof(hex("pair_setup", "step2_response", "proof_hex"));
    session->doPairVerify1();
    const QByteArray identity = session->privateKey1Data().toByteArray();
    const QByteArray verifyKey = session->privateKey2Data().toByteArray();
    ASSERT_EQ(identity.size(), 64);
    ASSERT_EQ(verifyKey.size(), 32);
    EXPECT_TRUE(holds(identity));
    EXPECT_TRUE(holds(verifyKey));

    // The Apple TV refuses the verify step: the attempt's keys go.
    (*sender.posts).last().answered(classifyAnswer("HTTP/1.1 470 Connection Authorization Required\r\n\r\n"));
    EXPECT_FALSE(holds(identity));
    EXPECT_FALSE(holds(verifyKey));

    ASSERT_TRUE(session->setPassWord(QString::fromLatin1(password)));
    session->~PairingSession();
    EXPECT_FALSE(holds(password));
}

TEST(RandomString, DrawsFromTheAlphabetOnly)
{
    const QString text = PairingSession::randomStringWithLength(4000, systemRandomSource());
    ASSERT_EQ(text.size(), 4000);
    QSet<QChar> seen;
    for (const QChar c : text) {
        ASSERT_TRUE(QStringLiteral("abcdef0123456789").contains(c));
        seen.insert(c);
    }
    EXPECT_EQ(seen.size(), 16);
    EXPECT_TRUE(PairingSession::randomStringWithLength(0, systemRandomSource()).isEmpty());
    EXPECT_TRUE(PairingSession::randomStringWithLength(-3, systemRandomSource()).isEmpty());
}

} // namespace
