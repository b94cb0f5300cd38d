// Playing on a current Apple TV, end to end: Orvanta without its window against the simulated
// Apple TV speaking the protocol of current systems (HomeKit-style pairing, the encrypted
// control connection, the remote-control session with its event connection and feedback, the
// property-list play request and /playback-info), real clips in a home of their own.
#include "AtvSimProcess.h"
#include "airplay/URLPanel.h"
#include "support/EventLoop.h"
#include "support/HeadlessOrvanta.h"
#include "support/MediaFiles.h"
#include "support/RecordedRequests.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

int count(const QList<RecordedRequest>& requests, const QByteArray& start)
{
    int n = 0;
    for (const RecordedRequest& request : requests) {
        n += request.bytes.startsWith(start) ? 1 : 0;
    }
    return n;
}

// The TXT record of an Apple TV that offers HomeKit-style pairing (bit 43, system pairing;
// with bit 48 transient pairing too) and legacy pairing (bit 27).
AirPlayTxtRecord appleTvRecord(bool transient)
{
    AirPlayTxtRecord txt;
    txt.features = (quint64{1} << AirPlayTxtRecord::SystemPairing) |
                   (quint64{1} << AirPlayTxtRecord::LegacyPairing) |
                   (transient ? quint64{1} << AirPlayTxtRecord::CoreUtilsPairingAndEncryption : 0);
    txt.deviceId = QStringLiteral("58:55:CA:1A:2B:3C");
    return txt;
}

class ModernAppleTv : public testing::Test
{
protected:
    void SetUp() override
    {
        QDir().mkpath(orvanta.home.filePath(QStringLiteral("Music")));
        for (const char* name : {"first.mp3", "second.mp3"}) {
            clips << orvanta.home.filePath(QStringLiteral("Music/") + QLatin1String(name));
        }
        QList<MediaFileSpec> specs;
        for (const QString& clip : clips) {
            specs.append({clip, QStringLiteral("mp3"), 30, {}, {}});
        }
        QString error;
        ASSERT_TRUE(makeMediaFiles(specs, &error)) << error.toStdString();
        for (const QString& clip : clips) {
            ASSERT_TRUE(orvanta.controller.addToPlayList(QFileInfo(clip).fileName(), QStringLiteral("Tests"),
                                                         QStringLiteral("Orvanta"), clip,
                                                         QStringLiteral("30")));
        }
        orvanta.controller.getSongsList();
    }

    void startSim(std::vector<std::string> arguments, bool transient = false)
    {
        arguments.insert(arguments.begin(), {"--protocol", "modern"});
        arguments.insert(arguments.end(), {"--record", record.toStdString()});
        ASSERT_TRUE(sim.start(arguments)) << sim.error();
        orvanta.launch();
        ASSERT_TRUE(connect(transient));
    }

    // Finds the Apple TV (with its TXT record) on 127.0.0.1 and connects to it, as discovery
    // does; true once the connection is open.
    bool connect(bool transient)
    {
        const int before = orvanta.connectionsOpened;
        orvanta.clientManager.addDevice({QStringLiteral("Simulated Apple TV"),
                                         QStringLiteral("atv-sim.local."), sim.port(),
                                         QStringLiteral("127.0.0.1"), appleTvRecord(transient)});
        return waitUntil([&] { return orvanta.connectionsOpened > before; });
    }

    std::optional<std::string> waitForSimLine(std::string_view prefix,
                                              std::chrono::milliseconds timeout = 15s)
    {
        std::optional<std::string> line;
        waitUntil([&] { return (line = sim.waitForLine(prefix, 0ms)).has_value(); }, timeout);
        return line;
    }

