// The desktop's media controls (MPRIS 2) against Orvanta without its window and the simulated
// Apple TV, on the tests' private session bus: property values as busctl reads them, the
// signals as gdbus monitor sees them, and playerctl pausing, resuming, seeking and stepping a
// play.
#include "AtvSimProcess.h"
#include "BusPeers.h"
#include "CliProcess.h"
#include "desktop/MprisBridge.h"
#include "support/CapturedStderr.h"
#include "support/EventLoop.h"
#include "support/HeadlessOrvanta.h"
#include "support/MediaFiles.h"
#include "support/RecordedRequests.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

const QString service = MprisBridge::serviceBaseName;
const QString root = QStringLiteral("org.mpris.MediaPlayer2");
const QString player = QStringLiteral("org.mpris.MediaPlayer2.Player");

int count(const QString& record, const QByteArray& start)
{
    int n = 0;
    for (const RecordedRequest& request : readRecordedRequests(record)) {
        n += request.bytes.startsWith(start) ? 1 : 0;
    }
    return n;
}

class Mpris : public testing::Test
{
protected:
    void SetUp() override
    {
        QDir().mkpath(orvanta.home.filePath(QStringLiteral("Music")));
        for (const char* name : {"first.mp3", "second.mp3", "third.mp3"}) {
            clips << orvanta.home.filePath(QStringLiteral("Music/") + QLatin1String(name));
        }
        QList<MediaFileSpec> specs;
        for (const QString& clip : clips) {
            specs.append({clip, QStringLiteral("mp3"), 60, {}, {}});
        }
        QString error;
        ASSERT_TRUE(makeMediaFiles(specs, &error)) << error.toStdString();
        orvanta.launch();
        for (const QString& clip : clips) {
            ASSERT_TRUE(orvanta.controller.addToPlayList(QFileInfo(clip).completeBaseName(),
                                                         QStringLiteral("Album"), QStringLiteral("Artist"),
                                                         clip, QStringLiteral("60")));
        }
        orvanta.controller.getSongsList();
        ASSERT_EQ(orvanta.controller.arrPlayList().size(), 3);
        bridge = std::make_unique<MprisBridge>(
            orvanta.controller,
            MprisBridge::FrontEnd{[this] { ++raised; }, [this](const QString& path) { opened << path; }});
        ASSERT_TRUE(bridge->registerOn(QDBusConnection::sessionBus()));
        ASSERT_EQ(bridge->serviceName(), service);
    }

    void startSim()
    {
        ASSERT_TRUE(sim.start({"--record", record.toStdString()})) << sim.error();
        ASSERT_TRUE(orvanta.connectByAddress(sim.port()));
    }

    PeerRun playerctl(const QStringList& arguments)
    {
        return runPeer(QStringLiteral("playerctl"),
                       QStringList{QStringLiteral("--player=orvanta")} + arguments);
    }

    QString status() { return QString::fromUtf8(playerctl({QStringLiteral("status")}).output.trimmed()); }

    // Waits until the Apple TV's player has opened clip i ("PLAYING <url> <duration>").
    bool playsClip(int i)
    {
        std::optional<std::string> line;
        waitUntil([&] { return (line = sim.waitForLine("PLAYING ", 0ms)).has_value(); }, 15s);
        const QString url =
            QString::fromStdString(line.value_or(std::string())).section(QLatin1Char(' '), 1, 1);
        return url.endsWith(QLatin1Char('/') + QFileInfo(clips[i]).fileName());
    }

    bool showsPosition()
    {
        return waitUntil([this] { return orvanta.controller.playback().canSeek(); }, 15s);
    }

    QTemporaryDir dir;
    QString record = dir.filePath(QStringLiteral("requests.jsonl"));
    HeadlessOrvanta orvanta;
    AtvSimProcess sim;
    QStringList clips;
    std::unique_ptr<MprisBridge> bridge;
    int raised = 0;
    QStringList opened;
};

