#include "app/AppDelegate.h"

#include "airplay/ClientManager.h"
#include "airplay/ServicePublisher.h"
#include "app/Prompter.h"
#include "diagnostics/SystemLog.h"
#include "media/HlsStream.h"
#include "server/MediaServer.h"
#include "server/PublishedFiles.h"

#include <QDir>
#include <QFile>
#include <QThreadPool>

#include <chrono>

#include <spdlog/spdlog.h>

namespace {

using namespace std::chrono_literals;

// How long the Apple TV may take, once it has taken a play request, to reach the media server.
constexpr auto fetchLimit = 10s;

// The settings key of the media server's port; 0 (or none) lets the system choose one.
const QString mediaServerPortKey = QStringLiteral("MediaServerPort");

// An address as the media server takes it: an IPv4 address reached over IPv6 in its IPv4
// form.
QHostAddress plain(QHostAddress address)
{
    bool isMappedIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isMappedIPv4);
    return isMappedIPv4 ? QHostAddress(ipv4) : address;
}

} // namespace

// Each connection to an Apple TV comes with a media server listening on the address that Apple
// TV reaches us on and serving it alone. A connection opened again to the same Apple TV keeps
// its server (the same port; transfers under way go on); another Apple TV gets a new one, and
// the one before is stopped.
void AppDelegate::startLocalServer()
{
    const ControlConnection& connection = m_clientManager.connection();
    const QString device = connection.service() ? connection.service()->name : QString();
    const QString listenAddress = getIPAddress();
    if (connection.localAddress().isNull()) {
        // The connection ended before its server could start: the next one starts it.
        systemLog(QStringLiteral("No media server for \"%1\" yet: its connection has closed").arg(device));
        return;
    }
    std::vector<std::string> appleTv{plain(connection.peerAddress()).toString().toStdString()};
    if (connection.service() && !connection.service()->address.isEmpty()) {
        appleTv.push_back(connection.service()->address.toStdString());
    }

    if (m_httpServer && m_httpServer->port() != 0 && device == m_servedDevice &&
        listenAddress == m_servedAddress) {
        m_httpServer->setAppleTvAddresses(appleTv);
        spdlog::info("Media server on port {} goes on serving {}", m_httpServer->port(),
                     device.toStdString());
        m_playback.connectionOpened();
        return;
    }

    // The server before goes first, so that a port fixed in the settings is free again.
    m_httpServer.reset();
    MediaServerOptions options;
    options.listenAddress = listenAddress.toStdString();
    options.port = static_cast<std::uint16_t>(m_userDefaults.value(mediaServerPortKey).toUInt());
    m_httpServer = std::make_unique<MediaServer>(m_publishedFiles, options);
    m_httpServer->setAppleTvAddresses(appleTv);
    m_servedDevice = device;
    m_servedAddress = listenAddress;
    if (const auto error = m_httpServer->start()) {
        spdlog::error("Error starting HTTP Server: {}", *error);
        m_httpServer.reset();
        m_servedDevice.clear();
        showAlert(
            options.port != 0
                ? QStringLiteral("Orvanta's media server cannot listen on port %1 (%2), so the Apple TV "
                                 "cannot fetch anything. Another program may be using that port: choose "
                                 "another under \u201cMedia server port\u2026\u201d in the device menu, "
                                 "or leave it empty to let the system choose.")
                      .arg(options.port)
                      .arg(QString::fromStdString(*error))
                : QStringLiteral("Orvanta's media server cannot start (%1), so the Apple TV cannot "
                                 "fetch anything. Choose the Apple TV again to retry.")
                      .arg(QString::fromStdString(*error)));
        return;
    }
    spdlog::info("Media server listening on {} port {}", options.listenAddress, m_httpServer->port());
    if (!m_servicePublisher) {
        m_servicePublisher = std::make_unique<ServicePublisher>();
    }
    m_servicePublisher->publish(m_httpServer->port());
    m_playback.connectionOpened();
}