    // Answers the PIN panel with the PIN the Apple TV shows, or with that PIN spoiled.
    void answerThePinPanel(bool wrong = false)
    {
        orvanta.prompter.entryPanelAnswers.push_back([this, wrong](URLPanel& panel) {
            EXPECT_EQ(panel.purpose, URLPanel::Purpose::Pin);
            const auto line = sim.waitForLine("PIN ", 5s);
            ASSERT_TRUE(line.has_value()) << "the Apple TV showed no PIN";
            std::string pin = line->substr(4);
            if (wrong) {
                pin[0] = pin[0] == '9' ? '0' : static_cast<char>(pin[0] + 1);
            }
            panel.urlField = QString::fromStdString(pin);
            panel.onOpenUrl();
        });
    }

    bool waitForPlayingLook()
    {
        return waitUntil(
            [this] {
                return !orvanta.controls.txtSongName.isHidden() &&
                       orvanta.controls.progressIndicator.isHidden();
            },
            15s);
    }

    int recorded(const QByteArray& start) const { return count(readRecordedRequests(record), start); }

    QTemporaryDir dir;
    QString record = dir.filePath(QStringLiteral("requests.jsonl"));
    AtvSimProcess sim;
    HeadlessOrvanta orvanta;
    QStringList clips;
};

TEST_F(ModernAppleTv, PinPairingThenTheSessionPlaysPausesResumesSeeksAndStops)
{
    answerThePinPanel();
    startSim({});
    EXPECT_EQ(orvanta.controller.pairingPath(), PairingPath::HomeKit);
    EXPECT_FALSE(sim.waitForLine("PIN ", 0ms).has_value()) << "no PIN before an item is chosen";

    orvanta.controller.tableViewShouldSelectRow(0);
    ASSERT_TRUE(waitForSimLine("PAIRED ").has_value());
    ASSERT_TRUE(waitForSimLine("VERIFIED ").has_value());
    ASSERT_TRUE(waitForSimLine("SESSION ").has_value()) << "SETUP and RECORD on the encrypted connection";
    ASSERT_TRUE(waitForSimLine("EVENTS-ANSWERED ").has_value()) << "the updateInfo is answered";
    EXPECT_EQ(orvanta.prompter.entryPanelShowings, 1);

    const auto accepted = waitForSimLine("PLAY-ACCEPTED ");
    ASSERT_TRUE(accepted.has_value());
    EXPECT_NE(accepted->find("/Music/first.mp3"), std::string::npos) << *accepted;
    ASSERT_TRUE(waitForSimLine("PLAYING ").has_value());
    ASSERT_TRUE(waitForPlayingLook());
    EXPECT_EQ(orvanta.controls.txtSongName.text(), "first.mp3");
    EXPECT_GT(recorded("GET /playback-info "), 0);
    EXPECT_EQ(recorded("GET /scrub "), 0);

    orvanta.controller.pause();
    ASSERT_TRUE(waitUntil([this] { return recorded("POST /rate?value=0.000000 ") == 1; }));
    const int pollsAtPause = recorded("GET /playback-info ");
    ASSERT_TRUE(waitUntil([&] { return recorded("GET /playback-info ") >= pollsAtPause + 2; }, 5s));
    const double pausedAt = orvanta.controls.playSlider.doubleValue();
    ASSERT_TRUE(waitUntil([&] { return recorded("GET /playback-info ") >= pollsAtPause + 3; }, 5s));
    EXPECT_EQ(orvanta.controls.playSlider.doubleValue(), pausedAt) << "paused";
    orvanta.controller.pause();
    ASSERT_TRUE(waitUntil([&] { return orvanta.controls.playSlider.doubleValue() > pausedAt; }, 5s))
        << "resumed";
    EXPECT_EQ(recorded("POST /rate?value=1.000000 "), 1);

    orvanta.controls.playSlider.setDoubleValue(20.0);
    orvanta.controller.seekPlayer();
    ASSERT_TRUE(waitUntil([this] { return recorded("POST /scrub?position=20.000000 ") == 1; }, 5s));
    ASSERT_TRUE(waitUntil([this] { return orvanta.controls.playSlider.doubleValue() > 20.0; }, 5s));
    EXPECT_LT(orvanta.controls.playSlider.doubleValue(), 25.0);

    ASSERT_TRUE(waitForSimLine("FEEDBACK ", 5s).has_value()) << "feedback every 2 s";

    orvanta.controller.play();
    ASSERT_TRUE(waitUntil([this] { return orvanta.controller.currentlyPlayingSongID() == -1; }, 3s));
    EXPECT_GE(recorded("POST /stop "), 1);
    EXPECT_TRUE(orvanta.prompter.alerts.isEmpty()) << orvanta.prompter.alerts.join('|').toStdString();
    EXPECT_EQ(orvanta.prompter.entryPanelShowings, 1);
}

