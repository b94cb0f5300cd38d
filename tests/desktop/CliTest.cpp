// orvanta-cli as a script runs it: playing clips on the simulated Apple TV with the PIN typed
// on standard input, the commands to the Orvanta that runs over its socket, keys on standard
// input, and the exit codes and words a script relies on.
#include "AtvSimProcess.h"
#include "CliProcess.h"
#include "library/PlaylistStore.h"
#include "support/AvahiTestNetwork.h"
#include "support/EventLoop.h"
#include "support/MediaFiles.h"
#include "support/RecordedRequests.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

namespace {

using namespace std::chrono_literals;

int count(const QString& record, const QByteArray& start)
{
    int n = 0;
    for (const RecordedRequest& request : readRecordedRequests(record)) {
        n += request.bytes.startsWith(start) ? 1 : 0;
    }
    return n;
}

class Cli : public testing::Test
{
protected:
    void makeClips(const QList<std::pair<const char*, double>>& specs)
    {
        QDir().mkpath(home.filePath(QStringLiteral("Videos")));
        QList<MediaFileSpec> files;
        for (const auto& [name, seconds] : specs) {
            clips << home.filePath(QStringLiteral("Videos/") + QLatin1String(name));
            files.append({clips.last(), QStringLiteral("mp4"), seconds, {}, {}});
        }
        QString error;
        ASSERT_TRUE(makeMediaFiles(files, &error)) << error.toStdString();
    }

    void startSim(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.end(), {"--record", record.toStdString()});
        ASSERT_TRUE(sim.start(arguments)) << sim.error();
    }

    QString device() const { return QStringLiteral("127.0.0.1:%1").arg(sim.port()); }

    // The PIN the Apple TV shows, once it shows one.
    QByteArray shownPin()
    {
        std::optional<std::string> line;
        waitUntil([&] { return (line = sim.waitForLine("PIN ", 0ms)).has_value(); }, 20s);
        return line ? QByteArray::fromStdString(line->substr(4)) : QByteArray();
    }

    TempHome home;
    QTemporaryDir dir;
    QString record = dir.filePath(QStringLiteral("requests.jsonl"));
    AtvSimProcess sim;
    QStringList clips;
};

TEST_F(Cli, PlaysClipsInPinModeWithThePinOnStandardInputAndTakesCommandsAndKeys)
{
    makeClips({{"clip.mp4", 40}, {"short clip.mp4", 3}});
    startSim({"--auth", "pin"});

    CliProcess play({QStringLiteral("play"), clips[0], clips[1], QStringLiteral("--device"), device()});
    const QByteArray pin = shownPin();
    ASSERT_EQ(pin.size(), 4) << play.errors().toStdString();
    play.process->write(pin + "\n");
    ASSERT_TRUE(play.waitForOutput("playing 1/2: clip.mp4\n")) << play.errors().toStdString();
    EXPECT_TRUE(play.output().startsWith("device: " + device().toUtf8() + "\n"))
        << play.output().toStdString();
    EXPECT_TRUE(play.waitForOutput("\nposition ") && play.waitForOutput("/40\n"))
        << play.output().toStdString();

    PeerRun status = runCli({QStringLiteral("status")});
    EXPECT_EQ(status.exitCode, 0) << status.output.toStdString();
    for (const QByteArray& line :
         {QByteArray("state: playing\n"), "device: " + device().toUtf8() + "\n", QByteArray("item: 1/2\n"),
          QByteArray("title: clip.mp4\n"), "file: " + clips[0].toUtf8() + "\n",
          QByteArray("duration: 40.0 (0:40)\n")}) {
        EXPECT_TRUE(status.output.contains(line))
            << line.toStdString() << " in " << status.output.toStdString();
    }

    EXPECT_EQ(runCli({QStringLiteral("pause")}).exitCode, 0);
    EXPECT_TRUE(waitUntil([this] { return count(record, "POST /rate?value=0.000000 ") == 1; }));
    EXPECT_TRUE(play.waitForOutput("\npaused\n"));
    EXPECT_TRUE(runCli({QStringLiteral("status")}).output.contains("state: paused\n"));
    EXPECT_EQ(runCli({QStringLiteral("resume")}).exitCode, 0);
    EXPECT_TRUE(waitUntil([this] { return count(record, "POST /rate?value=1.000000 ") == 1; }));
    EXPECT_TRUE(play.waitForOutput("\nresumed\n"));

    EXPECT_EQ(runCli({QStringLiteral("seek"), QStringLiteral("0:25")}).exitCode, 0);
    EXPECT_TRUE(waitUntil([this] { return count(record, "POST /scrub?position=25.000000 ") == 1; }));
    const PeerRun tooFar = runCli({QStringLiteral("seek"), QStringLiteral("500")});
    EXPECT_EQ(tooFar.exitCode, 4);
    EXPECT_TRUE(tooFar.output.startsWith("orvanta-cli: refused: ")) << tooFar.output.toStdString();
    EXPECT_TRUE(tooFar.output.contains("(out-of-range)")) << tooFar.output.toStdString();

    // Keys come as bytes on standard input: space pauses and resumes, n steps on.
    play.process->write(" ");
    EXPECT_TRUE(waitUntil([this] { return count(record, "POST /rate?value=0.000000 ") == 2; }));
    play.process->write(" ");
    EXPECT_TRUE(waitUntil([this] { return count(record, "POST /rate?value=1.000000 ") == 2; }));
    play.process->write("n");
    EXPECT_TRUE(play.waitForOutput("playing 2/2: short clip.mp4\n")) << play.output().toStdString();

    EXPECT_EQ(play.waitForExit(), 0) << play.errors().toStdString();
    EXPECT_TRUE(play.output().endsWith("finished\n")) << play.output().toStdString();
    EXPECT_FALSE(play.output().contains(pin) || play.errors().contains(pin)) << "the PIN is not written back";
    EXPECT_EQ(runCli({QStringLiteral("status")}).exitCode, 3) << "the play's socket went with it";

    // The window's playlist is left as it was.
    const QString store = home.documents() + QStringLiteral("/Orvanta.sqlite");
    if (QFile::exists(store)) {
        QString error;
        auto opened = PlaylistStore::open(store, error);
        ASSERT_TRUE(opened) << error.toStdString();
        EXPECT_TRUE(opened->records(error).isEmpty());
    }
}