TEST_F(Mpris, TheRootInterfaceNamesOrvantaAndItsDesktopEntry)
{
    EXPECT_EQ(mprisProperty(service, root, QStringLiteral("Identity")).toString(), "Orvanta");
    EXPECT_EQ(mprisProperty(service, root, QStringLiteral("DesktopEntry")).toString(), "orvanta");
    EXPECT_TRUE(mprisProperty(service, root, QStringLiteral("CanQuit")).toBool());
    EXPECT_TRUE(mprisProperty(service, root, QStringLiteral("CanRaise")).toBool());
    EXPECT_FALSE(mprisProperty(service, root, QStringLiteral("HasTrackList")).toBool());
    EXPECT_EQ(mprisProperty(service, root, QStringLiteral("SupportedUriSchemes")).toArray(),
              QJsonArray{"file"});

    // The same kinds of file as the desktop entry offers Orvanta for.
    QFile entry(QStringLiteral(ORVANTA_DESKTOP_ENTRY));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    QStringList entryTypes;
    for (const QByteArray& line : entry.readAll().split('\n')) {
        if (line.startsWith("MimeType=")) {
            entryTypes = QString::fromUtf8(line.mid(9)).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        }
    }
    ASSERT_FALSE(entryTypes.isEmpty());
    EXPECT_EQ(mprisProperty(service, root, QStringLiteral("SupportedMimeTypes")).toArray(),
              QJsonArray::fromStringList(entryTypes));

    EXPECT_EQ(runPeer(QStringLiteral("gdbus"),
                      {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"), service,
                       QStringLiteral("--object-path"), MprisBridge::objectPath, QStringLiteral("--method"),
                       root + QStringLiteral(".Raise")})
                  .exitCode,
              0);
    EXPECT_EQ(raised, 1);
    const QString song = orvanta.home.filePath(QStringLiteral("Music/new song.mp3"));
    runPeer(QStringLiteral("gdbus"),
            {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"), service,
             QStringLiteral("--object-path"), MprisBridge::objectPath, QStringLiteral("--method"),
             player + QStringLiteral(".OpenUri"), QUrl::fromLocalFile(song).toString(QUrl::FullyEncoded)});
    EXPECT_EQ(opened, QStringList{song});
}

TEST_F(Mpris, BeforeAnythingPlaysThePlayerIsStoppedAndCanOnlyPlay)
{
    EXPECT_EQ(mprisProperty(service, player, QStringLiteral("PlaybackStatus")).toString(), "Stopped");
    EXPECT_TRUE(mprisProperty(service, player, QStringLiteral("CanPlay")).toBool());
    EXPECT_TRUE(mprisProperty(service, player, QStringLiteral("CanControl")).toBool());
    for (const char* name : {"CanPause", "CanSeek", "CanGoNext", "CanGoPrevious"}) {
        EXPECT_FALSE(mprisProperty(service, player, QLatin1String(name)).toBool()) << name;
    }
    EXPECT_EQ(mprisProperty(service, player, QStringLiteral("Rate")).toDouble(), 1.0);
    EXPECT_EQ(mprisProperty(service, player, QStringLiteral("Position")).toInteger(), 0);
    const QJsonObject metadata = mprisProperty(service, player, QStringLiteral("Metadata")).toObject();
    EXPECT_EQ(
        metadata.value(QStringLiteral("mpris:trackid")).toObject().value(QStringLiteral("data")).toString(),
        "/org/mpris/MediaPlayer2/TrackList/NoTrack");
    EXPECT_FALSE(metadata.contains(QStringLiteral("xesam:title")));
}

