// When the network is in the way: an Apple TV that takes the play request but never reaches
// Orvanta's media server (a firewall on this computer) is told, with the port and how to open
// it, ten seconds after it took the request — on a clock the test drives.
#include "AtvSimProcess.h"
#include "support/EventLoop.h"
#include "support/HeadlessOrvanta.h"
#include "support/ManualScheduler.h"
#include "support/MediaFiles.h"

#include <gtest/gtest.h>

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

} // namespace
