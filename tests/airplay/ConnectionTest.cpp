// The control connection against a real TCP peer: every answer reaches its own request, the
// deadline, a peer that closes on us, a peer that floods, the hold while a prompt is up.
#include "RecordingController.h"
#include "airplay/ClientManager.h"
#include "airplay/DeviceConnection.h"
#include "airplay/EventConnection.h"
#include "support/CapturedStderr.h"
#include "support/EventLoop.h"
#include "support/ManualScheduler.h"
#include "support/TcpPeer.h"

#include <QCoreApplication>

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

const QByteArray stopRequest = "POST /stop HTTP/1.1\r\nContent-Length: 0\r\n\r\n";
const QByteArray pollRequest = "GET /scrub HTTP/1.1 \r\n\r\n";
const QByteArray okAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
const QByteArray forbiddenAnswer = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
const QByteArray progressAnswer =
    "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\nduration: 183.000000\nposition: 12.500000";

// The Apple TV's side of the encrypted session, made with OpenSSL alone: HKDF-SHA-512 keys of
// the shared secret, and blocks of a 2-byte little-endian length (the additional data), the
// ChaCha20-Poly1305 ciphertext and its tag, under the nonce of four zero bytes and the block's
// number.
QByteArray sessionKey(const QByteArray& secret, const QByteArray& salt, const char* info)
{
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr), &EVP_PKEY_CTX_free);
    QByteArray key(32, '\0');
    size_t length = 32;
    const bool made =
        EVP_PKEY_derive_init(context.get()) == 1 &&
        EVP_PKEY_CTX_set_hkdf_md(context.get(), EVP_sha512()) == 1 &&
        EVP_PKEY_CTX_set1_hkdf_salt(context.get(), reinterpret_cast<const uint8_t*>(salt.data()),
                                    salt.size()) == 1 &&
        EVP_PKEY_CTX_set1_hkdf_key(context.get(), reinterpret_cast<const uint8_t*>(secret.data()),
                                   secret.size()) == 1 &&
        EVP_PKEY_CTX_add1_hkdf_info(context.get(), reinterpret_cast<const uint8_t*>(info), strlen(info)) ==
            1 &&
        EVP_PKEY_derive(context.get(), reinterpret_cast<uint8_t*>(key.data()), &length) == 1;
    EXPECT_TRUE(made);
    return key;
}

QByteArray nonceOf(quint64 counter)
{
    QByteArray nonce(12, '\0');
    for (int i = 0; i < 8; ++i) {
        nonce[4 + i] = static_cast<char>(counter >> (8 * i));
    }
    return nonce;
}

QByteArray sealBlock(const QByteArray& key, quint64 counter, const QByteArray& plaintext)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            &EVP_CIPHER_CTX_free);
    QByteArray length(2, '\0');
    length[0] = static_cast<char>(plaintext.size() & 0xff);
    length[1] = static_cast<char>(plaintext.size() >> 8);
    QByteArray out(plaintext.size() + 16, '\0');
    int written = 0;
    const QByteArray nonce = nonceOf(counter);
    const bool sealed =
        EVP_EncryptInit_ex(context.get(), EVP_chacha20_poly1305(), nullptr,
                           reinterpret_cast<const uint8_t*>(key.data()),
                           reinterpret_cast<const uint8_t*>(nonce.data())) == 1 &&
        EVP_EncryptUpdate(context.get(), nullptr, &written, reinterpret_cast<const uint8_t*>(length.data()),
                          2) == 1 &&
        EVP_EncryptUpdate(context.get(), reinterpret_cast<uint8_t*>(out.data()), &written,
                          reinterpret_cast<const uint8_t*>(plaintext.data()), plaintext.size()) == 1 &&
        EVP_EncryptFinal_ex(context.get(), reinterpret_cast<uint8_t*>(out.data()) + written, &written) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, 16, out.data() + plaintext.size()) == 1;
    EXPECT_TRUE(sealed);
    return length + out;
}

