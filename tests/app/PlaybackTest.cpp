// The playback flow on the controller, with a real TCP peer standing for the Apple TV and a
// clock the test drives: which requests go out and when, how the window's look follows the
// playback state, what the user is told when the Apple TV says no.
#include "app/RecentDocuments.h"
#include "support/EventLoop.h"
#include "support/HeadlessOrvanta.h"
#include "support/ManualScheduler.h"
#include "support/MediaFiles.h"
#include "support/TcpPeer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

const QByteArray agentA =
    "User-Agent: iTunes/12.7 (Macintosh; Intel Mac OS X 10.13.1) AppleWebKit/535.18.5\r\n";
const QByteArray stopRequest =
    "POST /stop HTTP/1.1\r\n" + agentA + "Content-Length: 0\r\nContent-Type: text/parameters\r\n\r\n";
const QByteArray okAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

QByteArray progressAnswer(const QByteArray& duration, const QByteArray& position)
{
    const QByteArray body = "duration: " + duration + "\nposition: " + position;
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

Playlist item(const QString& name, const QString& path)
{
    Playlist record;
    record.songName = name;
    record.songAlbum = name + QStringLiteral(" album");
    record.songArtist = QStringLiteral("Unknown");
    record.songPath = path;
    record.songTime = QStringLiteral("215");
    return record;
}

class PlaybackTest : public testing::Test
{
protected:
    // One short MP3, made once and copied where each test's items lie.
    static void SetUpTestSuite()
    {
        clips = std::make_unique<QTemporaryDir>();
        QString error;
        clipMade =
            clips->isValid() &&
            makeMediaFiles(
                {{clips->filePath(QStringLiteral("clip.mp3")), QStringLiteral("mp3"), 1.0, {}, {}}}, &error);
        clipError = error;
    }
    static void TearDownTestSuite() { clips.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(clipMade) << clipError.toStdString();
        orvanta.launch();
        // The second item lies outside the home folder.
        list = {item(QStringLiteral("One"), orvanta.home.filePath(QStringLiteral("Music/one two.mp3"))),
                item(QStringLiteral("Two"), elsewhere.filePath(QStringLiteral("two.mp3"))),
                item(QStringLiteral("Three"), orvanta.home.filePath(QStringLiteral("Music/three.mp3")))};
        for (const Playlist& record : list) {
            QDir().mkpath(QFileInfo(record.songPath).path());
            ASSERT_TRUE(QFile::copy(clips->filePath(QStringLiteral("clip.mp3")), record.songPath))
                << record.songPath.toStdString();
        }
        orvanta.controller.setArrPlayList(list);
    }

    static inline std::unique_ptr<QTemporaryDir> clips;
    static inline bool clipMade = false;
    static inline QString clipError;
    QTemporaryDir elsewhere;

    void connect() { ASSERT_TRUE(orvanta.connectByAddress(peer.port())); }

    quint64 requestCount() const { return orvanta.clientManager.connection().sentRequests(); }

    // Waits until the peer has received `count` requests more than the test has looked at,
    // and gives them. Requests here carry no body: each ends with its empty line.
    QByteArray sent(int count)
    {
        if (peer.connectionCount() - 1 != m_seenConnection) {
            m_seenConnection = peer.connectionCount() - 1;
            m_seen = 0;
        }
        const auto fresh = [this] { return peer.received(m_seenConnection).mid(m_seen); };
        waitUntil([&] { return fresh().count("\r\n\r\n") >= count; });
        const QByteArray requests = fresh();
        m_seen += requests.size();
        return requests;
    }

    // Lets the clock run, a little at a time, until the next request goes out.
    bool nextRequestGoesOut()
    {
        const quint64 before = requestCount();
        return waitUntil([&] {
            clock.advance(100ms);
            return requestCount() > before;
        });
    }

    // Answers the oldest unanswered request.
    void answer(const QByteArray& bytes) { peer.send(peer.connectionCount() - 1, bytes); }

    // Starts item `index` on the connected Apple TV, which takes the play request.
    void startPlaying(qint64 index)
    {
        orvanta.controller.setIsAuthorized(true);
        orvanta.controller.StartPlayingMusic(index);
        ASSERT_TRUE(waitUntil([this] { return orvanta.controller.commandType() == "PlayCommand"; }));
        ASSERT_TRUE(sent(1).startsWith("POST /play "));
        const quint64 before = requestCount();
        answer(okAnswer);
        // The first position request follows the play request's success at once.
        ASSERT_TRUE(waitUntil([&] {
            clock.runDue();
            return requestCount() > before;
        }));
        ASSERT_TRUE(sent(1).startsWith("GET /scrub "));
    }

    Controls& controls() { return orvanta.controls; }

    ManualScheduler clock;
    TcpPeer peer;
    HeadlessOrvanta orvanta{clock};
    QList<Playlist> list;
    int m_seenConnection = -1;
    qsizetype m_seen = 0;
};

TEST_F(PlaybackTest, RowChosenWithoutAnAppleTvAlertsAndTheTableComesBackAfterThreeSeconds)
{
    EXPECT_FALSE(orvanta.controller.tableViewShouldSelectRow(1));
    EXPECT_EQ(orvanta.prompter.alerts, QStringList{"No any AppleTV found"});
    EXPECT_FALSE(controls().playListTable.isEnabled());
    EXPECT_EQ(orvanta.controller.currentlyPlayingSongID(), -1);
    clock.advance(2999ms);
    EXPECT_FALSE(controls().playListTable.isEnabled());
    clock.advance(1ms);
    EXPECT_TRUE(controls().playListTable.isEnabled());
}

TEST_F(PlaybackTest, RowChosenBeforeAuthorizationSendsAStopAndAnAppleTvThatTakesItPlays)
{
    connect();
    EXPECT_FALSE(orvanta.controller.tableViewShouldSelectRow(1));
    EXPECT_EQ(orvanta.controller.currentlyPlayingSongID(), 1);
    EXPECT_EQ(sent(1), stopRequest);
    EXPECT_TRUE(controls().progressIndicator.isHidden()) << "nothing starts before the Apple TV says yes";

    answer(okAnswer);
    ASSERT_TRUE(waitUntil([this] { return orvanta.controller.isAuthorized(); }));
    EXPECT_FALSE(controls().progressIndicator.isHidden());
    EXPECT_TRUE(sent(1).startsWith("POST /play HTTP/1.1\r\n"));
}

TEST_F(PlaybackTest, RowChosenWhenAuthorizedStopsThenPlaysTheFileFromTheMediaServer)
{
    connect();
    orvanta.controller.setIsAuthorized(true);
    orvanta.controller.tableViewShouldSelectRow(0);
    ASSERT_TRUE(waitUntil([this] { return orvanta.controller.commandType() == "PlayCommand"; }));

    ASSERT_EQ(sent(1), stopRequest);
    answer(okAnswer);
    const QByteArray requests = stopRequest + sent(1);
    const QString urlPath = orvanta.controller.mediaUrlPath(list[0]);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^/[A-Za-z0-9_-]{32}/Music/one%20two.mp3$"))
                    .match(urlPath)
                    .hasMatch())
        << urlPath.toStdString();
    const QString url =
        QStringLiteral("http://127.0.0.1:%1%2").arg(orvanta.controller.mediaServerPort()).arg(urlPath);
    const QByteArray body = QStringLiteral("Content-Location: %1\nStart-Position: 0\n").arg(url).toUtf8();
    EXPECT_EQ(requests.mid(stopRequest.size()),
              QStringLiteral("POST /play HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n"
                             "Content-Location: %2\r\nStart-Position: 0\r\n"
                             "Content-Type: text/parameters\r\nContent-Length: %3\r\n\r\n")
                      .arg(peer.port())
                      .arg(url)
                      .arg(body.size())
                      .toUtf8() +
                  body);
    EXPECT_NE(orvanta.controller.mediaServerPort(), 0) << "the connection started a media server";
    EXPECT_FALSE(controls().progressIndicator.isHidden());
    EXPECT_FALSE(controls().lblStartingInfo.isHidden());
    EXPECT_TRUE(controls().txtSongName.isHidden());
    EXPECT_EQ(controls().txtSongName.text(), "One");
    EXPECT_EQ(controls().txtAlbumName.text(), "One album");
    EXPECT_EQ(controls().btnPause.identifier(), "pause");
    EXPECT_TRUE(controls().btnPause.isEnabled());
    EXPECT_TRUE(controls().btnPlay.isEnabled());
    EXPECT_TRUE(controls().playSlider.isEnabled());

    QFile recent(RecentDocuments::listPath());
    ASSERT_TRUE(recent.open(QIODevice::ReadOnly));
    EXPECT_TRUE(recent.readAll().contains("Music/one%20two.mp3"));
}

