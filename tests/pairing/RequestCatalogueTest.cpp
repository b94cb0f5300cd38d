// Every request text Orvanta sends, byte for byte.
#include "airplay/ContentHelper.h"
#include "airplay/Digest.h"
#include "airplay/ResponseDispatcher.h"
#include "diagnostics/ActivityLog.h"
#include "support/EventLoop.h"
#include "support/HeadlessOrvanta.h"
#include "support/TcpPeer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString agentA = QStringLiteral("iTunes/12.7 (Macintosh; Intel Mac OS X 10.13.1) AppleWebKit/535.18.5");

// The play request names the media URL twice: in header lines, and in a text/parameters body
// with LF line ends, so that a receiver that reads either plays.
TEST(PlayRequest, CarriesTheUrlInHeaderLinesAndInItsBody)
{
    QTemporaryDir dir;
    ActivityLog log(dir.filePath(QStringLiteral("textfile.txt")));
    const QString request = ContentHelper::contentForLocalFile(QStringLiteral("/t0k3n/Music/a%20b.mp3"),
                                                               QStringLiteral("192.168.1.5"), 51234,
                                                               QStringLiteral("living-room.local:7000"), log);
    const QString body = QStringLiteral("Content-Location: http://192.168.1.5:51234/t0k3n/Music/a%20b.mp3\n"
                                        "Start-Position: 0\n");
    EXPECT_EQ(request, QStringLiteral("POST /play HTTP/1.1\r\n"
                                      "Host: living-room.local:7000\r\n"
                                      "Content-Location: http://192.168.1.5:51234/t0k3n/Music/a%20b.mp3\r\n"
                                      "Start-Position: 0\r\n"
                                      "Content-Type: text/parameters\r\n"
                                      "Content-Length: %1\r\n"
                                      "\r\n")
                               .arg(body.size()) +
                           body);
    const QString v6 = ContentHelper::contentForLocalFile(
        QStringLiteral("/t/a.mp3"), QStringLiteral("[fe80::1]"), 80, QStringLiteral("tv:7000"), log);
    EXPECT_TRUE(v6.contains(QStringLiteral("Content-Location: http://[fe80::1]:80/t/a.mp3\r\n")));
}

