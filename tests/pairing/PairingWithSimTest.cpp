// Orvanta without its window against the simulated Apple TV: PIN pairing and password
// authorization end to end, and the bytes the Apple TV receives.
#include "AtvSimProcess.h"
#include "airplay/URLPanel.h"
#include "pairing/PairingSession.h"
#include "support/CapturedStderr.h"
#include "support/EventLoop.h"
#include "support/HeadlessOrvanta.h"
#include "support/MediaFiles.h"
#include "support/RecordedRequests.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

const QByteArray deviceHeader = "X-Apple-Device-ID: 02:6f:72:76:61:6e\r\n";
const QByteArray stopRequest =
    "POST /stop HTTP/1.1\r\n"
    "User-Agent: iTunes/12.7 (Macintosh; Intel Mac OS X 10.13.1) AppleWebKit/535.18.5\r\n"
    "Content-Length: 0\r\n"
    "Content-Type: text/parameters\r\n"
    "\r\n";

// The bytes of every request the simulated Apple TV recorded, in order.
QList<QByteArray> recordedRequests(const QString& path)
{
    QList<QByteArray> requests;
    for (const RecordedRequest& request : readRecordedRequests(path)) {
        requests << request.bytes;
    }
    return requests;
}

QString md5(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

ScriptedPrompter::PanelAnswer typeThePinShown(AtvSimProcess& sim, const char* instead = nullptr)
{
    return [&sim, instead](URLPanel& panel) {
        const auto line = sim.waitForLine("PIN ", 5s);
        ASSERT_TRUE(line.has_value()) << "the Apple TV showed no PIN";
        panel.urlField = instead ? QString::fromLatin1(instead) : QString::fromStdString(line->substr(4));
        panel.onOpenUrl();
    };
}

// A click on the one item of the playlist, against a simulated Apple TV that asks for a PIN
// or a password: the road to the Apple TV's consent.
class PairingRoad : public testing::Test
{
protected:
    bool start(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.end(), {"--record", record.toStdString()});
        if (!sim.start(arguments)) {
            ADD_FAILURE() << sim.error();
            return false;
        }
        orvanta.launch();
        const QString clip = orvanta.home.filePath(QStringLiteral("clip.mp3"));
        QString error;
        if (!makeMediaFiles({{clip, QStringLiteral("mp3"), 2.0, {}, {}}}, &error) ||
            !orvanta.controller.addToPlayList(QStringLiteral("Clip"), QString(), QString(), clip,
                                              QStringLiteral("2"))) {
            ADD_FAILURE() << "no clip: " << error.toStdString();
            return false;
        }
        orvanta.controller.getSongsList();
        return orvanta.connectByAddress(sim.port());
    }

    // The requests the Apple TV received, until the play request.
    QList<QByteArray> requestsBeforePlay() const
    {
        QList<QByteArray> requests;
        for (const QByteArray& request : recordedRequests(record)) {
            if (request.startsWith("POST /play ")) {
                break;
            }
            requests << request;
        }
        return requests;
    }

    QTemporaryDir dir;
    QString record = dir.filePath(QStringLiteral("requests.jsonl"));
    AtvSimProcess sim;
    HeadlessOrvanta orvanta;
};

class PairingWithSim : public PairingRoad, public testing::WithParamInterface<std::vector<std::string>>
{};

TEST_P(PairingWithSim, PinShownByTheAppleTvPairsAuthorizesAndPlays)
{
    std::vector<std::string> arguments{"--auth", "pin"};
    arguments.insert(arguments.end(), GetParam().begin(), GetParam().end());
    ASSERT_TRUE(start(arguments));
    orvanta.prompter.entryPanelAnswers.push_back(typeThePinShown(sim));

    CapturedStderr errors;
    orvanta.controller.tableViewShouldSelectRow(0);
    ASSERT_TRUE(waitUntil([this] { return orvanta.controller.isAuthorized(); }, 20s))
        << errors.text().toStdString();
    EXPECT_TRUE(errors.text().contains("Auth Success"));
    EXPECT_TRUE(sim.waitForLine("PAIRED ", 1s).has_value());
    EXPECT_TRUE(waitUntil([this] { return sim.waitForLine("PLAYING ", 0ms).has_value(); }, 10s));
    EXPECT_EQ(orvanta.prompter.entryPanelShowings, 1);
    EXPECT_TRUE(orvanta.prompter.alerts.isEmpty()) << orvanta.prompter.alerts.join('|').toStdString();
    EXPECT_TRUE(orvanta.controller.pairing().hasIdentity());
    EXPECT_TRUE(orvanta.controller.pairing().privateKey2Data().isEmpty()) << "the verify key goes once used";
}