TEST_F(Cli, AWrongPinOrNoPinEndsThePlayWithFailed)
{
    makeClips({{"clip.mp4", 10}});
    startSim({"--auth", "pin"});
    {
        CliProcess play({QStringLiteral("play"), clips[0], QStringLiteral("--device"), device()});
        QByteArray wrong = shownPin();
        ASSERT_EQ(wrong.size(), 4);
        wrong[0] = static_cast<char>('0' + (wrong[0] - '0' + 1) % 10);
        play.process->write(wrong + "\n");
        EXPECT_EQ(play.waitForExit(), 1);
        EXPECT_TRUE(play.errors().contains("orvanta-cli: failed: ")) << play.errors().toStdString();
        EXPECT_FALSE(play.output().contains("playing"));
    }
    {
        CliProcess play({QStringLiteral("play"), clips[0], QStringLiteral("--device"), device()});
        ASSERT_EQ(shownPin().size(), 4);
        play.process->closeWriteChannel();
        EXPECT_EQ(play.waitForExit(), 1);
        EXPECT_TRUE(play.errors().contains("orvanta-cli: failed: no PIN or password was given"))
            << play.errors().toStdString();
    }
}

// The q key ends the play as a stop; Ctrl-C ends it as interrupted; both stop the Apple TV.
TEST_F(Cli, QuitKeyAndCtrlCStopTheAppleTv)
{
    makeClips({{"clip.mp4", 30}});
    startSim({});
    for (const bool byKey : {true, false}) {
        CliProcess play({QStringLiteral("play"), clips[0], QStringLiteral("--device"), device()});
        ASSERT_TRUE(play.waitForOutput("playing 1/1: clip.mp4\n")) << play.errors().toStdString();
        const int stopsBefore = count(record, "POST /stop ");
        if (byKey) {
            play.process->write("q");
        } else {
            kill(static_cast<pid_t>(play.process->processId()), SIGINT);
        }
        EXPECT_EQ(play.waitForExit(), byKey ? 0 : 130) << play.errors().toStdString();
        if (byKey) {
            EXPECT_TRUE(play.output().endsWith("stopped\n")) << play.output().toStdString();
        } else {
            EXPECT_TRUE(play.errors().startsWith("orvanta-cli: interrupted: "))
                << play.errors().toStdString();
        }
        EXPECT_GT(count(record, "POST /stop "), stopsBefore);
    }
}