TEST_F(ModernAppleTv, WrongPinIsToldAndTheNextPinPairs)
{
    answerThePinPanel(true);
    answerThePinPanel();
    startSim({});
    orvanta.controller.tableViewShouldSelectRow(0);

    ASSERT_TRUE(waitForSimLine("VERIFIED ").has_value());
    EXPECT_EQ(orvanta.prompter.entryPanelShowings, 2);
    ASSERT_EQ(orvanta.prompter.alerts.size(), 1);
    EXPECT_TRUE(orvanta.prompter.alerts[0].contains("not the one"))
        << orvanta.prompter.alerts[0].toStdString();
    ASSERT_TRUE(waitForSimLine("SESSION ").has_value());
}

TEST_F(ModernAppleTv, SecondConnectionVerifiesWithoutPinAndPlays)
{
    answerThePinPanel();
    startSim({});
    orvanta.controller.tableViewShouldSelectRow(0);
    const auto paired = waitForSimLine("PAIRED ");
    ASSERT_TRUE(paired.has_value());
    const int pairedOn = std::stoi(paired->substr(7));
    ASSERT_TRUE(waitForSimLine("PLAYING ").has_value());
    ASSERT_TRUE(waitForPlayingLook());

    ASSERT_TRUE(connect(false));
    ASSERT_TRUE(waitForSimLine("VERIFIED ").has_value());
    ASSERT_TRUE(waitForSimLine("SESSION ").has_value());
    orvanta.controller.tableViewShouldSelectRow(1);
    ASSERT_TRUE(waitForSimLine("PLAYING ").has_value());
    ASSERT_TRUE(waitForPlayingLook());
    EXPECT_EQ(orvanta.prompter.entryPanelShowings, 1) << "the remembered pairing needs no PIN";
    EXPECT_GT(readRecordedRequests(record).back().connection, pairedOn) << "plays on the new connection";
}

