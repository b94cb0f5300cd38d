// How Kodi's AirPlay receiver plays what a sender gives it: which form of the play request it
// takes, how it fetches the file, and how it answers the progress poll, seeking, pause,
// resume and stop. The requests other than play are written as Orvanta writes them, with the
// space after "Host:" that Kodi needs.
#include "KodiTest.h"

#include "support/EventLoop.h"

#include <QElapsedTimer>

#include <gmock/gmock.h>

namespace {

using namespace std::chrono_literals;

const QByteArray userAgent =
    "User-Agent: iTunes/12.7 (Macintosh; Intel Mac OS X 10.13.1) AppleWebKit/535.18.5";

class KodiPlaybackTest : public KodiTest
{
protected:
    void SetUp() override
    {
        KodiTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        connection = authorizedConnection();
        ASSERT_TRUE(connection);
    }

    // The progress poll, and the seek.
    std::optional<AirPlayResponse> poll()
    {
        return connection->exchange(
            airPlayRequest("GET /scrub HTTP/1.1 ", {hostLine(), userAgent, "Content-Type: text/parameters"}));
    }
    std::optional<AirPlayResponse> seek(double seconds)
    {
        return connection->exchange(
            airPlayRequest("POST /scrub?position=" + QByteArray::number(seconds, 'f', 6) + " HTTP/1.1 ",
                           {hostLine(), userAgent, "Content-Type: text/parameters"}));
    }
    // Resume, pause and stop: no Host line at all.
    std::optional<AirPlayResponse> command(const QByteArray& requestLine)
    {
        return connection->exchange(
            airPlayRequest(requestLine, {userAgent, "Content-Length: 0", "Content-Type: text/parameters"}));
    }

    // Polls (at most every 200 ms) until a report satisfies the condition; the last report
    // seen, whether it did or not.
    std::optional<ScrubReport> pollUntil(const std::function<bool(const ScrubReport&)>& condition,
                                         std::chrono::milliseconds limit = 15s)
    {
        std::optional<ScrubReport> last;
        QElapsedTimer sincePoll;
        waitUntil(
            [&] {
                if (sincePoll.isValid() && sincePoll.elapsed() < 200) {
                    return false;
                }
                sincePoll.start();
                const std::optional<AirPlayResponse> response = poll();
                if (response) {
                    if (const std::optional<ScrubReport> report = parseScrub(*response)) {
                        last = report;
                        return condition(*report);
                    }
                }
                return false;
            },
            limit);
        return last;
    }

    std::unique_ptr<RawAirPlayConnection> connection;
};

TEST_F(KodiPlaybackTest, RefusesAPlayRequestWithTheLocationInHeaderLinesOnly)
{
    const std::optional<AirPlayResponse> answer = connection->exchange(airPlayRequest(
        "POST /play HTTP/1.1", {hostLine(), "Content-Location: " + clipUrl().toUtf8(), "Start-Position: 0"}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->statusLine, "HTTP/1.1 501 Not Implemented");
    EXPECT_EQ(answer->header("Content-Length"), "0");
    const std::optional<AirPlayResponse> progress = poll();
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->status, 405) << "nothing was started";
}

// The parameters must end their lines with LF alone: with CR LF the request is answered as a
// good one, and then nothing is fetched and nothing plays. Watched for three seconds, several
// times as long as Kodi takes to fetch and start a clip given rightly.
TEST_F(KodiPlaybackTest, AnswersAPlayBodyWithCrLfLineEndsButNeverFetchesOrPlaysIt)
{
    const QByteArray parameters = "Content-Location: " + clipUrl().toUtf8() + "\r\nStart-Position: 0\r\n";
    const int before = files().requests().size();
    const std::optional<AirPlayResponse> played =
        connection->exchange(airPlayRequest("POST /play HTTP/1.1",
                                            {hostLine(), "Content-Type: text/parameters",
                                             "Content-Length: " + QByteArray::number(parameters.size())},
                                            parameters));
    ASSERT_TRUE(played);
    EXPECT_EQ(played->status, 200);

    QList<int> answers;
    QElapsedTimer sincePoll;
    const bool startedAnyway = waitUntil(
        [&] {
            if (sincePoll.isValid() && sincePoll.elapsed() < 200) {
                return false;
            }
            sincePoll.start();
            const std::optional<AirPlayResponse> response = poll();
            answers << (response ? response->status : 0);
            return files().requests().size() > before || (response && response->status != 405);
        },
        3s);
    EXPECT_FALSE(startedAnyway) << "answers to the poll: " << testing::PrintToString(answers);
    EXPECT_EQ(files().requests().size(), before);
}

TEST_F(KodiPlaybackTest, PlaysFromATextParametersBodyAndFollowsSeekPauseResumeAndStop)
{
    // Before anything plays the progress poll is refused.
    const std::optional<AirPlayResponse> idle = poll();
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->statusLine, "HTTP/1.1 405 Method Not Allowed");
    EXPECT_EQ(idle->header("Content-Length"), "0");
    EXPECT_TRUE(idle->body.isEmpty());

