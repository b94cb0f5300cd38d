// When the network is in the way: an Apple TV that takes the play request but never reaches
// Orvanta's media server (a firewall on this computer) is told, with the port and how to open
// it, ten seconds after it took the request — on a clock the test drives.
#include "AtvSimProcess.h"
#include "support/EventLoop.h"
#include "support/HeadlessOrvanta.h"
#include "support/ManualScheduler.h"
#include "support/MediaFiles.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace std::chrono_literals;

class NetworkInTheWay : public testing::Test
{
protected:
    void SetUp() override
    {
        orvanta.launch();
        const QString clip = orvanta.home.filePath(QStringLiteral("clip.mp3"));
        QString error;
        ASSERT_TRUE(makeMediaFiles({{clip, QStringLiteral("mp3"), 30.0, {}, {}}}, &error))
            << error.toStdString();
        ASSERT_TRUE(orvanta.controller.addToPlayList(QStringLiteral("Clip"), QString(), QString(), clip,
                                                     QStringLiteral("30")));
        orvanta.controller.getSongsList();
    }

    // Clicks the clip and waits until the Apple TV has taken the play request.
    void playOn(const std::vector<std::string>& arguments)
    {
        ASSERT_TRUE(sim.start(arguments)) << sim.error();
        ASSERT_TRUE(orvanta.connectByAddress(sim.port()));
        orvanta.controller.tableViewShouldSelectRow(0);
        ASSERT_TRUE(waitUntil([this] { return sim.waitForLine("PLAY-ACCEPTED ", 0ms).has_value(); }, 10s));
    }

    // Chooses "Media server port…" in the device menu; the prompter answers with `answer`.
    void chooseMediaServerPort(const QString& answer)
    {
        std::optional<DeviceMenu> shown;
        const auto connection = QObject::connect(&orvanta.controller, &AppDelegate::popUpDeviceMenu,
                                                 [&shown](const DeviceMenu& menu) { shown = menu; });
        orvanta.controller.openAirplayMenu();
        QObject::disconnect(connection);
        ASSERT_TRUE(shown);
        const auto item =
            std::find_if(shown->items.cbegin(), shown->items.cend(), [](const DeviceMenuItem& i) {
                return i.title == QStringLiteral("Media server port…");
            });
        ASSERT_NE(item, shown->items.cend());
        ASSERT_TRUE(item->action);
        orvanta.prompter.mediaServerPortAnswers.push_back(answer);
        item->action(*item);
    }

    ManualScheduler clock;
    AtvSimProcess sim;
    HeadlessOrvanta orvanta{clock};
};

TEST_F(NetworkInTheWay, AnAppleTvThatNeverFetchesIsToldWithThePortAndHowToOpenIt)
{
    playOn({"--no-fetch"});
    clock.advance(9s);
    EXPECT_TRUE(orvanta.prompter.alerts.isEmpty());
    ASSERT_TRUE(waitUntil([this] {
        clock.advance(100ms);
        return !orvanta.prompter.alerts.isEmpty();
    }));
    const QString alert = orvanta.prompter.alerts[0];
    const QString port = QString::number(orvanta.controller.mediaServerPort());
    EXPECT_TRUE(alert.contains(QStringLiteral("firewall"))) << alert.toStdString();
    EXPECT_TRUE(alert.contains(QStringLiteral("sudo ufw allow %1/tcp").arg(port))) << alert.toStdString();
    EXPECT_TRUE(alert.contains(QStringLiteral("firewall-cmd --add-port=%1/tcp").arg(port)))
        << alert.toStdString();
    EXPECT_TRUE(orvanta.controls.progressIndicator.isHidden());
}

TEST_F(NetworkInTheWay, AnAppleTvThatFetchesIsNotDisturbed)
{
    playOn({});
    ASSERT_TRUE(waitUntil([this] { return sim.waitForLine("PLAYING ", 0ms).has_value(); }, 10s));
    clock.advance(11s);
    EXPECT_TRUE(orvanta.prompter.alerts.isEmpty()) << orvanta.prompter.alerts.join('|').toStdString();
}

TEST_F(NetworkInTheWay, APortFixedInTheDeviceMenuIsWhereTheMediaServerListensAndWhatItShowsNextTime)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();

    for (const QString& refused : {QStringLiteral("80"), QStringLiteral("70000"), QStringLiteral("port")}) {
        chooseMediaServerPort(refused);
        ASSERT_EQ(orvanta.prompter.alerts.size(), 1) << refused.toStdString();
        EXPECT_TRUE(orvanta.prompter.alerts[0].contains(QStringLiteral("from 1024 to 65535")))
            << orvanta.prompter.alerts[0].toStdString();
        orvanta.prompter.alerts.clear();
    }
    chooseMediaServerPort(QStringLiteral(" %1 ").arg(port));
    EXPECT_TRUE(orvanta.prompter.alerts.isEmpty()) << orvanta.prompter.alerts.join('|').toStdString();

    playOn({});
    ASSERT_TRUE(waitUntil([this] { return sim.waitForLine("PLAYING ", 0ms).has_value(); }, 10s));
    EXPECT_EQ(orvanta.controller.mediaServerPort(), port);

    chooseMediaServerPort(QStringLiteral(""));
    EXPECT_EQ(orvanta.prompter.mediaServerPortsShown, (QList<quint16>{0, 0, 0, 0, port}));
    EXPECT_EQ(orvanta.controller.userDefaults().value(QStringLiteral("MediaServerPort")).toUInt(), 0u)
        << "an empty answer lets the system choose again";
}

TEST_F(NetworkInTheWay, AFixedPortTakenByAnotherProgramGivesWayToAFreeOneAndThePlayGoesOn)
{
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost));
    chooseMediaServerPort(QString::number(other.serverPort()));

    playOn({});
    ASSERT_TRUE(waitUntil([this] { return sim.waitForLine("PLAYING ", 0ms).has_value(); }, 10s));
    EXPECT_NE(orvanta.controller.mediaServerPort(), other.serverPort());
    EXPECT_NE(orvanta.controller.mediaServerPort(), 0);
    EXPECT_TRUE(orvanta.prompter.alerts.isEmpty()) << orvanta.prompter.alerts.join('|').toStdString();
}

} // namespace