TEST_F(ModernAppleTv, ALaterRunOverTheSameDataPlaysWithoutAPinUntilTheAppleTvIsForgotten)
{
    answerThePinPanel();
    startSim({});
    orvanta.controller.tableViewShouldSelectRow(0);
    ASSERT_TRUE(waitForSimLine("PAIRED ").has_value());
    ASSERT_TRUE(waitForSimLine("PLAYING ").has_value());
    ASSERT_TRUE(waitForPlayingLook());

    HeadlessOrvanta later(Scheduler::system(), orvanta.home.filePath(QStringLiteral(".local/share")));
    later.launch();
    ASSERT_TRUE(later.controller.addToPlayList(QStringLiteral("first.mp3"), QStringLiteral("Tests"),
                                               QStringLiteral("Orvanta"), clips[0], QStringLiteral("30")));
    later.controller.getSongsList();
    const int before = later.connectionsOpened;
    later.clientManager.addDevice({QStringLiteral("Simulated Apple TV"), QStringLiteral("atv-sim.local."),
                                   sim.port(), QStringLiteral("127.0.0.1"), appleTvRecord(false)});
    ASSERT_TRUE(waitUntil([&] { return later.connectionsOpened > before; }));
    later.controller.tableViewShouldSelectRow(0);
    ASSERT_TRUE(waitForSimLine("VERIFIED ").has_value());
    ASSERT_TRUE(waitForSimLine("PLAYING ").has_value());
    EXPECT_EQ(later.prompter.entryPanelShowings, 0) << "the pairing of the run before needs no PIN";
    EXPECT_TRUE(later.prompter.alerts.isEmpty()) << later.prompter.alerts.join('|').toStdString();

    ASSERT_TRUE(waitUntil(
        [&] { return later.controller.playback().phase() == PlaybackSession::Phase::Playing; }, 15s));
    later.controller.play();
    ASSERT_TRUE(waitUntil(
        [&] { return later.controller.playback().phase() == PlaybackSession::Phase::Finished; }, 10s));
    later.controller.forgetThisAppleTv();
    later.prompter.entryPanelAnswers.push_back([this](URLPanel& panel) {
        const auto line = sim.waitForLine("PIN ", 5s);
        ASSERT_TRUE(line.has_value()) << "the Apple TV showed no PIN";
        panel.urlField = QString::fromStdString(line->substr(4));
        panel.onOpenUrl();
    });
    ASSERT_TRUE(waitForSimLine("PAIRED ").has_value()) << "a forgotten Apple TV asks for a PIN again";
    EXPECT_EQ(later.prompter.entryPanelShowings, 1);
    ASSERT_TRUE(waitForSimLine("SESSION ").has_value());
    later.controller.tableViewShouldSelectRow(0);
    ASSERT_TRUE(waitForSimLine("PLAYING ", 20s).has_value());
    EXPECT_EQ(later.prompter.entryPanelShowings, 1);
}

TEST_F(ModernAppleTv, PairingTheAppleTvForgotIsForgottenToldAndMadeAgain)
{
    answerThePinPanel();
    startSim({});
    orvanta.controller.tableViewShouldSelectRow(0);
    const auto paired = waitForSimLine("PAIRED ");
    ASSERT_TRUE(paired.has_value());
    ASSERT_TRUE(waitForSimLine("PLAYING ").has_value());
    ASSERT_TRUE(waitForPlayingLook());
    const std::string controller = paired->substr(paired->rfind(' ') + 1);
    ASSERT_TRUE(sim.sendCommand("forget " + controller));
    ASSERT_TRUE(waitForSimLine("FORGOTTEN ").has_value());

    answerThePinPanel();
    orvanta.controller.tableViewShouldSelectRow(0);
    ASSERT_TRUE(waitForSimLine("PLAYING ", 20s).has_value());
    EXPECT_EQ(orvanta.prompter.entryPanelShowings, 2);
    ASSERT_FALSE(orvanta.prompter.alerts.isEmpty());
    EXPECT_TRUE(orvanta.prompter.alerts[0].contains("no longer knows"))
        << orvanta.prompter.alerts[0].toStdString();
}

TEST_F(ModernAppleTv, TransientPairingNeedsNoPin)
{
    startSim({"--transient"}, true);
    EXPECT_EQ(orvanta.controller.pairingPath(), PairingPath::HomeKitTransient);
    ASSERT_TRUE(waitForSimLine("TRANSIENT ").has_value());
    ASSERT_TRUE(waitForSimLine("SESSION ").has_value());
    orvanta.controller.tableViewShouldSelectRow(0);
    ASSERT_TRUE(waitForSimLine("PLAYING ").has_value());
    ASSERT_TRUE(waitForPlayingLook());
    EXPECT_EQ(orvanta.prompter.entryPanelShowings, 0);
}

TEST_F(ModernAppleTv, TransientPairingRefusedFallsBackToThePin)
{
    startSim({}, true);
    ASSERT_TRUE(waitForSimLine("PAIR-SETUP-M2 ").has_value());
    ASSERT_TRUE(waitUntil([this] { return !orvanta.clientManager.isConnectionOpen(); }));
    EXPECT_EQ(orvanta.prompter.entryPanelShowings, 0) << "no PIN before an item is chosen";
    answerThePinPanel();
    orvanta.controller.tableViewShouldSelectRow(0);
    ASSERT_TRUE(waitForSimLine("VERIFIED ").has_value());
    EXPECT_EQ(orvanta.prompter.entryPanelShowings, 1);
    EXPECT_TRUE(orvanta.prompter.alerts.isEmpty()) << orvanta.prompter.alerts.join('|').toStdString();
}