// An Apple TV that took the play request but never reached the media server is kept out by
// the network, most often a firewall on this computer: the user is told how to let it in.
void AppDelegate::watchTheFetch(quint64 attempt)
{
    if (!m_httpServer) {
        return;
    }
    const std::uint64_t reached = m_connectionsBeforePlay;
    const MediaServer* server = m_httpServer.get();
    m_scheduler.after(fetchLimit, this, [this, attempt, reached, server] {
        if (m_httpServer.get() != server || m_httpServer->connectionsReached() != reached) {
            return;
        }
        const quint16 port = m_httpServer->port();
        systemLog(
            QStringLiteral("The Apple TV took the play request but did not reach the media server on port %1 "
                           "within %2 s")
                .arg(port)
                .arg(std::chrono::duration_cast<std::chrono::seconds>(fetchLimit).count()));
        m_playback.abandonStart(
            attempt,
            QStringLiteral("The Apple TV took the item but could not fetch it from this computer: something "
                           "keeps it from reaching Orvanta's media server, most often a firewall on this "
                           "computer blocking incoming connections to port %1. Allow them, for example "
                           "with \u201csudo ufw allow %1/tcp\u201d or \u201csudo firewall-cmd "
                           "--add-port=%1/tcp\u201d, then choose the item again. So that one rule lasts, "
                           "set a fixed port under \u201cMedia server port\u2026\u201d in the device menu.")
                .arg(port));
    });
}

void AppDelegate::chooseMediaServerPort()
{
    const quint16 current = static_cast<quint16>(m_userDefaults.value(mediaServerPortKey).toUInt());
    QString text;
    {
        const auto hold = m_clientManager.holdConnection();
        text = m_prompter.askMediaServerPort(current);
    }
    if (text.isNull()) {
        return;
    }
    const QString trimmed = text.trimmed();
    quint16 port = 0;
    if (!trimmed.isEmpty()) {
        bool isNumber = false;
        const uint value = trimmed.toUInt(&isNumber);
        if (!isNumber || value < 1024 || value > 65535) {
            showAlert(QStringLiteral("\u201c%1\u201d is not a port the media server can use. Type a number "
                                     "from 1024 to 65535, or leave the field empty to let the system choose.")
                          .arg(trimmed.left(40)));
            return;
        }
        port = static_cast<quint16>(value);
    }
    m_userDefaults.setValue(mediaServerPortKey, port);
    if (!m_userDefaults.synchronize()) {
        showAlert(
            QStringLiteral("The media server port could not be kept: Orvanta's settings file %1 cannot be "
                           "written. It holds until Orvanta quits.")
                .arg(m_userDefaults.fileName()));
    }
    systemLog(port != 0 ? QStringLiteral("The media server port is set to %1").arg(port)
                        : QStringLiteral("The media server port is left to the system"));
    // A server on another port moves now unless it is serving an item; else with the next
    // connection.
    const auto phase = m_playback.phase();
    if (m_httpServer && port != 0 && m_httpServer->port() != port &&
        (phase == PlaybackSession::Phase::Idle || phase == PlaybackSession::Phase::Finished)) {
        m_httpServer.reset();
        m_servedDevice.clear();
        if (m_clientManager.connection().isOpen()) {
            startLocalServer();
        }
    }
}

void AppDelegate::replaceStream(std::shared_ptr<HlsStream> stream, const QString& prefix)
{
    if (m_stream) {
        m_publishedFiles->withdrawGenerated(m_streamPrefix.toStdString());
        m_stream->cancel();
    }
    m_stream = std::move(stream);
    m_streamPrefix = prefix;
}

quint16 AppDelegate::mediaServerPort() const
{
    return m_httpServer ? m_httpServer->port() : 0;
}

QString AppDelegate::getIPAddress() const
{
    return plain(m_clientManager.localAddress()).toString();
}

// The URL path of an item on the media server: its token, then the item's path (relative to
// the home folder when it lies inside it), escaped.
QString AppDelegate::mediaUrlPath(const Playlist& item) const
{
    const std::string path = PublishedFiles::urlPathFor(QFile::encodeName(QDir::homePath()).toStdString(),
                                                        QFile::encodeName(item.songPath).toStdString());
    return QString::fromStdString(m_publishedFiles->urlPath(path));
}

// The media server serves exactly the files of the playlist. Publishing reads the file system,
// which may be slow (a network folder): it is done in the background, one publication after
// the other.
void AppDelegate::publishPlaylist()
{
    std::vector<std::string> paths;
    paths.reserve(static_cast<size_t>(m_arrPlayList.size()));
    for (const Playlist& item : m_arrPlayList) {
        paths.push_back(QFile::encodeName(item.songPath).toStdString());
    }
    const std::string home = QFile::encodeName(QDir::homePath()).toStdString();
    m_publishing.start(
        [published = m_publishedFiles, home, paths = std::move(paths)] { published->replace(home, paths); });
}
