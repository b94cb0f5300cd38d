// What Kodi's AirPlay receiver shows a sender before anything plays: its published service,
// its Digest challenge and how authorization lasts, and the request form its parser needs.
#include "KodiTest.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QSet>

namespace {

using namespace std::chrono_literals;

TEST_F(KodiTest, PublishesItsServiceWithDeviceIdFeaturesModelAndVersionButNoPasswordFlag)
{
    const QMap<QString, QString>& txt = kodi().txt();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^([0-9A-F]{2}:){5}[0-9A-F]{2}$"))
                    .match(txt.value(QStringLiteral("deviceid")))
                    .hasMatch())
        << txt.value(QStringLiteral("deviceid")).toStdString();
    bool hex = false;
    const QString features = txt.value(QStringLiteral("features"));
    const qulonglong bits = features.mid(2).toULongLong(&hex, 16);
    EXPECT_TRUE(features.startsWith(QLatin1String("0x")) && hex) << features.toStdString();
    EXPECT_EQ(bits & 1u, 1u) << "the video bit of " << features.toStdString();
    EXPECT_FALSE(txt.value(QStringLiteral("model")).isEmpty());
    EXPECT_FALSE(txt.value(QStringLiteral("srcvers")).isEmpty());
    // Kodi asks for its password without announcing one: a sender learns of it from the
    // first challenge only.
    EXPECT_FALSE(txt.contains(QStringLiteral("pw")));
}

TEST_F(KodiTest, ChallengesEveryCommandWithoutAuthorizationAndEachChallengeBringsANewNonce)
{
    const std::unique_ptr<RawAirPlayConnection> connection = connect();
    ASSERT_TRUE(connection);
    const QList<QByteArray> requestLines = {"GET /scrub HTTP/1.1", "POST /play HTTP/1.1",
                                            "POST /scrub?position=1.000000 HTTP/1.1",
                                            "POST /rate?value=0.000000 HTTP/1.1", "POST /stop HTTP/1.1"};
    QSet<QByteArray> nonces;
    for (const QByteArray& requestLine : requestLines) {
        SCOPED_TRACE(requestLine.toStdString());
        const std::optional<AirPlayResponse> response =
            connection->exchange(airPlayRequest(requestLine, {hostLine(), "Content-Length: 0"}));
        ASSERT_TRUE(response);
        // The status line ends with LF alone; the header lines with CR LF.
        EXPECT_TRUE(response->raw.startsWith("HTTP/1.1 401 Unauthorized\nDate: "))
            << response->raw.toStdString();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^Digest realm=\"AirPlay\", nonce=\"[0-9a-f]{32}\"$"))
                        .match(QString::fromLatin1(response->header("WWW-Authenticate")))
                        .hasMatch())
            << response->header("WWW-Authenticate").toStdString();
        EXPECT_EQ(response->header("Content-Length"), "0");
        EXPECT_TRUE(response->body.isEmpty());
        nonces.insert(digestNonce(*response));
    }
    EXPECT_EQ(nonces.size(), requestLines.size());
}

TEST_F(KodiTest, TakesOnlyTheDigestOfTheLatestNonceAndThenTrustsTheWholeConnection)
{
    const std::unique_ptr<RawAirPlayConnection> connection = connect();
    ASSERT_TRUE(connection);
    const QByteArray password = kodi().password().toUtf8();
    const QByteArray plainStop = airPlayRequest("POST /stop HTTP/1.1", {hostLine(), "Content-Length: 0"});
    const std::optional<AirPlayResponse> first = connection->exchange(plainStop);
    const std::optional<AirPlayResponse> second = connection->exchange(plainStop);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(second->status, 401);

    // Each refusal brings a new nonce, and only the one of the latest challenge counts.
    struct Attempt
    {
        const char* what;
        QByteArray password;
        QByteArray digestMethod;
        bool useFirstNonce;
    };
    const Attempt refused[] = {
        {"the right password with an earlier nonce", password, "POST", true},
        {"a wrong password", "open sesame 43", "POST", false},
        {"a digest over another method", password, "GET", false},
    };
    QByteArray nonce = digestNonce(*second);
    for (const Attempt& attempt : refused) {
        SCOPED_TRACE(attempt.what);
        const QByteArray authorization =
            digestAuthorization(attempt.password, attempt.digestMethod, "/stop",
                                attempt.useFirstNonce ? digestNonce(*first) : nonce);
        const std::optional<AirPlayResponse> answer = connection->exchange(
            airPlayRequest("POST /stop HTTP/1.1", {hostLine(), "Content-Length: 0", authorization}));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 401);
        EXPECT_NE(digestNonce(*answer), nonce);
        nonce = digestNonce(*answer);
    }

    const std::optional<AirPlayResponse> accepted =
        connection->exchange(authorizedStop(hostLine(), password, nonce));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(accepted->header("Content-Length"), "0");

    // From then on the connection needs no Authorization header (nothing plays: the poll is
    // refused with 405, not challenged).
    const std::optional<AirPlayResponse> later =
        connection->exchange(airPlayRequest("GET /scrub HTTP/1.1", {hostLine(), "Content-Length: 0"}));
    ASSERT_TRUE(later);
    EXPECT_EQ(later->status, 405);

    // A new connection starts unauthorized, and the nonce of another connection is no use.
    const std::unique_ptr<RawAirPlayConnection> other = connect();
    ASSERT_TRUE(other);
    const std::optional<AirPlayResponse> foreign =
        other->exchange(authorizedStop(hostLine(), password, nonce));
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 401);
}