class PlayRefused : public PlaybackTest, public testing::WithParamInterface<const char*>
{};

TEST_P(PlayRefused, IsToldAndTheWindowGoesBackToItsLookBeforeTheClick)
{
    connect();
    orvanta.controller.setIsAuthorized(true);
    orvanta.controller.tableViewShouldSelectRow(2);
    ASSERT_EQ(sent(1), stopRequest);
    answer(okAnswer);
    ASSERT_TRUE(sent(1).startsWith("POST /play "));
    answer(QByteArray("HTTP/1.1 ") + GetParam() + "\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(waitUntil([this] { return !orvanta.prompter.alerts.isEmpty(); }));
    EXPECT_TRUE(orvanta.prompter.alerts[0].contains(
        QStringLiteral("could not play \u201cThree\u201d (%1)").arg(QString::fromLatin1(GetParam()))))
        << orvanta.prompter.alerts[0].toStdString();
    EXPECT_TRUE(controls().progressIndicator.isHidden());
    EXPECT_TRUE(controls().lblStartingInfo.isHidden());
    EXPECT_FALSE(controls().btnPause.isEnabled());
    EXPECT_EQ(orvanta.controller.currentlyPlayingSongID(), -1);
    const quint64 before = requestCount();
    clock.advance(10s);
    EXPECT_EQ(requestCount(), before) << "no position is asked of a refused item";

    orvanta.controller.tableViewShouldSelectRow(1);
    EXPECT_EQ(orvanta.prompter.alerts.size(), 1) << "another item may be chosen at once";
}

INSTANTIATE_TEST_SUITE_P(Statuses, PlayRefused,
                         testing::Values("404 Not Found", "500 Internal Server Error",
                                         "501 Not Implemented"));

TEST_F(PlaybackTest, StartThatShowsNoPositionWithinTwentySecondsIsEnded)
{
    connect();
    const auto started = clock.now();
    startPlaying(0);
    // The Apple TV reaches the media server (else the start ends sooner, for the network).
    QTcpSocket fetch;
    fetch.connectToHost(QHostAddress::LocalHost, orvanta.controller.mediaServerPort());
    ASSERT_TRUE(fetch.waitForConnected(5000));
    while (orvanta.prompter.alerts.isEmpty() && clock.now() - started < 30s) {
        answer(progressAnswer("0.000000", "0.000000"));
        ASSERT_TRUE(nextRequestGoesOut());
    }
    ASSERT_EQ(orvanta.prompter.alerts.size(), 1);
    EXPECT_GE(clock.now() - started, 20s);
    EXPECT_LT(clock.now() - started, 21s);
    EXPECT_TRUE(
        orvanta.prompter.alerts[0].contains("did not start playing \u201cOne\u201d within 20 seconds"));
    EXPECT_TRUE(waitUntil([this] { return peer.received(0).endsWith(stopRequest); }))
        << "the Apple TV is told to stop";
    EXPECT_TRUE(controls().progressIndicator.isHidden());
}

TEST_F(PlaybackTest, PositionRequestsGoOutOneAtATimeASecondApart)
{
    connect();
    startPlaying(0);
    const quint64 before = requestCount();
    orvanta.controller.GetPlayBackProcess();
    clock.advance(5s);
    EXPECT_EQ(requestCount(), before) << "the first is still unanswered";

    answer(progressAnswer("215.000000", "5.000000"));
    ASSERT_TRUE(waitUntil([this] { return !controls().txtSongName.isHidden(); }));
    EXPECT_EQ(requestCount(), before)
        << "the last went out more than a second ago, but the next waits for its turn";
    clock.runDue();
    EXPECT_EQ(requestCount(), before + 1);
    EXPECT_EQ(sent(1),
              QStringLiteral("GET /scrub HTTP/1.1 \r\nHost: 127.0.0.1:%1\r\n").arg(peer.port()).toUtf8() +
                  agentA + "Content-Type: text/parameters\r\n\r\n");

    answer(progressAnswer("215.000000", "6.000000"));
    ASSERT_TRUE(waitUntil([this] { return controls().txtDuration.text() == "00:06 / 03:35"; }));
    clock.advance(999ms);
    EXPECT_EQ(requestCount(), before + 1);
    clock.advance(1ms);
    EXPECT_EQ(requestCount(), before + 2);
}

TEST_F(PlaybackTest, NoPositionIsAskedAfterStopOrAfterTheEnd)
{
    connect();
    startPlaying(0);
    answer(progressAnswer("215.000000", "5.000000"));
    ASSERT_TRUE(waitUntil([this] { return !controls().txtSongName.isHidden(); }));
    orvanta.controller.play();
    EXPECT_EQ(sent(1), stopRequest);
    answer(okAnswer);
    const quint64 afterStop = requestCount();
    clock.advance(10s);
    EXPECT_EQ(requestCount(), afterStop);

    startPlaying(1);
    answer(progressAnswer("215.000000", "215.000000"));
    ASSERT_TRUE(waitUntil([this] { return orvanta.controller.isPlayFinished(); }));
    const quint64 afterEnd = requestCount();
    clock.advance(10s);
    EXPECT_EQ(requestCount(), afterEnd);
}

TEST_F(PlaybackTest, UnansweredPositionRequestsGoOnUntilThirtyInARowEndTheItem)
{
    connect();
    startPlaying(0);
    answer(progressAnswer("215.000000", "5.000000"));
    for (int failures = 1; failures < PlaybackSession::maxFailedPolls; ++failures) {
        ASSERT_TRUE(nextRequestGoesOut()) << failures;
        answer("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
    }
    ASSERT_TRUE(nextRequestGoesOut());
    EXPECT_TRUE(orvanta.prompter.alerts.isEmpty());
    answer("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(waitUntil([this] { return !orvanta.prompter.alerts.isEmpty(); }));
    EXPECT_TRUE(orvanta.prompter.alerts[0].contains("no longer says where \u201cOne\u201d is"));
    EXPECT_EQ(orvanta.controller.currentlyPlayingSongID(), -1);
}

TEST_F(PlaybackTest, SecondRowWhileTheFirstStartsIsRefused)
{
    connect();
    orvanta.controller.setIsAuthorized(true);
    orvanta.controller.tableViewShouldSelectRow(0);
    clock.advance(3s);
    orvanta.controller.tableViewShouldSelectRow(2);
    EXPECT_EQ(orvanta.prompter.alerts, QStringList{"You can not play another song while one is initialize"});
    EXPECT_EQ(orvanta.controller.currentlyPlayingSongID(), 0);
}

struct ButtonCase
{
    int items;
    qint64 index;
    bool previous;
    bool next;
};

class ButtonRules : public PlaybackTest, public testing::WithParamInterface<ButtonCase>
{};

TEST_P(ButtonRules, FollowThePositionInTheListWhenStartedAndWhenStepped)
{
    const ButtonCase c = GetParam();
    orvanta.controller.setArrPlayList(list.mid(0, c.items));
    connect();

    orvanta.controller.StartPlayingMusic(c.index);
    EXPECT_EQ(controls().btnPrevious.isEnabled(), c.previous);
    EXPECT_EQ(controls().btnNext.isEnabled(), c.next);

    orvanta.controller.updateSongProgress(QStringLiteral("215"), QStringLiteral("5"));
    orvanta.controller.setCurrentlyPlayingSongID(c.index == 0 ? c.items - 1 : c.index - 1);
    orvanta.controller.PlayNext();
    ASSERT_EQ(orvanta.controller.currentlyPlayingSongID(), c.index);
    EXPECT_EQ(controls().btnPrevious.isEnabled(), c.previous) << "after stepping";
    EXPECT_EQ(controls().btnNext.isEnabled(), c.next) << "after stepping";
}

INSTANTIATE_TEST_SUITE_P(Positions, ButtonRules,
                         testing::Values(ButtonCase{1, 0, false, false}, ButtonCase{3, 0, false, true},
                                         ButtonCase{3, 1, true, true}, ButtonCase{3, 2, true, false}));

struct StepCase
{
    const char* name;
    qint64 from;
    bool next;
    qint64 to;
};

class Stepping : public PlaybackTest, public testing::WithParamInterface<StepCase>
{};

TEST_P(Stepping, WrapsAtBothEnds)
{
    connect();
    orvanta.controller.setCurrentlyPlayingSongID(GetParam().from);
    if (GetParam().next) {
        orvanta.controller.Next();
    } else {
        orvanta.controller.Previous();
    }
    EXPECT_EQ(orvanta.controller.currentlyPlayingSongID(), GetParam().to);
    EXPECT_EQ(sent(1), stopRequest) << "stepping stops the item before";
    answer(okAnswer);
    const QByteArray requests = sent(1);
    EXPECT_TRUE(
        requests.contains(QUrl::toPercentEncoding(QFileInfo(list[GetParam().to].songPath).fileName())));
}

INSTANTIATE_TEST_SUITE_P(Ends, Stepping,
                         testing::Values(StepCase{"next_from_the_last", 2, true, 0},
                                         StepCase{"next_with_nothing_chosen", -1, true, 0},
                                         StepCase{"previous_from_the_first", 0, false, 2},
                                         StepCase{"previous_with_nothing_chosen", -1, false, 2}),
                         [](const testing::TestParamInfo<StepCase>& test) {
                             return std::string(test.param.name);
                         });

TEST_F(PlaybackTest, IndexThatNamesNoItemStartsNothingAndLeavesTheWindowAsItWas)
{
    connect();
    const quint64 before = requestCount();
    orvanta.controller.setArrPlayList({});
    orvanta.controller.Next();
    orvanta.controller.StartPlayingMusic(-1);
    orvanta.controller.StartPlayingMusic(7);
    EXPECT_TRUE(controls().progressIndicator.isHidden());
    EXPECT_FALSE(controls().btnPlay.isEnabled());
    EXPECT_EQ(orvanta.controller.currentlyPlayingSongID(), -1);
    EXPECT_EQ(requestCount(), before);
}

TEST_F(PlaybackTest, StepWhileStartingIsRefused)
{
    connect();
    orvanta.controller.StartPlayingMusic(0);
    orvanta.controller.Next();
    orvanta.controller.Previous();
    EXPECT_EQ(orvanta.prompter.alerts,
              QStringList(2, QStringLiteral("You can not play another song while one is initialize")));
}

TEST_F(PlaybackTest, StopActionEndsTheItemASecondAfterTheStopRequest)
{
    connect();
    startPlaying(1);
    answer(progressAnswer("215.000000", "0.500000"));
    orvanta.controller.play();
    EXPECT_EQ(sent(1), stopRequest);
    clock.advance(999ms);
    EXPECT_EQ(orvanta.controller.currentlyPlayingSongID(), 1);
    clock.advance(1ms);
    EXPECT_EQ(orvanta.controller.currentlyPlayingSongID(), -1);
    EXPECT_TRUE(orvanta.controller.isPlayFinished());
    EXPECT_EQ(controls().btnPause.identifier(), "play");
    EXPECT_EQ(controls().btnPause.image(), "playBtn");
    EXPECT_FALSE(controls().btnPause.isEnabled());
    EXPECT_TRUE(controls().btnPlay.isEnabled());
}

TEST_F(PlaybackTest, ToggleSendsRateZeroThenRateOne)
{
    connect();
    startPlaying(0);
    answer(progressAnswer("215.000000", "5.000000"));
    orvanta.controller.pause();
    EXPECT_EQ(controls().btnPause.identifier(), "play");
    EXPECT_EQ(controls().btnPause.image(), "playBtn");
    EXPECT_EQ(sent(1), "POST /rate?value=0.000000 HTTP/1.1\r\n" + agentA +
                           "Content-Length: 0\r\nContent-Type: text/parameters\r\n\r\n");
    answer(okAnswer);
    orvanta.controller.pause();
    EXPECT_EQ(controls().btnPause.identifier(), "pause");
    EXPECT_EQ(controls().btnPause.image(), "pauseBtn");
    EXPECT_EQ(sent(1), "POST /rate?value=1.000000 HTTP/1.1\r\n" + agentA +
                           "Content-Length: 0\r\nContent-Type: text/parameters\r\n\r\n");
}

TEST_F(PlaybackTest, ProgressReportsMoveTheWindowFromStartingToPlayingToFinished)
{
    connect();
    orvanta.controller.StartPlayingMusic(0);
    struct Step
    {
        QString position;
        bool titleShown;
        bool indicatorShown;
        bool finished;
        QString time;
    };
    const Step steps[] = {
        {QStringLiteral("0.500000"), false, true, false, QStringLiteral("00:00 / 03:35")},
        {QStringLiteral("1.000000"), false, true, false, QStringLiteral("00:01 / 03:35")},
        {QStringLiteral("1.500000"), true, false, false, QStringLiteral("00:01 / 03:35")},
        {QStringLiteral("0.800000"), false, true, false, QStringLiteral("00:00 / 03:35")},
        {QStringLiteral("215.000000"), false, false, true, QStringLiteral("03:35 / 03:35")},
        {QStringLiteral("0.000000"), false, false, true, QStringLiteral("03:35 / 03:35")},
    };
    for (const Step& step : steps) {
        orvanta.controller.updateSongProgress(QStringLiteral("215.000000"), step.position);
        const std::string at = step.position.toStdString();
        EXPECT_EQ(!controls().txtSongName.isHidden(), step.titleShown) << at;
        EXPECT_EQ(!controls().txtAlbumName.isHidden(), step.titleShown) << at;
        EXPECT_EQ(!controls().progressIndicator.isHidden(), step.indicatorShown) << at;
        EXPECT_EQ(!controls().lblStartingInfo.isHidden(), step.indicatorShown) << at;
        EXPECT_EQ(orvanta.controller.isPlayFinished(), step.finished) << at;
        EXPECT_EQ(controls().txtDuration.text(), step.time) << at;
        EXPECT_EQ(controls().playSlider.maxValue(), 215.0) << at;
    }

    orvanta.controller.StartPlayingMusic(1);
    orvanta.controller.updateSongProgress(QStringLiteral("n/a"), QStringLiteral(""));
    EXPECT_EQ(controls().txtDuration.text(), "00:00 / 00:00");
    EXPECT_EQ(controls().playSlider.maxValue(), 0.0);
}

TEST_F(PlaybackTest, SeekGoesOutOnlyPastTheFirstSecondAndCarriesSixDecimals)
{
    connect();
    startPlaying(0);
    const quint64 before = requestCount();
    controls().playSlider.setDoubleValue(12.5);
    orvanta.controller.seekPlayer();
    EXPECT_EQ(requestCount(), before) << "nothing has played yet";

    answer(progressAnswer("215", "5"));
    ASSERT_TRUE(waitUntil([this] { return !controls().txtSongName.isHidden(); }));
    controls().playSlider.setDoubleValue(12.5);
    orvanta.controller.seekPlayer();
    EXPECT_EQ(sent(1), QStringLiteral("POST /scrub?position=12.500000 HTTP/1.1 \r\nHost: 127.0.0.1:%1\r\n")
                               .arg(peer.port())
                               .toUtf8() +
                           agentA + "Content-Type: text/parameters\r\n\r\n");
}

TEST(TimeFormatted, WritesMinutesAndHours)
{
    const std::pair<qint32, const char*> cases[] = {{0, "00:00"},       {59, "00:59"},      {3599, "59:59"},
                                                    {3600, "01:00:00"}, {3661, "01:01:01"}, {-4, "00:00"}};
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(AppDelegate::timeFormatted(seconds), text) << seconds;
    }
}

} // namespace
