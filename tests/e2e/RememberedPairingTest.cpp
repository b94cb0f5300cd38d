// Pairings remembered between runs: a later run of Orvanta over the same data folder plays on
// an Apple TV paired before without a PIN; "Forget this Apple TV" makes the next play ask
// again; a remembered pairing the Apple TV no longer knows is dropped with a word, and the PIN
// is asked for.
#include "AtvSimProcess.h"
#include "airplay/URLPanel.h"
#include "support/EventLoop.h"
#include "support/HeadlessOrvanta.h"
#include "support/MediaFiles.h"
#include "support/RecordedRequests.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using namespace std::chrono_literals;

const QString forgetTitle = QStringLiteral("Forget this Apple TV");

class RememberedPairing : public testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(makeMediaFiles({{clip, QStringLiteral("mp3"), 30, {}, {}}}, &error))
            << error.toStdString();
    }

    // A run of Orvanta, in a home of its own, over the shared data folder, connected to the
    // Apple TV and with the clip in its playlist.
    std::unique_ptr<HeadlessOrvanta> startRun()
    {
        auto run = std::make_unique<HeadlessOrvanta>(Scheduler::system(), data.path());
        run->launch();
        EXPECT_TRUE(run->controller.addToPlayList(QStringLiteral("clip.mp3"), QStringLiteral("Tests"),
                                                  QStringLiteral("Orvanta"), clip, QStringLiteral("30")));
        run->controller.getSongsList();
        EXPECT_TRUE(run->connectByAddress(sim.port()));
        return run;
    }

    void answerThePinPanel(HeadlessOrvanta& run)
    {
        run.prompter.entryPanelAnswers.push_back([this](URLPanel& panel) {
            const auto line = sim.waitForLine("PIN ", 5s);
            ASSERT_TRUE(line.has_value()) << "the Apple TV showed no PIN";
            panel.urlField = QString::fromStdString(line->substr(4));
            panel.onOpenUrl();
        });
    }

    // How many times the Apple TV has begun to play.
    int plays()
    {
        sim.pollLines();
        return static_cast<int>(
            std::count_if(sim.lines().begin(), sim.lines().end(),
                          [](const std::string& line) { return line.starts_with("PLAYING "); }));
    }

    // Chooses the clip and waits until the Apple TV plays it and the window shows it playing.
    bool playTheClip(HeadlessOrvanta& run)
    {
        const int before = plays();
        run.controller.tableViewShouldSelectRow(0);
        return waitUntil([&] { return plays() > before; }, 20s) &&
               waitUntil(
                   [&] {
                       return !run.controls.txtSongName.isHidden() &&
                              run.controls.progressIndicator.isHidden();
                   },
                   10s);
    }

    // The device menu's item that forgets the chosen Apple TV.
    std::optional<DeviceMenuItem> forgetItem(HeadlessOrvanta& run)
    {
        std::optional<DeviceMenuItem> found;
        const auto connection =
            QObject::connect(&run.controller, &AppDelegate::popUpDeviceMenu, [&](const DeviceMenu& menu) {
                for (const DeviceMenuItem& item : menu.items) {
                    if (item.title == forgetTitle) {
                        found = item;
                    }
                }
            });
        run.controller.openAirplayMenu();
        QObject::disconnect(connection);
        return found;
    }

    int requestsTo(const char* target) const
    {
        int n = 0;
        for (const RecordedRequest& request : readRecordedRequests(record)) {
            n += request.target == QLatin1String(target) ? 1 : 0;
        }
        return n;
    }

    QTemporaryDir media;
    QString clip = media.filePath(QStringLiteral("clip.mp3"));
    QTemporaryDir data;
    QString record = media.filePath(QStringLiteral("requests.jsonl"));
    AtvSimProcess sim;
};