    const QByteArray parameters = "Content-Location: " + clipUrl().toUtf8() + "\nStart-Position: 0\n";
    const std::optional<AirPlayResponse> played =
        connection->exchange(airPlayRequest("POST /play HTTP/1.1",
                                            {hostLine(), "Content-Type: text/parameters",
                                             "Content-Length: " + QByteArray::number(parameters.size())},
                                            parameters));
    ASSERT_TRUE(played);
    EXPECT_EQ(played->statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(played->header("Content-Length"), "0");

    // Until the clip has started the poll is refused as before; then it is answered with the
    // duration and the position, each line ending with CR LF.
    QList<int> refusals;
    std::optional<AirPlayResponse> first;
    QElapsedTimer sincePoll;
    ASSERT_TRUE(waitUntil(
        [&] {
            if (sincePoll.isValid() && sincePoll.elapsed() < 100) {
                return false;
            }
            sincePoll.start();
            std::optional<AirPlayResponse> response = poll();
            if (response && response->status != 200) {
                refusals << response->status;
            }
            if (response && response->status == 200) {
                first = response;
            }
            return first.has_value();
        },
        30s))
        << kodi().logTail().toStdString();
    EXPECT_THAT(refusals, testing::Each(405));
    const std::optional<ScrubReport> start = parseScrub(*first);
    ASSERT_TRUE(start) << first->raw.toStdString();
    EXPECT_EQ(first->header("Content-Length").toInt(), first->body.size());
    EXPECT_NEAR(start->duration, clipSeconds, 0.5);

    // Kodi asked for the file's head first, then fetched it with ranged GETs (nginx writes a
    // request down once its answer has ended).
    QList<NginxFileServer::Request> fetched;
    ASSERT_TRUE(waitUntil(
        [&] {
            fetched.clear();
            for (const NginxFileServer::Request& request : files().requests()) {
                if (request.path == QLatin1String("/clip.mp4")) {
                    fetched << request;
                }
            }
            return std::any_of(fetched.begin(), fetched.end(), [](const NginxFileServer::Request& request) {
                return request.method == QLatin1String("GET") &&
                       request.range.startsWith(QLatin1String("bytes=")) && request.status == 206;
            });
        },
        30s));
    EXPECT_EQ(fetched.first().method, QStringLiteral("HEAD"));
    EXPECT_EQ(fetched.first().status, 200);

    const std::optional<ScrubReport> moving =
        pollUntil([&](const ScrubReport& report) { return report.position >= start->position + 1.0; });
    ASSERT_TRUE(moving && moving->position >= start->position + 1.0) << kodi().logTail().toStdString();

    // A seek is answered at once, and playing goes on from there.
    const std::optional<AirPlayResponse> sought = seek(30.0);
    ASSERT_TRUE(sought);
    EXPECT_EQ(sought->statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(sought->header("Content-Length"), "0");
    const std::optional<ScrubReport> afterSeek = pollUntil(
        [](const ScrubReport& report) { return report.position >= 31.0 && report.position < 45.0; });
    ASSERT_TRUE(afterSeek && afterSeek->position >= 31.0 && afterSeek->position < 45.0)
        << (afterSeek ? afterSeek->position : -1.0);

    // Pause: the position stands still (the same text in two reports at least half a second
    // apart) until the resume.
    const std::optional<AirPlayResponse> paused = command("POST /rate?value=0.000000 HTTP/1.1");
    ASSERT_TRUE(paused);
    EXPECT_EQ(paused->status, 200);
    std::optional<ScrubReport> earlier;
    QElapsedTimer sinceEarlier;
    const std::optional<ScrubReport> still = pollUntil([&](const ScrubReport& report) {
        if (earlier && sinceEarlier.elapsed() >= 500) {
            if (earlier->positionText == report.positionText) {
                return true;
            }
            earlier.reset();
        }
        if (!earlier) {
            earlier = report;
            sinceEarlier.start();
        }
        return false;
    });
    ASSERT_TRUE(still && earlier && earlier->positionText == still->positionText);

    const std::optional<AirPlayResponse> resumed = command("POST /rate?value=1.000000 HTTP/1.1");
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->status, 200);
    const std::optional<ScrubReport> movingAgain =
        pollUntil([&](const ScrubReport& report) { return report.position >= still->position + 1.0; });
    ASSERT_TRUE(movingAgain && movingAgain->position >= still->position + 1.0);

    // Stop: the poll is refused again; a second stop, with nothing playing, is answered too.
    const std::optional<AirPlayResponse> stopped = command("POST /stop HTTP/1.1");
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->status, 200);
    const std::optional<AirPlayResponse> afterStop = poll();
    ASSERT_TRUE(afterStop);
    EXPECT_EQ(afterStop->status, 405);
    const std::optional<AirPlayResponse> stoppedAgain = command("POST /stop HTTP/1.1");
    ASSERT_TRUE(stoppedAgain);
    EXPECT_EQ(stoppedAgain->status, 200);
}

} // namespace