TEST(PlayRequest, LocationBlockAndRequestGoToTheActivityLog)
{
    QTemporaryDir dir;
    ActivityLog log(dir.filePath(QStringLiteral("textfile.txt")));
    const QString request = ContentHelper::contentForLocalFile(
        QStringLiteral("/srv/a.mp3"), QStringLiteral("10.0.0.2"), 8080, QStringLiteral("tv:7000"), log);
    QFile file(log.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString location = request.mid(request.indexOf(QStringLiteral("Content-Location")));
    EXPECT_EQ(QString::fromUtf8(file.readAll()),
              QStringLiteral("Hello\n\n ") + location + QStringLiteral("\n\n ") + request);
}

TEST(RequestTexts, CommandsCarryBlockA)
{
    const QString blockA = QStringLiteral("User-Agent: ") + agentA +
                           QStringLiteral("\r\nContent-Length: 0\r\nContent-Type: text/parameters\r\n\r\n");
    EXPECT_EQ(ContentHelper::contentForPlay(),
              QStringLiteral("POST /rate?value=1.000000 HTTP/1.1\r\n") + blockA);
    EXPECT_EQ(ContentHelper::contentForPause(),
              QStringLiteral("POST /rate?value=0.000000 HTTP/1.1\r\n") + blockA);
    EXPECT_EQ(ContentHelper::contentForStop(), QStringLiteral("POST /stop HTTP/1.1\r\n") + blockA);
    EXPECT_EQ(ContentHelper::prepareCommand(QStringLiteral("POST /x HTTP/1.1\r\n"), QStringLiteral("k=v")),
              QStringLiteral("POST /x HTTP/1.1\r\nUser-Agent: ") + agentA +
                  QStringLiteral("\r\nContent-Length: 3\r\nContent-Type: text/parameters\r\n\r\nk=v"));
}

TEST(RequestTexts, PinStartHasNoHostAndNoLength)
{
    EXPECT_EQ(ContentHelper::contentForPinStart(),
              "POST /pair-pin-start HTTP/1.1 \r\n"
              "User-Agent: iTunes/10.6 (Macintosh; Intel Mac OS X 10.7.3) AppleWebKit/535.18.5\r\n"
              "Content-Type: text/parameters\r\n"
              "\r\n");
}

TEST(RequestTexts, HostValueLosesTheLastCharacterOfTheName)
{
    EXPECT_EQ(ContentHelper::hostPortValue(QStringLiteral("living-room.local."), 7000),
              "living-room.local:7000");
    EXPECT_EQ(ContentHelper::hostPortValue(QStringLiteral("living-room"), 7000), "living-roo:7000");
}

TEST(Digest, AuthorizedStopCarriesTheDigestResponse)
{
    EXPECT_EQ(Digest::generateMD5(QStringLiteral("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(
        ContentHelper::contentForAuthorizedStop(QStringLiteral("living-room.local:7000"),
                                                QStringLiteral("MTIzNDU2Nzg5MDEyMzQ1Ng=="),
                                                QStringLiteral("secret")),
        QStringLiteral("POST /stop HTTP/1.1 \r\n"
                       "Host: living-room.local:7000\r\n"
                       "User-Agent: iTunes/12.6.1 (Macintosh; Intel Mac OS X 12.6) AppleWebKit/534.20.8\r\n"
                       "Content-Length: 0\r\n"
                       "Authorization: Digest username=\"AirPlay\", realm=\"AirPlay\", "
                       "nonce=\"MTIzNDU2Nzg5MDEyMzQ1Ng==\", uri=\"/stop\", algorithm=\"MD5\", "
                       "response=\"6ec256688780ff63a571bbe536b3d947\"\r\n"
                       "Content-Type: application/x-apple-binary-plist \r\n"
                       "\r\n"));
    EXPECT_EQ(Digest::response(QStringLiteral("n0nce"), QStringLiteral("p\u00e4ss")),
              "73806a4dd4788a47c21b57f38de2fd5d");
}

// The structured path, as the Apple TV receives it.
class StructuredPath : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(orvanta.connectTo(peer.port(), QStringLiteral("tv.local."))); }

    QByteArray received()
    {
        waitUntil([this] { return !peer.received(0).isEmpty(); });
        return peer.received(0);
    }

    TcpPeer peer;
    HeadlessOrvanta orvanta;
};

TEST_F(StructuredPath, PostCarriesTheDeviceIdentifierAndTheCallersHeadersOnly)
{
    orvanta.controller.post(QStringLiteral("/pair-setup-pin"), QByteArray("\x00\x01z", 3),
                            {{"Content-Type", "application/x-apple-binary-plist"}, {"Content-Length", "3"}});
    EXPECT_EQ(received(), QByteArray("POST /pair-setup-pin HTTP/1.1\r\n"
                                     "X-Apple-Device-ID: 02:6f:72:76:61:6e\r\n"
                                     "Content-Type: application/x-apple-binary-plist\r\n"
                                     "Content-Length: 3\r\n"
                                     "\r\n") +
                              QByteArray("\x00\x01z", 3));
}

TEST_F(StructuredPath, HeaderOfTheSameNameReplacesTheIdentifier)
{
    orvanta.controller.prepareRequest(QStringLiteral("GET"), QStringLiteral("/info?x=1"), QByteArray(),
                                      {{"x-apple-device-id", "aa:bb:cc:dd:ee:ff"}});
    EXPECT_EQ(received(), "GET /info?x=1 HTTP/1.1\r\nX-Apple-Device-ID: aa:bb:cc:dd:ee:ff\r\n\r\n");
}

TEST_F(StructuredPath, AuthorizeSendsTheAuthorizedStopAndAwaitsItsAnswer)
{
    orvanta.controller.setPort(7000);
    orvanta.controller.authorize(QStringLiteral("MTIzNDU2Nzg5MDEyMzQ1Ng=="), QStringLiteral("secret"));
    EXPECT_EQ(orvanta.controller.commandType(), "AuthCommand");
    EXPECT_EQ(received(), ContentHelper::contentForAuthorizedStop(QStringLiteral("tv.local:7000"),
                                                                  QStringLiteral("MTIzNDU2Nzg5MDEyMzQ1Ng=="),
                                                                  QStringLiteral("secret"))
                              .toUtf8());
}

} // namespace