// The plaintext of the blocks in `bytes`; none when one does not open.
std::optional<QByteArray> openBlocks(const QByteArray& key, QByteArray bytes)
{
    QByteArray plaintext;
    for (quint64 counter = 0; !bytes.isEmpty(); ++counter) {
        if (bytes.size() < 18) {
            return std::nullopt;
        }
        const int length = static_cast<uint8_t>(bytes[0]) | (static_cast<uint8_t>(bytes[1]) << 8);
        if (bytes.size() < 2 + length + 16) {
            return std::nullopt;
        }
        std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                                &EVP_CIPHER_CTX_free);
        QByteArray out(length, '\0');
        QByteArray tag = bytes.mid(2 + length, 16);
        int written = 0;
        const QByteArray nonce = nonceOf(counter);
        const bool opened =
            EVP_DecryptInit_ex(context.get(), EVP_chacha20_poly1305(), nullptr,
                               reinterpret_cast<const uint8_t*>(key.data()),
                               reinterpret_cast<const uint8_t*>(nonce.data())) == 1 &&
            EVP_DecryptUpdate(context.get(), nullptr, &written,
                              reinterpret_cast<const uint8_t*>(bytes.data()), 2) == 1 &&
            EVP_DecryptUpdate(context.get(), reinterpret_cast<uint8_t*>(out.data()), &written,
                              reinterpret_cast<const uint8_t*>(bytes.data()) + 2, length) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, 16, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(context.get(), reinterpret_cast<uint8_t*>(out.data()) + written, &written) ==
                1;
        if (!opened) {
            return std::nullopt;
        }
        plaintext += out;
        bytes.remove(0, 2 + length + 16);
    }
    return plaintext;
}

class ConnectionTest : public testing::Test
{
protected:
    void SetUp() override
    {
        manager.awakeFromNib(&controller);
        QObject::connect(&manager, &ClientManager::test, [this] { ++tests; });
    }

    void connectToPeer()
    {
        manager.netServiceDidResolveAddress({"Test TV", "test-tv.local.", peer.port(), "127.0.0.1"});
        ASSERT_TRUE(waitUntil([this] { return peer.connectionCount() == 1 && tests == 1; }));
    }

    void send(const QByteArray& request)
    {
        manager.sendRawData(request, [this](const Answer& answer) { answers.append(answer); });
    }

    ManualScheduler clock;
    RecordingController controller;
    QList<Answer> answers;
    TcpPeer peer;
    ClientManager manager{clock};
    int tests = 0;
};

TEST_F(ConnectionTest, ResolutionGivesTheHostValueAndSignalsOnceConnected)
{
    connectToPeer();
    EXPECT_EQ(manager.connection().hostPort(), QStringLiteral("test-tv.local:%1").arg(peer.port()));
    EXPECT_TRUE(manager.isConnected());
    EXPECT_TRUE(manager.isReady());
    send(stopRequest);
    EXPECT_FALSE(manager.isReady());
    ASSERT_TRUE(waitUntil([this] { return peer.received(0) == stopRequest; }));
}

// Requests go out one at a time, each after the answer to the one before (receivers in the
// wild drop a request that comes in the same read as another); every answer reaches its own
// request, also one that comes in two reads.
TEST_F(ConnectionTest, RequestsGoOneAtATimeAndEachAnswerReachesItsOwn)
{
    connectToPeer();
    send(stopRequest);
    send(pollRequest);
    send(pollRequest);
    ASSERT_TRUE(waitUntil([this] { return !peer.received(0).isEmpty(); }));
    EXPECT_EQ(peer.received(0), stopRequest) << "the next request waits for this one's answer";

    peer.send(0, forbiddenAnswer);
    ASSERT_TRUE(waitUntil([this] { return peer.received(0) == stopRequest + pollRequest; }));
    peer.send(0, okAnswer);
    ASSERT_TRUE(waitUntil([this] { return peer.received(0) == stopRequest + pollRequest + pollRequest; }));
    peer.send(0, {progressAnswer.left(50), progressAnswer.mid(50)});
    ASSERT_TRUE(waitUntil([this] { return answers.size() == 3; }));
    EXPECT_EQ(answers[0].kind, Answer::Kind::Forbidden);
    EXPECT_EQ(answers[1].kind, Answer::Kind::Success);
    ASSERT_TRUE(answers[2].report);
    EXPECT_EQ(answers[2].report->position, "12.500000");
    EXPECT_TRUE(controller.logEntries.last().startsWith("HTTP/1.1 200 OK\\r\\nContent-Length: 40"));
}

TEST_F(ConnectionTest, DeadlineClosesTheConnectionTellsTheRequestAndTheNextRequestOpensItAgain)
{
    connectToPeer();
    send(stopRequest);
    ASSERT_TRUE(waitUntil([this] { return peer.received(0) == stopRequest; }));
    clock.advance(DeviceConnection::limit);
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers[0].kind, Answer::Kind::Closed);
    ASSERT_TRUE(
        waitUntil([this] { return peer.connection(0)->state() == QAbstractSocket::UnconnectedState; }));

    send(stopRequest);
    ASSERT_TRUE(waitUntil([this] { return peer.connectionCount() == 2 && peer.received(1) == stopRequest; }));
    EXPECT_EQ(tests, 2) << "a reopened connection signals like any new one";
    peer.send(1, okAnswer);
    ASSERT_TRUE(waitUntil([this] { return answers.size() == 2; }));
    EXPECT_TRUE(answers[1].isSuccess());
}

