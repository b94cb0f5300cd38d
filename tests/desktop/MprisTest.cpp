// The desktop's media controls (MPRIS 2) against Orvanta without its window and the simulated
// Apple TV, on the tests' private session bus: property values as busctl reads them, the
// signals as gdbus monitor sees them, and playerctl pausing, resuming, seeking and stepping a
// play.
#include "AtvSimProcess.h"
#include "BusPeers.h"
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

    // Waits until the Apple TV's player has opened clip i.
    bool playsClip(int i)
    {
        std::optional<std::string> line;
        waitUntil([&] { return (line = sim.waitForLine("PLAYING ", 0ms)).has_value(); }, 15s);
        return line && QString::fromStdString(*line).endsWith(QFileInfo(clips[i]).fileName());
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
    SignalMonitor signals(service);
    ASSERT_TRUE(signals.isReady()) << signals.text().toStdString();

    // Play with nothing chosen starts the first item.
    EXPECT_EQ(playerctl({QStringLiteral("play")}).exitCode, 0);
    ASSERT_TRUE(playsClip(0));
    ASSERT_TRUE(showsPosition());
    EXPECT_EQ(status(), "Playing");
    EXPECT_TRUE(signals.waitFor("'PlaybackStatus': <'Playing'>"));
    EXPECT_TRUE(signals.waitFor("'CanSeek': <true>"));

    const QJsonObject metadata = mprisProperty(service, player, QStringLiteral("Metadata")).toObject();
    const auto value = [&metadata](const char* key) {
        return metadata.value(QLatin1String(key)).toObject().value(QStringLiteral("data"));
    };
    EXPECT_EQ(value("xesam:title").toString(), "first");
    EXPECT_EQ(value("xesam:artist").toArray(), QJsonArray{"Artist"});
    EXPECT_EQ(value("xesam:album").toString(), "Album");
    EXPECT_EQ(value("xesam:url").toString(), QUrl::fromLocalFile(clips[0]).toString(QUrl::FullyEncoded));
    EXPECT_EQ(value("mpris:length").toInteger(), 60'000'000);
    EXPECT_EQ(
        value("mpris:trackid").toString(),
        QStringLiteral("/org/orvanta/Orvanta/track/%1").arg(orvanta.controller.arrPlayList().at(0).storeKey));
    const qint64 position = mprisProperty(service, player, QStringLiteral("Position")).toInteger();
    EXPECT_GT(position, 1'000'000) << "microseconds";
    EXPECT_LT(position, 20'000'000);

    EXPECT_EQ(playerctl({QStringLiteral("pause")}).exitCode, 0);
    EXPECT_TRUE(waitUntil([this] { return count(record, "POST /rate?value=0.000000 ") == 1; }));
    EXPECT_EQ(status(), "Paused");
    EXPECT_TRUE(signals.waitFor("'PlaybackStatus': <'Paused'>"));

    EXPECT_EQ(playerctl({QStringLiteral("play")}).exitCode, 0);
    EXPECT_TRUE(waitUntil([this] { return count(record, "POST /rate?value=1.000000 ") == 1; }));
    EXPECT_EQ(status(), "Playing");

    // SetPosition, with the track's id, and a relative Seek.
    EXPECT_EQ(playerctl({QStringLiteral("position"), QStringLiteral("30")}).exitCode, 0);
    EXPECT_TRUE(waitUntil([this] { return count(record, "POST /scrub?position=30.000000 ") == 1; }));
    EXPECT_TRUE(signals.waitFor("Player.Seeked (int64 3")) << signals.text().toStdString();
    EXPECT_GE(mprisProperty(service, player, QStringLiteral("Position")).toInteger(), 30'000'000);
    EXPECT_EQ(playerctl({QStringLiteral("position"), QStringLiteral("10-")}).exitCode, 0);
    EXPECT_TRUE(waitUntil([this] { return count(record, "POST /scrub?position=2") == 1; }))
        << "about 30 s less 10";

    EXPECT_EQ(playerctl({QStringLiteral("next")}).exitCode, 0);
    EXPECT_TRUE(playsClip(1));
    ASSERT_TRUE(waitUntil([this] { return orvanta.controller.currentlyPlayingSongID() == 1; }));
    EXPECT_TRUE(signals.waitFor("'xesam:title': <'second'>"));
    ASSERT_TRUE(showsPosition());
    EXPECT_EQ(playerctl({QStringLiteral("previous")}).exitCode, 0);
    EXPECT_TRUE(playsClip(0));
    ASSERT_TRUE(showsPosition());

    EXPECT_EQ(playerctl({QStringLiteral("stop")}).exitCode, 0);
    EXPECT_TRUE(waitUntil([this] { return status() == QLatin1String("Stopped"); }, 5s));
    EXPECT_GE(count(record, "POST /stop "), 1);
    EXPECT_TRUE(signals.waitFor("'PlaybackStatus': <'Stopped'>"));

    // The position goes out only as Seeked, never as a change of property.
    EXPECT_FALSE(signals.text().contains("'Position'")) << signals.text().toStdString();
}

TEST_F(Mpris, SeekedGoesOutForAJumpFromTheWindowButNotAsThePositionRuns)
{
    startSim();
    SignalMonitor signals(service);
    ASSERT_TRUE(signals.isReady());
    orvanta.controller.tableViewShouldSelectRow(0);
    ASSERT_TRUE(playsClip(0));
    ASSERT_TRUE(showsPosition());
    const double before = orvanta.controller.playback().position();
    ASSERT_TRUE(waitUntil([&] { return orvanta.controller.playback().position() >= before + 2; }));
    EXPECT_FALSE(signals.text().contains("Seeked")) << signals.text().toStdString();

    orvanta.controls.playSlider.setDoubleValue(45.0);
    orvanta.controller.seekPlayer();
    EXPECT_TRUE(signals.waitFor("Player.Seeked (int64 4")) << signals.text().toStdString();
    EXPECT_EQ(signals.text().count("Seeked"), 1);

    // A Seek past the end of the item steps to the next one.
    EXPECT_EQ(playerctl({QStringLiteral("position"), QStringLiteral("120+")}).exitCode, 0);
    EXPECT_TRUE(playsClip(1));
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