TEST_F(Mpris, PlayerctlPlaysPausesResumesSeeksAndStepsThroughTheList)
{
    startSim();
    SignalMonitor monitor(service);
    ASSERT_TRUE(monitor.isReady()) << monitor.text().toStdString();

    // Play with nothing chosen starts the first item.
    EXPECT_EQ(playerctl({QStringLiteral("play")}).exitCode, 0);
    ASSERT_TRUE(playsClip(0));
    ASSERT_TRUE(showsPosition());
    EXPECT_EQ(status(), "Playing");
    EXPECT_TRUE(monitor.waitFor("'PlaybackStatus': <'Playing'>"));
    EXPECT_TRUE(monitor.waitFor("'CanSeek': <true>"));

    const QJsonObject metadata = mprisProperty(service, player, QStringLiteral("Metadata")).toObject();
    const auto value = [&metadata](const char* key) {
        return metadata.value(QLatin1String(key)).toObject().value(QStringLiteral("data"));
    };
    EXPECT_EQ(value("xesam:title").toString(), "first");
    EXPECT_EQ(value("xesam:artist").toArray(), QJsonArray{"Artist"});
    EXPECT_EQ(value("xesam:album").toString(), "Album");
    EXPECT_EQ(value("xesam:url").toString(), QUrl::fromLocalFile(clips[0]).toString(QUrl::FullyEncoded));
    EXPECT_NEAR(value("mpris:length").toDouble(), 60e6, 0.5e6) << "microseconds, as the Apple TV reports it";
    EXPECT_EQ(
        value("mpris:trackid").toString(),
        QStringLiteral("/org/orvanta/Orvanta/track/%1").arg(orvanta.controller.arrPlayList().at(0).storeKey));
    const qint64 position = mprisProperty(service, player, QStringLiteral("Position")).toInteger();
    EXPECT_GT(position, 1'000'000) << "microseconds";
    EXPECT_LT(position, 20'000'000);

    EXPECT_EQ(playerctl({QStringLiteral("pause")}).exitCode, 0);
    EXPECT_TRUE(waitUntil([this] { return count(record, "POST /rate?value=0.000000 ") == 1; }));
    EXPECT_EQ(status(), "Paused");
    EXPECT_TRUE(monitor.waitFor("'PlaybackStatus': <'Paused'>"));

    EXPECT_EQ(playerctl({QStringLiteral("play")}).exitCode, 0);
    EXPECT_TRUE(waitUntil([this] { return count(record, "POST /rate?value=1.000000 ") == 1; }));
    EXPECT_EQ(status(), "Playing");

    // SetPosition, with the track's id, and a relative Seek.
    EXPECT_EQ(playerctl({QStringLiteral("position"), QStringLiteral("30")}).exitCode, 0);
    EXPECT_TRUE(waitUntil([this] { return count(record, "POST /scrub?position=30.000000 ") == 1; }));
    EXPECT_TRUE(monitor.waitFor("Player.Seeked (int64 3")) << monitor.text().toStdString();
    EXPECT_GE(mprisProperty(service, player, QStringLiteral("Position")).toInteger(), 30'000'000);
    EXPECT_EQ(playerctl({QStringLiteral("position"), QStringLiteral("10-")}).exitCode, 0);
    EXPECT_TRUE(waitUntil([this] { return count(record, "POST /scrub?position=2") == 1; }))
        << "about 30 s less 10";

    EXPECT_EQ(playerctl({QStringLiteral("next")}).exitCode, 0);
    EXPECT_TRUE(playsClip(1));
    ASSERT_TRUE(waitUntil([this] { return orvanta.controller.currentlyPlayingSongID() == 1; }));
    EXPECT_TRUE(monitor.waitFor("'xesam:title': <'second'>"));
    ASSERT_TRUE(showsPosition());
    EXPECT_EQ(playerctl({QStringLiteral("previous")}).exitCode, 0);
    EXPECT_TRUE(playsClip(0));
    ASSERT_TRUE(showsPosition());

    EXPECT_EQ(playerctl({QStringLiteral("stop")}).exitCode, 0);
    EXPECT_TRUE(waitUntil([this] { return status() == QLatin1String("Stopped"); }, 5s));
    EXPECT_GE(count(record, "POST /stop "), 1);
    EXPECT_TRUE(monitor.waitFor("'PlaybackStatus': <'Stopped'>"));

    // The position goes out only as Seeked, never as a change of property.
    EXPECT_FALSE(monitor.text().contains("'Position'")) << monitor.text().toStdString();
}

