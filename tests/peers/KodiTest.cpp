#include "KodiTest.h"

#include "support/AvahiTestNetwork.h"
#include "support/MediaFiles.h"

#include <QRegularExpression>

namespace {

// Everything the tests of the process share, in the order of its making; it ends in the
// opposite order.
struct Peers
{
    AvahiTestNetwork network;
    KodiReceiver kodi{network, QStringLiteral("Kodi in the namespace"), QStringLiteral("open sesame 42")};
    NginxFileServer files{network, QHostAddress(QStringLiteral("10.99.0.2")), 8642};
};

class KodiPeers : public testing::Environment
{
public:
    void SetUp() override
    {
        problem = AvahiTestNetwork::unavailableReason();
        if (!problem.isEmpty()) {
            skip = true;
            return;
        }
        peers = std::make_unique<Peers>();
        MediaFileSpec clip;
        clip.path = peers->files.folder() + QStringLiteral("/clip.mp4");
        clip.format = QStringLiteral("mp4");
        clip.seconds = KodiTest::clipSeconds;
        QString error;
        if (!peers->network.error().isEmpty()) {
            problem = peers->network.error();
        } else if (!peers->network.startDaemon()) {
            problem = QStringLiteral("avahi-daemon did not start: ") +
                      QString::fromLocal8Bit(peers->network.daemonOutput());
        } else if (!peers->files.start()) {
            problem = peers->files.error();
        } else if (!makeMediaFiles({clip}, &error)) {
            problem = error;
        } else if (!peers->kodi.start()) {
            problem = peers->kodi.error();
        }
    }

    void TearDown() override { peers.reset(); }

    std::unique_ptr<Peers> peers;
    QString problem;
    bool skip = false;
};

KodiPeers* const shared = static_cast<KodiPeers*>(testing::AddGlobalTestEnvironment(new KodiPeers));

} // namespace

void KodiTest::SetUp()
{
    if (shared->skip) {
        GTEST_SKIP() << shared->problem.toStdString();
    }
    ASSERT_TRUE(shared->problem.isEmpty()) << shared->problem.toStdString();
    ASSERT_TRUE(authorizedConnection()) << "Kodi did not accept the authorized stop that begins each test\n"
                                        << kodi().logTail().toStdString();
}

KodiReceiver& KodiTest::kodi()
{
    return shared->peers->kodi;
}

NginxFileServer& KodiTest::files()
{
    return shared->peers->files;
}

QString KodiTest::clipUrl()
{
    return files().url(QStringLiteral("clip.mp4"));
}

QByteArray KodiTest::hostLine()
{
    return "Host: " + kodi().hostName().toUtf8() + ':' + QByteArray::number(kodi().port());
}

std::unique_ptr<RawAirPlayConnection> KodiTest::connect()
{
    auto connection = std::make_unique<RawAirPlayConnection>();
    if (!connection->open(kodi().address(), kodi().port())) {
        return nullptr;
    }
    return connection;
}

std::unique_ptr<RawAirPlayConnection> KodiTest::authorizedConnection()
{
    std::unique_ptr<RawAirPlayConnection> connection = connect();
    if (!connection) {
        return nullptr;
    }
    const QByteArray plainStop = airPlayRequest("POST /stop HTTP/1.1", {hostLine(), "Content-Length: 0"});
    const std::optional<AirPlayResponse> challenge = connection->exchange(plainStop);
    if (!challenge || challenge->status != 401) {
        return nullptr;
    }
    const std::optional<AirPlayResponse> answer =
        connection->exchange(authorizedStop(hostLine(), kodi().password().toUtf8(), digestNonce(*challenge)));
    if (!answer || answer->status != 200) {
        return nullptr;
    }
    return connection;
}

QByteArray authorizedStop(const QByteArray& hostLine, const QByteArray& password, const QByteArray& nonce)
{
    return airPlayRequest("POST /stop HTTP/1.1", {hostLine, "Content-Length: 0",
                                                  digestAuthorization(password, "POST", "/stop", nonce)});
}

std::optional<ScrubReport> parseScrub(const AirPlayResponse& response)
{
    static const QRegularExpression form(
        QStringLiteral("^duration: (\\d+\\.\\d{6})\\r\\nposition: (-?\\d+\\.\\d{6})\\r\\n$"));
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(response.body));
    if (response.status != 200 || !match.hasMatch()) {
        return std::nullopt;
    }
    return ScrubReport{match.captured(1).toDouble(), match.captured(2).toDouble(),
                       match.captured(2).toLatin1()};
}