// After pair-verify the connection goes encrypted: requests leave in blocks the Apple TV opens
// with its own keys; its blocks, split anyhow over reads, come out as the answers they carry
// (an RTSP answer too); one block whose tag does not match closes the connection.
TEST_F(ConnectionTest, EncryptedSessionSealsRequestsOpensAnswersAndClosesOnABadBlock)
{
    connectToPeer();
    const QByteArray secret(32, '\x5a');
    ASSERT_TRUE(manager.connection().startEncryption(secret));
    const QByteArray ourKey = sessionKey(secret, "Control-Salt", "Control-Write-Encryption-Key");
    const QByteArray theirKey = sessionKey(secret, "Control-Salt", "Control-Read-Encryption-Key");

    const QByteArray longRequest =
        "POST /play HTTP/1.1\r\nContent-Length: 3000\r\n\r\n" + QByteArray(3000, 'x');
    send(longRequest);
    ASSERT_TRUE(waitUntil([&] { return openBlocks(ourKey, peer.received(0)) == longRequest; }))
        << "blocks of at most 1024 bytes, counted from 0";
    const QByteArray answer = sealBlock(theirKey, 0, okAnswer);
    peer.send(0, {answer.left(1), answer.mid(1, 20), answer.mid(21)});
    ASSERT_TRUE(waitUntil([this] { return answers.size() == 1; }));
    EXPECT_TRUE(answers[0].isSuccess());

    send(stopRequest);
    ASSERT_TRUE(waitUntil([&] { return openBlocks(ourKey, peer.received(0)) == longRequest + stopRequest; }));
    peer.send(0, sealBlock(theirKey, 1, "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 0\r\n\r\n"));
    ASSERT_TRUE(waitUntil([this] { return answers.size() == 2; }));
    EXPECT_TRUE(answers[1].isSuccess());

    send(pollRequest);
    ASSERT_TRUE(waitUntil(
        [&] { return openBlocks(ourKey, peer.received(0)) == longRequest + stopRequest + pollRequest; }));
    QByteArray spoiled = sealBlock(theirKey, 2, progressAnswer);
    spoiled[5] = static_cast<char>(spoiled[5] ^ 1);
    peer.send(0, spoiled);
    ASSERT_TRUE(waitUntil([this] { return answers.size() == 3; }));
    EXPECT_EQ(answers[2].kind, Answer::Kind::Closed);
    EXPECT_FALSE(manager.isConnectionOpen());
}

TEST_F(ConnectionTest, PeerThatAnswersAndClosesIsReadAndReopenedOnTheNextRequest)
{
    connectToPeer();
    send(stopRequest);
    ASSERT_TRUE(waitUntil([this] { return peer.received(0) == stopRequest; }));
    peer.connection(0)->write(okAnswer);
    peer.connection(0)->flush();
    peer.closeConnection(0);
    ASSERT_TRUE(waitUntil([this] { return answers.size() == 1 && !manager.isConnectionOpen(); }));
    EXPECT_TRUE(answers[0].isSuccess());

    send(stopRequest);
    ASSERT_TRUE(waitUntil([this] { return peer.connectionCount() == 2 && peer.received(1) == stopRequest; }));
    EXPECT_EQ(tests, 2);
}

TEST_F(ConnectionTest, NothingIsWrittenOrDeliveredWhileHeldAndAllOfItGoesOutInOrderAfterwards)
{
    connectToPeer();
    {
        const auto hold = manager.holdConnection();
        send(stopRequest);
        send(pollRequest);
        peer.send(0, okAnswer);
        ASSERT_TRUE(waitUntil([this] { return peer.connection(0)->bytesToWrite() == 0; }));
        QCoreApplication::processEvents();
        clock.advance(10 * DeviceConnection::limit); // the deadline does not run while held
        EXPECT_TRUE(peer.received(0).isEmpty());
        EXPECT_TRUE(answers.isEmpty());
        EXPECT_TRUE(manager.isConnectionOpen());
    }
    ASSERT_TRUE(
        waitUntil([this] { return peer.received(0) == stopRequest + pollRequest && answers.size() == 1; }));
    EXPECT_TRUE(answers[0].isSuccess());
}