TEST_F(KodiTest, AcceptsTheAuthorizedStopAsOrvantaWritesIt)
{
    const std::unique_ptr<RawAirPlayConnection> connection = connect();
    ASSERT_TRUE(connection);
    const std::optional<AirPlayResponse> challenge =
        connection->exchange(airPlayRequest("POST /stop HTTP/1.1", {hostLine(), "Content-Length: 0"}));
    ASSERT_TRUE(challenge);
    const QByteArray nonce = digestNonce(*challenge);
    const QByteArray response =
        digestResponse("AirPlay", "AirPlay", kodi().password().toUtf8(), "POST", "/stop", nonce);
    // Spaces at the ends of the request line and of the Content-Type line, and the algorithm
    // parameter, as the authorized stop carries them.
    const QByteArray stop = airPlayRequest(
        "POST /stop HTTP/1.1 ",
        {hostLine(), "User-Agent: iTunes/12.6.1 (Macintosh; Intel Mac OS X 12.6) AppleWebKit/534.20.8",
         "Content-Length: 0",
         "Authorization: Digest username=\"AirPlay\", realm=\"AirPlay\", nonce=\"" + nonce +
             "\", uri=\"/stop\", algorithm=\"MD5\", response=\"" + response + "\"",
         "Content-Type: application/x-apple-binary-plist "});
    const std::optional<AirPlayResponse> answer = connection->exchange(stop);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->raw.startsWith("HTTP/1.1 200 OK\nDate: ")) << answer->raw.toStdString();
    EXPECT_EQ(answer->header("Content-Length"), "0");
    EXPECT_TRUE(answer->body.isEmpty());
}

// Kodi reads a header line up to ": ". A header line without the space stops its reading of
// that connection for good: nothing is answered there again, not even with a challenge, and
// the connection stays open.
TEST_F(KodiTest, NeverAnswersOnAConnectionOnceAHeaderLineLacksTheSpaceAfterItsColon)
{
    const QByteArray wellFormed = airPlayRequest("GET /scrub HTTP/1.1", {hostLine(), "Content-Length: 0"});
    const QList<QByteArray> malformed = {
        QByteArray(wellFormed).replace("Host: ", "Host:"),
        airPlayRequest("GET /scrub HTTP/1.1",
                       {hostLine(), "User-Agent:MediaControl/1.0", "Content-Length: 0"}),
    };
    QList<std::shared_ptr<RawAirPlayConnection>> connections;
    for (const QByteArray& request : malformed) {
        const std::shared_ptr<RawAirPlayConnection> connection = connect();
        ASSERT_TRUE(connection);
        ASSERT_TRUE(connection->send(request));
        ASSERT_TRUE(connection->send(wellFormed));
        connections << connection;
    }
    // Each has had the whole window since its requests went out.
    const QDeadlineTimer window(2s);
    for (qsizetype i = 0; i < connections.size(); ++i) {
        EXPECT_TRUE(connections.at(i)->staysSilentFor(
            std::chrono::milliseconds(std::max<qint64>(1, window.remainingTime()))))
            << malformed.at(i).toStdString();
    }
    const std::unique_ptr<RawAirPlayConnection> fresh = connect();
    ASSERT_TRUE(fresh);
    const std::optional<AirPlayResponse> answer = fresh->exchange(wellFormed);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 401);
}

} // namespace
