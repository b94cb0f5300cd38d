// A hostile "Apple TV": Orvanta without its window against the simulated Apple TV told to
// send what a careless client cannot survive. Orvanta must not crash, hold gigabytes, fill the
// disk, hand a password to another device, re-send a refused one, or call a tampered pairing a
// success.
#include "AtvSimProcess.h"
#include "HostilePlists.h"
#include "airplay/ContentHelper.h"
#include "airplay/URLPanel.h"
#include "support/CapturedStderr.h"
#include "support/EventLoop.h"
#include "support/HeadlessOrvanta.h"
#include "support/MediaFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace std::chrono_literals;

// The peak resident memory of this process so far, in KiB.
long peakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

std::string plistAnswer(const std::string& plist)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/x-apple-binary-plist\r\nContent-Length: " +
           std::to_string(plist.size()) + "\r\n\r\n" + plist;
}

class HostileAppleTv : public testing::Test
{
protected:
    void SetUp() override
    {
        orvanta.launch();
        const QString clip = orvanta.home.filePath(QStringLiteral("clip.mp3"));
        QString error;
        ASSERT_TRUE(makeMediaFiles({{clip, QStringLiteral("mp3"), 2.0, {}, {}}}, &error))
            << error.toStdString();
        ASSERT_TRUE(orvanta.controller.addToPlayList(QStringLiteral("Clip"), QString(), QString(), clip,
                                                     QStringLiteral("2")));
        orvanta.controller.getSongsList();
    }

    // A file of the test's folder with these bytes; its path.
    std::string file(const std::string& name, const std::string& bytes)
    {
        const QString path = dir.filePath(QString::fromStdString(name));
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes.data(), static_cast<qint64>(bytes.size()));
        return path.toStdString();
    }

    void start(AtvSimProcess& appleTv, const std::vector<std::string>& arguments)
    {
        ASSERT_TRUE(appleTv.start(arguments)) << appleTv.error();
        ASSERT_TRUE(orvanta.connectByAddress(appleTv.port()));
    }

    void typeThePin(AtvSimProcess& appleTv)
    {
        orvanta.prompter.entryPanelAnswers.push_back([&appleTv](URLPanel& panel) {
            const auto line = appleTv.waitForLine("PIN ", 5s);
            ASSERT_TRUE(line.has_value()) << "the Apple TV showed no PIN";
            panel.urlField = QString::fromStdString(line->substr(4));
            panel.onOpenUrl();
        });
    }

    QStringList alerts() const { return orvanta.prompter.alerts; }

    // How many of the lines the Apple TV has printed so far begin with this text.
    static int linesStartingWith(AtvSimProcess& appleTv, const std::string& start)
    {
        appleTv.pollLines();
        int n = 0;
        for (const std::string& line : appleTv.lines()) {
            n += line.rfind(start, 0) == 0 ? 1 : 0;
        }
        return n;
    }

    QTemporaryDir dir;
    AtvSimProcess sim;
    HeadlessOrvanta orvanta;
};

struct PlistCase
{
    const char* name;
    std::string plist;
};

void PrintTo(const PlistCase& c, std::ostream* out)
{
    *out << c.name;
}

class HostilePairingAnswer : public HostileAppleTv, public testing::WithParamInterface<PlistCase>
{};

// A property list nested 100,000 deep, or one whose containers refer to each other, as the
// answer to the first pair-setup step: refused within bounds, the user told, nothing held.
TEST_P(HostilePairingAnswer, IsRefusedWithoutCrashOrMemoryAndTheUserIsTold)
{
    const long before = peakResidentKiB();
    start(sim, {"--auth", "pin", "--answer-file",
                "/pair-setup-pin=" + file("answer", plistAnswer(GetParam().plist))});
    typeThePin(sim);
    orvanta.controller.tableViewShouldSelectRow(0);
    ASSERT_TRUE(waitUntil([this] { return !alerts().isEmpty(); }, 20s));
    EXPECT_TRUE(alerts()[0].contains("could not be read")) << alerts()[0].toStdString();
    EXPECT_FALSE(orvanta.controller.isAuthorized());
    EXPECT_LT(peakResidentKiB() - before, 100 * 1024) << "no answer may cost more than a bounded amount";
}

INSTANTIATE_TEST_SUITE_P(
    Plists, HostilePairingAnswer,
    testing::Values(PlistCase{"nested_100000_deep", hostile::nestedPlist(100000)},
                    PlistCase{"containers_doubling_64_times", hostile::doublingPlist(64)},
                    PlistCase{"an_array_holding_itself", hostile::selfContainingPlist()}),
    [](const testing::TestParamInfo<PlistCase>& test) { return std::string(test.param.name); });