TEST_F(ConnectionTest, ConnectionThatOpensWhileHeldSignalsAfterTheHold)
{
    {
        const auto hold = manager.holdConnection();
        manager.netServiceDidResolveAddress({"Test TV", "test-tv.local.", peer.port(), "127.0.0.1"});
        ASSERT_TRUE(waitUntil([this] { return peer.connectionCount() == 1 && manager.isConnectionOpen(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(tests, 0);
    }
    EXPECT_TRUE(waitUntil([this] { return tests == 1; }));
}

TEST_F(ConnectionTest, PeerThatFloodsWithAnswersNobodyAskedForIsCutOff)
{
    connectToPeer();
    peer.send(0, okAnswer.repeated(1000));
    ASSERT_TRUE(
        waitUntil([this] { return peer.connection(0)->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_LE(controller.logEntries.count(
                  QStringLiteral("An answer no request awaits: HTTP/1.1 200 OK\\r\\nContent-"
                                 "Length: 0\\r\\n\\r\\n")),
              ControlConnection::maxUnsolicited + 1);
}

TEST_F(ConnectionTest, UnframedBytesBeyondTheirBoundCloseTheConnection)
{
    connectToPeer();
    send(pollRequest);
    peer.send(0, QByteArray(200 * 1024, 'x'));
    ASSERT_TRUE(waitUntil([this] { return answers.size() == 1; }));
    EXPECT_EQ(answers[0].kind, Answer::Kind::Unreadable);
    EXPECT_TRUE(waitUntil([this] { return !manager.isConnectionOpen(); }));
}

TEST_F(ConnectionTest, WithoutAnAppleTvRequestsAreToldTheyWereNotSentWithALogLine)
{
    CapturedStderr errors;
    send(stopRequest);
    manager.disconnectFromDevice();
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers[0].kind, Answer::Kind::Closed);
    EXPECT_TRUE(errors.text().contains("No Apple TV is connected"));
    EXPECT_TRUE(errors.text().contains("There are no connected devices"));
}

TEST_F(ConnectionTest, DisconnectForgetsTheAppleTv)
{
    connectToPeer();
    manager.disconnectFromDevice();
    EXPECT_FALSE(manager.connectedService());
    EXPECT_FALSE(manager.isConnected());
    ASSERT_TRUE(
        waitUntil([this] { return peer.connection(0)->state() == QAbstractSocket::UnconnectedState; }));
    send(stopRequest);
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers[0].kind, Answer::Kind::Closed);
    EXPECT_EQ(peer.connectionCount(), 1);
}

// The event connection is the Apple TV's to speak on: each request it sends, in blocks sealed
// with the event keys, is answered 200 with its CSeq in blocks the Apple TV opens; a request
// head beyond its bound closes the connection.
TEST(EventConnectionTest, AnswersEachRequestWithItsCSeqAndClosesOnAnUnboundedHead)
{
    ManualScheduler clock;
    TcpPeer appleTv;
    const QByteArray secret(32, '\x21');
    EventConnection events(clock, secret);
    events.open(QHostAddress::LocalHost, appleTv.port());
    ASSERT_TRUE(waitUntil([&] { return appleTv.connectionCount() == 1; }));
    const QByteArray theirKey = sessionKey(secret, "Events-Salt", "Events-Write-Encryption-Key");
    const QByteArray ourKey = sessionKey(secret, "Events-Salt", "Events-Read-Encryption-Key");

    const QByteArray command = "POST /command RTSP/1.0\r\nCSeq: 7\r\nContent-Length: 5\r\n\r\nhello";
    const QByteArray second = "POST /command RTSP/1.0\r\nCSeq: 8\r\n\r\n";
    const QByteArray blocks = sealBlock(theirKey, 0, command) + sealBlock(theirKey, 1, second);
    appleTv.send(0, {blocks.left(30), blocks.mid(30)});
    const QByteArray expected = "RTSP/1.0 200 OK\r\nContent-Length: 0\r\nCSeq: 7\r\n\r\n"
                                "RTSP/1.0 200 OK\r\nContent-Length: 0\r\nCSeq: 8\r\n\r\n";
    ASSERT_TRUE(waitUntil([&] { return openBlocks(ourKey, appleTv.received(0)) == expected; }));

    QByteArray flood;
    for (quint64 counter = 2; flood.size() <= EventConnection::maxHeadBytes + 1024; ++counter) {
        flood += sealBlock(theirKey, counter, QByteArray(1000, 'h'));
    }
    appleTv.send(0, flood);
    ASSERT_TRUE(
        waitUntil([&] { return appleTv.connection(0)->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(openBlocks(ourKey, appleTv.received(0)), expected) << "nothing answered to the flood";
}

} // namespace