INSTANTIATE_TEST_SUITE_P(Framing, PairingWithSim,
                         testing::Values(std::vector<std::string>{},
                                         std::vector<std::string>{"--fragment", "3"},
                                         std::vector<std::string>{"--coalesce"}),
                         [](const testing::TestParamInfo<std::vector<std::string>>& test) {
                             return test.index == 0   ? std::string("whole_answers")
                                    : test.index == 1 ? std::string("answers_in_three_pieces")
                                                      : std::string("answers_held_together");
                         });

class PairingBytes : public PairingRoad
{};

TEST_F(PairingBytes, TheAppleTvReceivesTheCatalogueByteForByte)
{
    ASSERT_TRUE(start({"--auth", "pin"}));
    orvanta.prompter.entryPanelAnswers.push_back(typeThePinShown(sim));
    orvanta.controller.tableViewShouldSelectRow(0);
    ASSERT_TRUE(waitUntil([this] { return orvanta.controller.isAuthorized(); }, 20s));

    const QList<QByteArray> requests = requestsBeforePlay();
    ASSERT_EQ(requests.size(), 7);
    EXPECT_EQ(requests[0], stopRequest);
    EXPECT_EQ(requests[1],
              "POST /pair-pin-start HTTP/1.1 \r\n"
              "User-Agent: iTunes/10.6 (Macintosh; Intel Mac OS X 10.7.3) AppleWebKit/535.18.5\r\n"
              "Content-Type: text/parameters\r\n"
              "\r\n");
    const auto head = [](const QByteArray& request) { return request.left(request.indexOf("\r\n\r\n") + 4); };
    const auto body = [](const QByteArray& request) { return request.mid(request.indexOf("\r\n\r\n") + 4); };
    EXPECT_EQ(head(requests[2]), "POST /pair-setup-pin HTTP/1.1\r\n" + deviceHeader + "Content-Length: " +
                                     QByteArray::number(body(requests[2]).size()) + "\r\n\r\n");
    for (const int step : {3, 4}) {
        EXPECT_EQ(head(requests[step]),
                  "POST /pair-setup-pin HTTP/1.1\r\n" + deviceHeader +
                      "Content-Type: application/x-apple-binary-plist\r\nContent-Length: " +
                      QByteArray::number(body(requests[step]).size()) + "\r\n\r\n");
        EXPECT_TRUE(body(requests[step]).startsWith("bplist00"));
    }
    for (const int step : {5, 6}) {
        EXPECT_EQ(head(requests[step]),
                  "POST /pair-verify HTTP/1.1\r\n" + deviceHeader +
                      "Content-Type: application/octet-stream\r\nContent-Length: 68\r\n\r\n");
        EXPECT_EQ(body(requests[step]).size(), 68);
    }
    EXPECT_EQ(body(requests[5]).left(4), QByteArray("\x01\x00\x00\x00", 4));
    EXPECT_EQ(body(requests[6]).left(4), QByteArray(4, '\0'));
}

class WrongPin : public PairingRoad, public testing::WithParamInterface<const char*>
{};