TEST_F(ModernAppleTv, PositionFromScrubWhenPlaybackInfoAnswers500)
{
    startSim({"--transient", "--playback-info-500"}, true);
    orvanta.controller.tableViewShouldSelectRow(0);
    ASSERT_TRUE(waitForSimLine("PLAYING ").has_value());
    ASSERT_TRUE(waitForPlayingLook()) << "the position comes from GET /scrub";
    EXPECT_EQ(recorded("GET /playback-info "), 1) << "asked once, then no more on this connection";
    EXPECT_GT(recorded("GET /scrub "), 0);
}

TEST_F(ModernAppleTv, CancelledPinPanelEndsTheStartWithoutAWord)
{
    startSim({});
    orvanta.controller.tableViewShouldSelectRow(0);
    ASSERT_TRUE(waitUntil([this] { return orvanta.prompter.entryPanelShowings == 1; }));
    ASSERT_TRUE(sim.waitForLine("PIN ", 0ms).has_value()) << "the PIN of the cancelled panel";
    ASSERT_TRUE(waitUntil([this] { return !orvanta.clientManager.isConnectionOpen(); }));
    EXPECT_EQ(orvanta.controller.playback().phase(), PlaybackSession::Phase::Idle);
    answerThePinPanel();
    orvanta.controller.tableViewShouldSelectRow(0);
    ASSERT_TRUE(waitForSimLine("PLAYING ", 20s).has_value()) << "choosing an item pairs again";
    EXPECT_EQ(orvanta.prompter.entryPanelShowings, 2);
    EXPECT_TRUE(orvanta.prompter.alerts.isEmpty()) << orvanta.prompter.alerts.join('|').toStdString();
}

// An Apple TV whose pairing answers cannot be trusted: each ends the attempt with a word to the
// user and nothing plays; the connection is not encrypted on its word.
TEST_F(ModernAppleTv, UntrustworthyPairingAnswersEndTheAttemptWithAWord)
{
    struct Case
    {
        std::vector<std::string> arguments;
        const char* told;
    };
    const Case cases[] = {
        {{"--spoil-setup-signature"}, "signature"},
        {{"--spoil-verify-signature"}, "signature"},
        {{"--verify-answer-length", "40"}, "could not verify"},
        {{"--verify-answer-length", "4000"}, "could not verify"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        HeadlessOrvanta other;
        AtvSimProcess hostile;
        std::vector<std::string> arguments{"--protocol", "modern"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ASSERT_TRUE(hostile.start(arguments)) << hostile.error();
        other.prompter.entryPanelAnswers.push_back([&hostile](URLPanel& panel) {
            const auto line = hostile.waitForLine("PIN ", 5s);
            ASSERT_TRUE(line.has_value());
            panel.urlField = QString::fromStdString(line->substr(4));
            panel.onOpenUrl();
        });
        other.launch();
        other.clientManager.addDevice({QStringLiteral("Hostile Apple TV"), QStringLiteral("hostile.local."),
                                       hostile.port(), QStringLiteral("127.0.0.1"), appleTvRecord(false)});
        other.controller.tableViewShouldSelectRow(0);
        ASSERT_TRUE(waitUntil([&] { return !other.prompter.alerts.isEmpty(); }, 15s));
        EXPECT_TRUE(other.prompter.alerts.front().contains(QLatin1String(c.told)))
            << other.prompter.alerts.front().toStdString();
        EXPECT_FALSE(hostile.waitForLine("ENCRYPTED ", 0ms).has_value());
        EXPECT_FALSE(other.clientManager.isConnectionOpen());
    }
}

} // namespace