TEST_F(RememberedPairing, ASecondRunPlaysWithoutAPinUntilTheAppleTvIsForgotten)
{
    ASSERT_TRUE(sim.start({"--auth", "pin", "--record", record.toStdString()})) << sim.error();
    {
        auto first = startRun();
        const auto before = forgetItem(*first);
        ASSERT_TRUE(before.has_value());
        EXPECT_FALSE(before->enabled) << "nothing is remembered yet";
        answerThePinPanel(*first);
        ASSERT_TRUE(playTheClip(*first));
        EXPECT_EQ(first->prompter.entryPanelShowings, 1);
        EXPECT_TRUE(forgetItem(*first)->enabled) << "the pairing is remembered";
        first->controller.stop();
    }
    ASSERT_EQ(requestsTo("/pair-pin-start"), 1);

    auto second = startRun();
    ASSERT_TRUE(playTheClip(*second)) << second->prompter.alerts.join('|').toStdString();
    EXPECT_EQ(second->prompter.entryPanelShowings, 0) << "no PIN panel";
    EXPECT_TRUE(second->prompter.alerts.isEmpty()) << second->prompter.alerts.join('|').toStdString();
    EXPECT_EQ(requestsTo("/pair-pin-start"), 1) << "the Apple TV showed no new PIN";
    EXPECT_EQ(requestsTo("/pair-setup-pin"), 3) << "no new pair-setup";
    EXPECT_FALSE(sim.waitForLine("PIN ", 0ms).has_value());

    const auto forget = forgetItem(*second);
    ASSERT_TRUE(forget.has_value());
    ASSERT_TRUE(forget->enabled);
    forget->action(*forget);
    EXPECT_FALSE(forgetItem(*second)->enabled) << "forgotten";
    EXPECT_FALSE(second->controller.isAuthorized()) << "what the connection proved is gone";

    answerThePinPanel(*second);
    ASSERT_TRUE(playTheClip(*second)) << second->prompter.alerts.join('|').toStdString();
    EXPECT_EQ(second->prompter.entryPanelShowings, 1) << "the PIN is asked for again";
    EXPECT_EQ(requestsTo("/pair-pin-start"), 2);
    EXPECT_TRUE(second->prompter.alerts.isEmpty()) << second->prompter.alerts.join('|').toStdString();
    second.reset();

    // The pairing made after the forgetting is remembered in its place.
    auto third = startRun();
    ASSERT_TRUE(playTheClip(*third));
    EXPECT_EQ(third->prompter.entryPanelShowings, 0);
}

TEST_F(RememberedPairing, APairingTheAppleTvNoLongerKnowsIsDroppedWithAWordAndThePinAsked)
{
    ASSERT_TRUE(sim.start({"--auth", "pin"})) << sim.error();
    const unsigned short port = sim.port();
    {
        auto first = startRun();
        answerThePinPanel(*first);
        ASSERT_TRUE(playTheClip(*first));
    }
    // The same Apple TV, reset: it knows no key any more.
    ASSERT_EQ(sim.stop(), 0);
    ASSERT_TRUE(sim.start({"--auth", "pin", "--listen", "127.0.0.1:" + std::to_string(port)})) << sim.error();

    auto second = startRun();
    ASSERT_TRUE(waitUntil([&] { return !second->prompter.alerts.isEmpty(); }, 10s)) << "a word why";
    EXPECT_EQ(second->prompter.alerts.size(), 1);
    EXPECT_TRUE(second->prompter.alerts[0].contains("no longer accepts"))
        << second->prompter.alerts[0].toStdString();
    EXPECT_FALSE(forgetItem(*second)->enabled) << "the refused pairing is forgotten";

    answerThePinPanel(*second);
    ASSERT_TRUE(playTheClip(*second)) << second->prompter.alerts.join('|').toStdString();
    EXPECT_EQ(second->prompter.entryPanelShowings, 1) << "the PIN is asked for";
    EXPECT_EQ(second->prompter.alerts.size(), 1);
    EXPECT_TRUE(forgetItem(*second)->enabled) << "the new pairing is remembered";
}

} // namespace