// The same list sent unasked as soon as the connection opens is only logged, and a flood of
// answers nobody asked for closes the connection.
TEST_F(HostileAppleTv, WhatComesUnaskedIsNeverParsedAndAFloodIsCutOff)
{
    std::string flood;
    for (int i = 0; i < 100000; ++i) {
        flood += "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    }
    const long before = peakResidentKiB();
    start(sim, {"--send-on-accept", file("unasked", plistAnswer(hostile::nestedPlist(100000)) + flood)});
    ASSERT_TRUE(waitUntil([this] { return !orvanta.clientManager.isConnectionOpen(); }, 10s));
    EXPECT_LT(peakResidentKiB() - before, 100 * 1024);
    EXPECT_TRUE(orvanta.prompter.alerts.isEmpty());
}

// 30 MB of text without a length, as the answer to the stop of a click: the logs keep a
// bounded excerpt, the connection is closed, and the activity log stays within its cap.
TEST_F(HostileAppleTv, AnAnswerWithoutEndFillsNeitherTheDiskNorStandardError)
{
    std::string text = "HTTP/1.1 200 OK\r\n";
    while (text.size() < 30 * 1024 * 1024) {
        text += "X-Filler: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n";
    }
    start(sim, {"--answer-file", "/stop=" + file("endless", text), "--close-after", "1"});
    CapturedStderr errors;
    orvanta.controller.tableViewShouldSelectRow(0);
    ASSERT_TRUE(waitUntil([&] { return sim.waitForLine("FILE-", 0ms).has_value(); }, 30s));
    ASSERT_TRUE(waitUntil([this] { return !orvanta.clientManager.isConnectionOpen(); }, 10s));
    EXPECT_LT(errors.text().size(), 1024 * 1024);
    const QString documents = orvanta.controller.applicationDocumentsDirectory();
    qint64 logBytes = 0;
    for (const QFileInfo& log :
         QDir(documents).entryInfoList({QStringLiteral("textfile.txt*")}, QDir::Files)) {
        logBytes += log.size();
    }
    EXPECT_LT(logBytes, 3 * 1024 * 1024);
}

// A pair-verify answer that is not the Apple TV's 96 bytes ends pairing with a word, and no
// success is made of the 200 that follows; the click brings one PIN, no more.
TEST_F(HostileAppleTv, TamperedVerifyAnswerEndsPairingAndNoPinFollowsUnasked)
{
    start(sim, {"--auth", "pin", "--verify-answer-length", "1000"});
    typeThePin(sim);
    CapturedStderr errors;
    orvanta.controller.tableViewShouldSelectRow(0);
    ASSERT_TRUE(waitUntil([this] { return !alerts().isEmpty(); }, 20s));
    EXPECT_FALSE(orvanta.controller.isAuthorized());
    EXPECT_FALSE(errors.text().contains("Auth Success"));
    // The simulator answers everything after a failed pairing with 403: that must not bring a
    // PIN the user did not ask for.
    bool answered = false;
    orvanta.clientManager.sendRawData(ContentHelper::contentForStop().toUtf8(),
                                      [&answered](const Answer&) { answered = true; });
    ASSERT_TRUE(waitUntil([&] { return answered; }, 10s));
    EXPECT_EQ(linesStartingWith(sim, "PIN "), 1);
}

// A refused password is told and asked for again; it is never sent again by itself.
TEST_F(HostileAppleTv, RefusedPasswordIsNeverSentAgainUnasked)
{
    start(sim, {"--auth", "password", "--password", "secret", "--refuse-passwords"});
    orvanta.prompter.entryPanelAnswers.push_back(ScriptedPrompter::typeAndSubmit(QStringLiteral("secret")));
    orvanta.controller.tableViewShouldSelectRow(0);
    ASSERT_TRUE(waitUntil([this] { return orvanta.prompter.entryPanelShowings == 2; }, 10s));
    ASSERT_EQ(alerts().size(), 1);
    EXPECT_TRUE(alerts()[0].startsWith("Invalid Passcode"));
    orvanta.controller.tableViewShouldSelectRow(0);
    ASSERT_TRUE(waitUntil([this] { return orvanta.prompter.entryPanelShowings == 3; }, 10s));
    EXPECT_EQ(linesStartingWith(sim, "DIGEST-REFUSED "), 1) << "one password typed, one Authorization sent";
}

// A password typed for one Apple TV is not given to the next one that asks.
TEST_F(HostileAppleTv, PasswordBelongsToTheAppleTvItWasTypedFor)
{
    start(sim, {"--auth", "password", "--password", "secret"});
    orvanta.prompter.entryPanelAnswers.push_back(ScriptedPrompter::typeAndSubmit(QStringLiteral("secret")));
    orvanta.controller.tableViewShouldSelectRow(0);
    ASSERT_TRUE(waitUntil([this] { return orvanta.controller.isAuthorized(); }, 10s));

    AtvSimProcess other;
    ASSERT_TRUE(other.start({"--auth", "password", "--password", "another"})) << other.error();
    ASSERT_TRUE(orvanta.connectByAddress(other.port()));
    EXPECT_FALSE(orvanta.controller.isAuthorized());
    orvanta.controller.tableViewShouldSelectRow(0);
    ASSERT_TRUE(waitUntil([this] { return orvanta.prompter.entryPanelShowings == 2; }, 10s))
        << "the other Apple TV's password is asked for";
    EXPECT_EQ(linesStartingWith(other, "DIGEST-REFUSED "), 0)
        << "the first Apple TV's password went to the other";
}

} // namespace
