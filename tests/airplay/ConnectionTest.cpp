// The control connection against a real TCP peer: every answer reaches its own request, the
// deadline, a peer that closes on us, a peer that floods, the hold while a prompt is up.
#include "RecordingController.h"
#include "airplay/ClientManager.h"
#include "airplay/DeviceConnection.h"
#include "support/CapturedStderr.h"
#include "support/EventLoop.h"
#include "support/ManualScheduler.h"
#include "support/TcpPeer.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

const QByteArray stopRequest = "POST /stop HTTP/1.1\r\nContent-Length: 0\r\n\r\n";
const QByteArray pollRequest = "GET /scrub HTTP/1.1 \r\n\r\n";
const QByteArray okAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
const QByteArray forbiddenAnswer = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
const QByteArray progressAnswer =
    "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\nduration: 183.000000\nposition: 12.500000";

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

} // namespace