TEST_F(Cli, ExitCodesAndWordsForScripts)
{
    struct Case
    {
        QStringList arguments;
        int exitCode;
        QByteArray start;
    };
    const QString missing = home.filePath(QStringLiteral("missing.mp4"));
    const Case cases[] = {
        {{}, 2, "orvanta-cli: usage: no command"},
        {{QStringLiteral("frobnicate")}, 2, "orvanta-cli: usage: unknown command"},
        {{QStringLiteral("play")}, 2, "orvanta-cli: usage: play needs"},
        {{QStringLiteral("status"), QStringLiteral("now")}, 2, "orvanta-cli: usage: status takes no"},
        {{QStringLiteral("seek")}, 2, "orvanta-cli: usage: seek needs"},
        {{QStringLiteral("seek"), QStringLiteral("1:75")}, 2, "orvanta-cli: usage: seek needs"},
        {{QStringLiteral("seek"), QStringLiteral("ten")}, 2, "orvanta-cli: usage: seek needs"},
        {{QStringLiteral("devices"), QStringLiteral("--wait"), QStringLiteral("0")},
         2,
         "orvanta-cli: usage: --wait"},
        {{QStringLiteral("status"), QStringLiteral("--device"), QStringLiteral("x")},
         2,
         "orvanta-cli: usage: --device"},
        {{QStringLiteral("--help")}, 0, "Usage: orvanta-cli"},
        {{QStringLiteral("play"), missing, QStringLiteral("--device"), QStringLiteral("127.0.0.1:9")},
         6,
         "orvanta-cli: unplayable: " + missing.toUtf8()},
        {{QStringLiteral("status")}, 3, "orvanta-cli: not-running: "},
        {{QStringLiteral("pause")}, 3, "orvanta-cli: not-running: "},
        {{QStringLiteral("resume")}, 3, "orvanta-cli: not-running: "},
        {{QStringLiteral("stop")}, 3, "orvanta-cli: not-running: "},
        {{QStringLiteral("seek"), QStringLiteral("10")}, 3, "orvanta-cli: not-running: "},
        // Tests reach no Avahi daemon.
        {{QStringLiteral("devices"), QStringLiteral("--wait"), QStringLiteral("1")},
         8,
         "orvanta-cli: no-discovery: "},
    };
    for (const Case& c : cases) {
        const PeerRun run = runCli(c.arguments);
        const std::string at = c.arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(run.exitCode, c.exitCode) << at << ": " << run.output.toStdString();
        EXPECT_TRUE(run.output.startsWith(c.start)) << at << ": " << run.output.toStdString();
    }
}

TEST_F(Cli, AnAppleTvThatCannotBeReachedEndsWithNoDevice)
{
    makeClips({{"clip.mp4", 5}});
    // A port nothing listens on.
    startSim({});
    const quint16 port = sim.port();
    sim.stop();
    const PeerRun run = runCli({QStringLiteral("play"), clips[0], QStringLiteral("--device"),
                                QStringLiteral("127.0.0.1:%1").arg(port)});
    EXPECT_EQ(run.exitCode, 5) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("orvanta-cli: no-device: ")) << run.output.toStdString();
}

TEST(CliDevices, ListsTheAppleTvsOnTheNetworkOneALine)
{
    const QString reason = AvahiTestNetwork::unavailableReason();
    if (!reason.isEmpty()) {
        GTEST_SKIP() << reason.toStdString();
    }
    TempHome home;
    AvahiTestNetwork network;
    ASSERT_TRUE(network.error().isEmpty()) << network.error().toStdString();
    ASSERT_TRUE(network.startDaemon()) << network.daemonOutput().toStdString();
    for (const auto& [name, port] : {std::pair{"Living Room", 7000}, std::pair{"Kitchen", 7001}}) {
        ASSERT_TRUE(network.publish(QString::fromUtf8(name), QStringLiteral("_airplay._tcp"), port))
            << network.daemonOutput().toStdString();
    }

    auto devices = network.startInNamespace({QStringLiteral(ORVANTA_CLI), QStringLiteral("devices"),
                                             QStringLiteral("--wait"), QStringLiteral("10")});
    ASSERT_TRUE(waitUntil([&] { return devices->state() == QProcess::NotRunning; }, 30s));
    const QString output = QString::fromUtf8(devices->readAll());
    EXPECT_EQ(devices->exitCode(), 0) << output.toStdString();
    QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.sort();
    ASSERT_EQ(lines.size(), 2) << output.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Kitchen\\t10\\.99\\.0\\.[12]:7001\\t-\\t-$"))
                    .match(lines[0])
                    .hasMatch())
        << lines[0].toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Living Room\\t10\\.99\\.0\\.[12]:7000\\t-\\t-$"))
                    .match(lines[1])
                    .hasMatch())
        << lines[1].toStdString();
}

} // namespace