// A wrong PIN is told, drops what the attempt made, and the next click asks for a new PIN,
// whose right value then plays; each click brings one PIN start request.
TEST_P(WrongPin, IsToldAndTheNextClickPairsWithTheRightOne)
{
    ASSERT_TRUE(start({"--auth", "pin", "--pin", "2468", "--wrong-pin-reply", GetParam()}));
    orvanta.prompter.entryPanelAnswers.push_back(typeThePinShown(sim, "1357"));
    orvanta.controller.tableViewShouldSelectRow(0);
    ASSERT_TRUE(waitUntil([this] { return orvanta.prompter.alerts.size() == 1; }, 20s));
    EXPECT_TRUE(orvanta.prompter.alerts[0].contains("PIN")) << orvanta.prompter.alerts[0].toStdString();
    EXPECT_FALSE(orvanta.controller.isAuthorized());
    EXPECT_FALSE(orvanta.controller.isPassOpened()) << "the panel may open again";
    EXPECT_EQ(orvanta.controller.pairing().user(), nullptr);
    EXPECT_FALSE(orvanta.controller.pairing().hasIdentity());

    orvanta.prompter.entryPanelAnswers.push_back(typeThePinShown(sim));
    orvanta.controller.tableViewShouldSelectRow(0);
    ASSERT_TRUE(waitUntil([this] { return orvanta.controller.isAuthorized(); }, 20s));
    EXPECT_TRUE(waitUntil([this] { return sim.waitForLine("PLAYING ", 0ms).has_value(); }, 10s));
    EXPECT_EQ(orvanta.prompter.entryPanelShowings, 2);
    EXPECT_EQ(requestsBeforePlay().count(
                  "POST /pair-pin-start HTTP/1.1 \r\n"
                  "User-Agent: iTunes/10.6 (Macintosh; Intel Mac OS X 10.7.3) AppleWebKit/535.18.5\r\n"
                  "Content-Type: text/parameters\r\n\r\n"),
              2);
}

INSTANTIATE_TEST_SUITE_P(Replies, WrongPin, testing::Values("470", "500", "proof"));

TEST_F(PairingBytes, RightPasswordAuthorizes)
{
    ASSERT_TRUE(start({"--auth", "password", "--password", "s\u00e9same"}));
    orvanta.prompter.entryPanelAnswers.push_back(
        ScriptedPrompter::typeAndSubmit(QStringLiteral("s\u00e9same")));
    orvanta.controller.tableViewShouldSelectRow(0);
    ASSERT_TRUE(waitUntil([this] { return orvanta.controller.isAuthorized(); }, 10s));
    EXPECT_TRUE(sim.waitForLine("AUTHORIZED ", 1s).has_value());
    EXPECT_EQ(orvanta.controller.failTimeCount(), 1u);

    const QString nonce = orvanta.controller.nounce();
    const QString response = md5(md5(QStringLiteral("AirPlay:AirPlay:s\u00e9same")) + ":" + nonce + ":" +
                                 md5(QStringLiteral("POST:/stop")));
    const QList<QByteArray> requests = requestsBeforePlay();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[1],
              QStringLiteral("POST /stop HTTP/1.1 \r\n"
                             "Host: 127.0.0.1:%1\r\n"
                             "User-Agent: iTunes/12.6.1 (Macintosh; Intel Mac OS X 12.6) "
                             "AppleWebKit/534.20.8\r\n"
                             "Content-Length: 0\r\n"
                             "Authorization: Digest username=\"AirPlay\", realm=\"AirPlay\", "
                             "nonce=\"%2\", uri=\"/stop\", algorithm=\"MD5\", response=\"%3\"\r\n"
                             "Content-Type: application/x-apple-binary-plist \r\n"
                             "\r\n")
                  .arg(sim.port())
                  .arg(nonce, response)
                  .toUtf8());
}

// A refused password is never sent again by itself: the user is told and asked again.
TEST_F(PairingBytes, WrongPasswordIsToldAndAskedForAgain)
{
    ASSERT_TRUE(start({"--auth", "password", "--password", "secret"}));
    orvanta.prompter.entryPanelAnswers.push_back(ScriptedPrompter::typeAndSubmit(QStringLiteral("guess")));
    orvanta.prompter.entryPanelAnswers.push_back(ScriptedPrompter::typeAndSubmit(QStringLiteral("secret")));
    orvanta.controller.tableViewShouldSelectRow(0);
    ASSERT_TRUE(waitUntil([this] { return orvanta.controller.isAuthorized(); }, 10s));
    ASSERT_EQ(orvanta.prompter.alerts.size(), 1);
    EXPECT_TRUE(orvanta.prompter.alerts[0].startsWith("Invalid Passcode"));
    EXPECT_EQ(orvanta.prompter.entryPanelShowings, 2);
    EXPECT_EQ(requestsBeforePlay().size(), 3) << "the stop, then one authorized stop per password typed";
}

} // namespace
