// The program with its window (offscreen), as the desktop sees it: on the media controls
// under the plain name, and the Orvanta that orvanta-cli's commands reach.
#include "AtvSimProcess.h"
#include "BusPeers.h"
#include "CliProcess.h"
#include "desktop/MprisBridge.h"
#include "support/EventLoop.h"
#include "support/MediaFiles.h"
#include "support/RecordedRequests.h"
#include "support/TempHome.h"

#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

namespace {

using namespace std::chrono_literals;

TEST(Window, TheWindowAnswersTheMediaControlsAndTheCommandLine)
{
    TempHome home;
    const QString clip = home.filePath(QStringLiteral("Music/song.mp3"));
    QString error;
    ASSERT_TRUE(makeMediaFiles({{clip, QStringLiteral("mp3"), 60, {}, {}}}, &error)) << error.toStdString();
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("requests.jsonl"));
    AtvSimProcess sim;
    ASSERT_TRUE(sim.start({"--record", record.toStdString()})) << sim.error();

    QProcess orvanta;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    orvanta.setProcessEnvironment(environment);
    orvanta.setProcessChannelMode(QProcess::MergedChannels);
    orvanta.start(QStringLiteral(ORVANTA_BINARY),
                  {clip, QStringLiteral("--device"), QStringLiteral("127.0.0.1:%1").arg(sim.port())});
    const QString service = MprisBridge::serviceBaseName;
    ASSERT_TRUE(waitUntil(
        [&] {
            return mprisProperty(service, QStringLiteral("org.mpris.MediaPlayer2.Player"),
                                 QStringLiteral("CanPlay"))
                .toBool();
        },
        20s))
        << orvanta.readAll().toStdString();

    EXPECT_EQ(
        runPeer(QStringLiteral("playerctl"), {QStringLiteral("--player=orvanta"), QStringLiteral("play")})
            .exitCode,
        0);
    std::optional<std::string> playing;
    EXPECT_TRUE(waitUntil([&] { return (playing = sim.waitForLine("PLAYING ", 0ms)).has_value(); }, 20s));
    EXPECT_TRUE(waitUntil(
        [] { return runCli({QStringLiteral("status")}).output.contains("state: playing\n"); }, 20s));
    EXPECT_EQ(runCli({QStringLiteral("pause")}).exitCode, 0);
    EXPECT_TRUE(waitUntil([&] {
        for (const RecordedRequest& request : readRecordedRequests(record)) {
            if (request.bytes.startsWith("POST /rate?value=0.000000 ")) {
                return true;
            }
        }
        return false;
    }));
    EXPECT_EQ(
        runPeer(QStringLiteral("playerctl"), {QStringLiteral("--player=orvanta"), QStringLiteral("status")})
            .output.trimmed(),
        "Paused");

    kill(static_cast<pid_t>(orvanta.processId()), SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return orvanta.state() == QProcess::NotRunning; }, 20s));
}

} // namespace
