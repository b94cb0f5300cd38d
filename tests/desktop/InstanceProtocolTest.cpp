// The single-instance socket's protocol as orvanta-cli speaks it, against the running
// Orvanta's side in this process: framed JSON, versioned, bounded, refusing what it does not
// know; and the commands carried out on the controller.
#include "app/SingleInstance.h"
#include "desktop/InstanceCommands.h"
#include "support/EventLoop.h"
#include "support/HeadlessOrvanta.h"

#include <QJsonDocument>
#include <QLocalSocket>
#include <QtEndian>

#include <gtest/gtest.h>

#include <future>

namespace {

class InstanceProtocol : public testing::Test
{
protected:
    void SetUp() override
    {
        orvanta.launch();
        instance.setCommandHandler([this](const QString& command, const QJsonObject& request) {
            return commands.carryOut(command, request);
        });
        ASSERT_TRUE(instance.listen());
    }

    // Sends these bytes and gives the answer's JSON; an empty object when the running Orvanta
    // hangs up without one.
    QJsonObject exchange(const QByteArray& bytes)
    {
        QLocalSocket socket;
        socket.connectToServer(SingleInstance::socketPath());
        EXPECT_TRUE(socket.waitForConnected(5000));
        socket.write(bytes);
        QByteArray answer;
        waitUntil([&] {
            answer += socket.readAll();
            return socket.state() == QLocalSocket::UnconnectedState;
        });
        answer += socket.readAll();
        if (answer.size() < 4) {
            return {};
        }
        EXPECT_EQ(qFromBigEndian<quint32>(answer.constData()), static_cast<quint32>(answer.size() - 4));
        return QJsonDocument::fromJson(answer.mid(4)).object();
    }

    static QByteArray framed(const QByteArray& payload)
    {
        QByteArray size(4, '\0');
        qToBigEndian(static_cast<quint32>(payload.size()), size.data());
        return size + payload;
    }

    QString refusal(const QByteArray& payload)
    {
        const QJsonObject answer = exchange(framed(payload));
        EXPECT_EQ(answer.value(QStringLiteral("orvanta")).toInt(), 1) << payload.toStdString();
        EXPECT_FALSE(answer.value(QStringLiteral("ok")).toBool(true)) << payload.toStdString();
        EXPECT_FALSE(answer.value(QStringLiteral("message")).toString().isEmpty()) << payload.toStdString();
        return answer.value(QStringLiteral("error")).toString();
    }

    HeadlessOrvanta orvanta;
    InstanceCommands commands{orvanta.controller};
    SingleInstance instance;
};

TEST_F(InstanceProtocol, RequestsItCannotTakeAreRefusedWithAWord)
{
    const std::pair<QByteArray, QString> cases[] = {
        {R"({"orvanta":2,"command":"status"})", QStringLiteral("unsupported-version")},
        {R"({"command":"status"})", QStringLiteral("unsupported-version")},
        {R"({"orvanta":"1","command":"status"})", QStringLiteral("unsupported-version")},
        {R"({"orvanta":1,"command":"eject"})", QStringLiteral("unknown-command")},
        {R"({"orvanta":1})", QStringLiteral("unknown-command")},
        {R"([1,2,3])", QStringLiteral("unreadable")},
        {"\xff\xfe not json", QStringLiteral("unreadable")},
        {R"({"orvanta":1,"command":"open","names":"/a.mp3"})", QStringLiteral("unreadable")},
        {R"({"orvanta":1,"command":"open","names":["/a.mp3",7]})", QStringLiteral("unreadable")},
        {R"({"orvanta":1,"command":"seek","seconds":"ten"})", QStringLiteral("unreadable")},
        {R"({"orvanta":1,"command":"seek","seconds":-4})", QStringLiteral("unreadable")},
        {R"({"orvanta":1,"command":"seek","seconds":10})", QStringLiteral("nothing-playing")},
        {R"({"orvanta":1,"command":"pause"})", QStringLiteral("nothing-playing")},
        {R"({"orvanta":1,"command":"resume"})", QStringLiteral("nothing-playing")},
    };
    for (const auto& [payload, error] : cases) {
        EXPECT_EQ(refusal(payload), error) << payload.toStdString();
    }

    // A size beyond any request: hung up on, unanswered; the next request is answered.
    EXPECT_TRUE(exchange(QByteArray("\x7f\xff\xff\xff", 4)).isEmpty());
    const QJsonObject status = exchange(framed(R"({"orvanta":1,"command":"status"})"));
    EXPECT_TRUE(status.value(QStringLiteral("ok")).toBool());
    EXPECT_EQ(status.value(QStringLiteral("state")).toString(), "stopped");
    EXPECT_FALSE(status.contains(QStringLiteral("item")));
    EXPECT_TRUE(exchange(framed(R"({"orvanta":1,"command":"stop"})")).value(QStringLiteral("ok")).toBool())
        << "stopping what is stopped is no error";
}

TEST_F(InstanceProtocol, APlayOfTheCommandLineDeclinesFilesAndTheWindowThenOpensThemItself)
{
    instance.setAcceptsNames(false);
    EXPECT_EQ(refusal(R"({"orvanta":1,"command":"open","names":["/a.mp3"]})"), "not-accepted");

    auto later = std::async(std::launch::async, [] {
        QString error;
        return std::make_pair(SingleInstance::handOver({QStringLiteral("/b.mp3")}, error), error);
    });
    ASSERT_TRUE(
        waitUntil([&] { return later.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    const auto [outcome, error] = later.get();
    EXPECT_EQ(outcome, SingleInstance::HandOver::Declined);
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