TEST_F(Mpris, SeekedGoesOutForAJumpFromTheWindowButNotAsThePositionRuns)
{
    startSim();
    SignalMonitor monitor(service);
    ASSERT_TRUE(monitor.isReady());
    orvanta.controller.tableViewShouldSelectRow(0);
    ASSERT_TRUE(playsClip(0));
    ASSERT_TRUE(showsPosition());
    // The first reports settle what is shown (the length the Apple TV reports); from then on
    // the running position changes nothing that is signalled.
    const double before = orvanta.controller.playback().position();
    ASSERT_TRUE(waitUntil([&] { return orvanta.controller.playback().position() >= before + 1; }));
    const qsizetype changes = monitor.text().count("PropertiesChanged");
    ASSERT_TRUE(waitUntil([&] { return orvanta.controller.playback().position() >= before + 3; }));
    EXPECT_EQ(monitor.text().count("PropertiesChanged"), changes) << monitor.text().toStdString();
    EXPECT_FALSE(monitor.text().contains("Seeked")) << monitor.text().toStdString();

    orvanta.controls.playSlider.setDoubleValue(45.0);
    orvanta.controller.seekPlayer();
    EXPECT_TRUE(monitor.waitFor("Player.Seeked (int64 4")) << monitor.text().toStdString();
    EXPECT_EQ(monitor.text().count("Seeked"), 1);

    // A Seek past the end of the item steps to the next one.
    EXPECT_EQ(playerctl({QStringLiteral("position"), QStringLiteral("120+")}).exitCode, 0);
    EXPECT_TRUE(playsClip(1));
}

TEST_F(Mpris, APlayOfTheCommandLineTakesANameOfItsOwnAndQuitsWhenAsked)
{
    ASSERT_TRUE(sim.start({"--record", record.toStdString()})) << sim.error();
    CliProcess play({QStringLiteral("play"), clips[0], QStringLiteral("--device"),
                     QStringLiteral("127.0.0.1:%1").arg(sim.port())});
    ASSERT_TRUE(play.waitForOutput("playing 1/1: first.mp3\n")) << play.errors().toStdString();

    // The window's Orvanta (here, the test's) keeps the plain name.
    const QString instance = QStringLiteral("%1.instance%2").arg(service).arg(play.process->processId());
    EXPECT_EQ(mprisProperty(instance, player, QStringLiteral("PlaybackStatus")).toString(), "Playing");
    EXPECT_FALSE(mprisProperty(instance, root, QStringLiteral("CanRaise")).toBool(true))
        << "it has no window";
    EXPECT_EQ(mprisProperty(service, player, QStringLiteral("PlaybackStatus")).toString(), "Stopped");

    const int stopsBefore = count(record, "POST /stop ");
    EXPECT_EQ(runPeer(QStringLiteral("gdbus"),
                      {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                       instance, QStringLiteral("--object-path"), MprisBridge::objectPath,
                       QStringLiteral("--method"), root + QStringLiteral(".Quit")})
                  .exitCode,
              0);
    EXPECT_EQ(play.waitForExit(), 130);
    EXPECT_TRUE(play.errors().startsWith("orvanta-cli: interrupted: ")) << play.errors().toStdString();
    EXPECT_GT(count(record, "POST /stop "), stopsBefore) << "the Apple TV is stopped first";
}

TEST_F(Mpris, WithoutASessionBusOneLineIsLoggedAndOrvantaGoesOn)
{
    MprisBridge other(orvanta.controller, {});
    CapturedStderr errors;
    EXPECT_FALSE(other.registerOn(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                                QStringLiteral("no-bus"))));
    EXPECT_EQ(errors.text().count("No session bus"), 1) << errors.text().toStdString();
    EXPECT_TRUE(other.serviceName().isEmpty());
    QDBusConnection::disconnectFromBus(QStringLiteral("no-bus"));
}

} // namespace
