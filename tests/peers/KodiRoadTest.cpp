// The whole road of one play through Orvanta's controller against Kodi's AirPlay receiver, a
// receiver nobody on the project wrote, unmodified: Kodi is found through Avahi, asks for its
// password, takes the play request, fetches the clip from Orvanta's media server and plays it;
// the position moves in the window, and seek, pause, resume and stop do what they say.
#include "KodiReceiver.h"

#include "airplay/ClientManager.h"
#include "support/AvahiTestNetwork.h"
#include "support/EventLoop.h"
#include "support/HeadlessOrvanta.h"
#include "support/MediaFiles.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace std::chrono_literals;

const QString password = QStringLiteral("open sesame 42");

class KodiRoad : public testing::Test
{
protected:
    void SetUp() override
    {
        const QString unavailable = AvahiTestNetwork::unavailableReason();
        if (!unavailable.isEmpty()) {
            GTEST_SKIP() << unavailable.toStdString();
        }
        network = std::make_unique<AvahiTestNetwork>();
        ASSERT_TRUE(network->error().isEmpty()) << network->error().toStdString();
        ASSERT_TRUE(network->startDaemon()) << network->daemonOutput().toStdString();
        kodi = std::make_unique<KodiReceiver>(*network, QStringLiteral("Kodi on the road"), password);
        ASSERT_TRUE(kodi->start()) << kodi->error().toStdString();
        // Orvanta's threads (the media server's among them) start inside the namespace.
        orvanta = std::make_unique<HeadlessOrvanta>();
        const QString clip = orvanta->home.filePath(QStringLiteral("Videos/road clip.mp4"));
        QString error;
        ASSERT_TRUE(makeMediaFiles({{clip, QStringLiteral("mp4"), 60.0, {}, {}}}, &error))
            << error.toStdString();
        orvanta->launch();
        ASSERT_TRUE(orvanta->controller.addToPlayList(QStringLiteral("Road clip"), QString(), QString(), clip,
                                                      QStringLiteral("60")));
        orvanta->controller.getSongsList();
    }

    void TearDown() override
    {
        orvanta.reset();
        kodi.reset();
        network.reset();
    }

    double position() const { return orvanta->controls.playSlider.doubleValue(); }

    // Waits until the window shows a position that satisfies the condition.
    bool positionShown(const std::function<bool(double)>& condition, std::chrono::milliseconds limit = 20s)
    {
        return waitUntil([&] { return !orvanta->controls.txtSongName.isHidden() && condition(position()); },
                         limit);
    }

    std::unique_ptr<AvahiTestNetwork> network;
    std::unique_ptr<KodiReceiver> kodi;
    std::unique_ptr<HeadlessOrvanta> orvanta;
};

TEST_F(KodiRoad, DiscoveryPasswordPlayPositionSeekPauseResumeStop)
{
    ASSERT_TRUE(waitUntil([this] { return orvanta->connectionsOpened >= 1; }, 20s)) << "Kodi was not found";
    EXPECT_EQ(orvanta->clientManager.connectedService()->name, kodi->name());

    orvanta->prompter.entryPanelAnswers.push_back(ScriptedPrompter::typeAndSubmit(password));
    orvanta->controller.tableViewShouldSelectRow(0);
    ASSERT_TRUE(waitUntil([this] { return orvanta->controller.isAuthorized(); }, 15s))
        << orvanta->prompter.alerts.join('|').toStdString() << kodi->logTail().toStdString();
    EXPECT_EQ(orvanta->prompter.entryPanelShowings, 1);

    ASSERT_TRUE(positionShown([](double at) { return at > 2; }, 30s))
        << "no moving position\n"
        << orvanta->prompter.alerts.join('|').toStdString() << kodi->logTail().toStdString();
    const double before = position();
    ASSERT_TRUE(positionShown([before](double at) { return at > before + 1; })) << "the position moves";
    EXPECT_NEAR(orvanta->controls.playSlider.maxValue(), 60.0, 1.0);

    orvanta->controls.playSlider.setDoubleValue(40.0);
    orvanta->controller.seekPlayer();
    ASSERT_TRUE(positionShown([](double at) { return at >= 40.0 && at < 50.0; }))
        << "seek; at " << position();

    orvanta->controller.pause();
    ASSERT_EQ(orvanta->controls.btnPause.identifier(), "play");
    // Paused: two reports a second or more apart show the same position.
    double pausedAt = -1;
    ASSERT_TRUE(waitUntil(
        [&] {
            const double now = position();
            const bool still = now == pausedAt;
            pausedAt = now;
            return still && now > 0;
        },
        15s))
        << "pause";
    orvanta->controller.pause();
    ASSERT_TRUE(positionShown([pausedAt](double at) { return at > pausedAt + 1; })) << "resume";

    orvanta->controller.play();
    ASSERT_TRUE(waitUntil([this] { return orvanta->controller.currentlyPlayingSongID() == -1; }, 10s));
    EXPECT_TRUE(orvanta->prompter.alerts.isEmpty()) << orvanta->prompter.alerts.join('|').toStdString();
}

} // namespace
