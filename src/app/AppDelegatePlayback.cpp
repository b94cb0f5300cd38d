#include "app/AppDelegate.h"

#include "airplay/ClientManager.h"
#include "airplay/ContentHelper.h"
#include "airplay/ResponseDispatcher.h"
#include "app/Controls.h"
#include "app/MediaOffer.h"
#include "app/RecentDocuments.h"
#include "diagnostics/ActivityLog.h"
#include "diagnostics/SystemLog.h"
#include "media/HlsStream.h"
#include "server/MediaServer.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

// The play request of an Apple TV with a remote-control session: the location goes to the
// activity log, the request (a binary property list) is logged escaped by the caller.
QByteArray modernPlayRequest(const QString& urlPath, const QString& address, quint16 port,
                             ActivityLog& activityLog)
{
    const QString url = QStringLiteral("http://%1:%2%3").arg(address).arg(port).arg(urlPath);
    activityLog.addToLog(QStringLiteral("Content-Location: %1\r\nStart-Position: 0").arg(url));
    return ModernRequests::play(url, 0.0);
}

using namespace std::chrono_literals;

constexpr auto tableClickPause = 3s;

const QString noAppleTv = QStringLiteral("No any AppleTV found");
const QString stillStarting = QStringLiteral("You can not play another song while one is initialize");

// The leading integer of a text, fraction dropped, within 32 bits; 0 when there is none.
qint32 leadingInteger(const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    char* end = nullptr;
    const double value = std::strtod(bytes.constData(), &end);
    if (end == bytes.constData() || !std::isfinite(value)) {
        return 0;
    }
    return static_cast<qint32>(std::clamp<double>(std::trunc(value), std::numeric_limits<qint32>::min(),
                                                  std::numeric_limits<qint32>::max()));
}

// An address as it stands in a URL: IPv6 in brackets, with its zone's "%" escaped.
QString urlAddress(const QString& address)
{
    if (!address.contains(QLatin1Char(':'))) {
        return address;
    }
    QString escaped = address;
    escaped.replace(QLatin1Char('%'), QStringLiteral("%25"));
    return QStringLiteral("[%1]").arg(escaped);
}

} // namespace

bool AppDelegate::tableViewShouldSelectRow(qint64 row)
{
    m_controls.playListTable.setEnabled(false);
    m_scheduler.after(tableClickPause, this, [this] { m_controls.playListTable.setEnabled(true); });

    if (!canStartAnother()) {
        return false;
    }
    m_pinStartAllowed = true;
    if (isAuthorized()) {
        stop();
        StartPlayingMusic(row);
        return false;
    }
    // The answer to the stop says what the Apple TV wants of this sender: nothing (it plays at
    // once), a PIN, or a password.
    m_playback.choose(row);
    const QPointer<AppDelegate> self(this);
    m_clientManager.send({QStringLiteral("the stop request"), ContentHelper::contentForStop().toUtf8(),
                          [self](const Answer& answer) {
                              if (self) {
                                  self->onAuthorizationAnswer(answer);
                              }
                          }});
    return false;
}

void AppDelegate::StartPlayingMusic(qint64 index)
{
    if (index < 0 || index >= m_arrPlayList.size()) {
        systemLog(QStringLiteral("There is no item %1 to start; the playlist has %2")
                      .arg(index)
                      .arg(m_arrPlayList.size()));
        return;
    }
    const Playlist& item = m_arrPlayList.at(index);
    RecentDocuments::add(item.songPath);
    m_playback.start(index, item.songName);
}

// What the request needs is read here, on the main thread; on a worker the item is probed and
// its plan decided (served as the file, or as HLS made on the fly), the text composed, and its
// two activity log entries written.
void AppDelegate::composePlayRequest(qint64 index, PlaybackSession::Composed done)
{
    const quint16 serverPort = mediaServerPort();
    if (index < 0 || index >= m_arrPlayList.size() || serverPort == 0) {
        systemLog(QStringLiteral("No play request for item %1: the media server's port is %2")
                      .arg(index)
                      .arg(serverPort));
        done({}, QStringLiteral(
                     "The item could not be offered to the Apple TV: the media server of this computer is "
                     "not running. Quit Orvanta and start it again."));
        return;
    }
    const Playlist item = m_arrPlayList.at(index);
    const QString fileUrlPath = mediaUrlPath(item);
    const QString streamPrefix = QStringLiteral("/hls/%1").arg(++m_streamsMade);
    const QString address = urlAddress(getIPAddress());
    const QString hostPort = m_clientManager.connection().hostPort();
    const QPointer<AppDelegate> self(this);
    const std::shared_ptr<ActivityLog> activityLog = m_activityLog;
    const std::shared_ptr<PublishedFiles> published = m_publishedFiles;
    const bool modern = m_pairingPath != PairingPath::Legacy;
    QThreadPool::globalInstance()->start([=, done = std::move(done)] {
        MediaOffer offer = offerFor(item, fileUrlPath, streamPrefix, *published);
        QByteArray request;
        if (!offer.urlPath.isEmpty()) {
            request = modern ? modernPlayRequest(offer.urlPath, address, serverPort, *activityLog)
                             : ContentHelper::contentForLocalFile(offer.urlPath, address, serverPort,
                                                                  hostPort, *activityLog)
                                   .toUtf8();
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, request, modern, offer = std::move(offer), streamPrefix, path = item.songPath, done] {
                if (!self) {
                    return;
                }
                self->replaceStream(offer.stream, offer.stream ? streamPrefix : QString());
                self->setConversionNote(path, offer.note);
                if (request.isEmpty()) {
                    done({}, offer.problem);
                    return;
                }
                self->m_commandType = QStringLiteral("PlayCommand");
                self->m_connectionsBeforePlay =
                    self->m_httpServer ? self->m_httpServer->connectionsReached() : 0;
                self->addToLog(QStringLiteral("Play Start"));
                // The modern request's body is a binary property list: the log shows it escaped.
                self->addToLog(modern ? ResponseDispatcher::describe(request) : QString::fromUtf8(request));
                done(request, {});
            },
            Qt::QueuedConnection);
    });
}

void AppDelegate::stop()
{
    m_playback.sendStop();
}

void AppDelegate::play()
{
    m_playback.stopAction();
}

void AppDelegate::pause()
{
    if (m_playback.phase() == PlaybackSession::Phase::Paused) {
        m_playback.resume();
    } else {
        m_playback.pause();
    }
}

// Another item may start only with an Apple TV found and none starting; else the alert says
// why not.
bool AppDelegate::canStartAnother()
{
    if (m_clientManager.arrServices().isEmpty()) {
        showAlert(noAppleTv);
        return false;
    }
    if (m_playback.phase() == PlaybackSession::Phase::Starting) {
        showAlert(stillStarting);
        return false;
    }
    return true;
}

void AppDelegate::step(qint64 index, bool sendStop)
{
    if (index < 0 || index >= m_arrPlayList.size()) {
        systemLog(QStringLiteral("There is no item %1 to step to; the playlist has %2")
                      .arg(index)
                      .arg(m_arrPlayList.size()));
        return;
    }
    m_pinStartAllowed = true;
    m_playback.choose(index);
    if (sendStop) {
        stop();
    }
    StartPlayingMusic(index);
}

void AppDelegate::Next()
{
    if (canStartAnother()) {
        const qint64 current = currentlyPlayingSongID();
        step(current == m_arrPlayList.size() - 1 ? 0 : current + 1, true);
    }
}

void AppDelegate::PlayNext()
{
    if (canStartAnother()) {
        const qint64 current = currentlyPlayingSongID();
        step(current == m_arrPlayList.size() - 1 ? 0 : current + 1, false);
    }
}

void AppDelegate::Previous()
{
    if (canStartAnother()) {
        const qint64 current = currentlyPlayingSongID();
        step(current <= 0 ? m_arrPlayList.size() - 1 : current - 1, true);
    }
}

void AppDelegate::setPrevNextUI()
{
    applyPlaybackLook();
}

// The look of the player, made from the playback state: the starting look (spinning indicator
// and its label) while an item starts or has not passed its first second, the title and album
// once it has, nothing after its end or a stop; the pause toggle, the slider, the time label,
// the previous and next buttons, and the playing row's mark.
void AppDelegate::applyPlaybackLook()
{
    using Phase = PlaybackSession::Phase;
    const Phase phase = m_playback.phase();
    const qint64 index = m_playback.currentlyPlayingSongID();
    const qint64 count = m_arrPlayList.size();
    const bool started = m_playback.hasStarted();
    const bool paused = phase == Phase::Paused;
    const bool stopped = phase == Phase::Finished && index < 0;
    const bool pastFirstSecond = m_playback.position() > 1;
    const bool starting = phase == Phase::Starting || (paused && !pastFirstSecond);
    const bool playing = phase == Phase::Playing || (paused && pastFirstSecond);

    const Playlist* item = index >= 0 && index < count ? &m_arrPlayList.at(index) : nullptr;
    m_controls.txtSongName.setText(item ? item->songName : QString());
    m_controls.txtAlbumName.setText(item ? item->songAlbum : QString());
    m_controls.txtSongName.setHidden(!playing);
    m_controls.txtAlbumName.setHidden(!playing);
    m_controls.progressIndicator.setHidden(!starting);
    m_controls.lblStartingInfo.setHidden(!starting);

    const bool showsPlay = paused || stopped;
    m_controls.btnPause.setIdentifier(showsPlay ? QStringLiteral("play") : QStringLiteral("pause"));
    m_controls.btnPause.setImage(showsPlay ? QStringLiteral("playBtn") : QStringLiteral("pauseBtn"));
    m_controls.btnPause.setEnabled(phase != Phase::Idle && !stopped);
    m_controls.btnPlay.setEnabled(started);
    m_controls.playSlider.setEnabled(started);

    bool previous = false;
    bool next = false;
    if (started && count >= 2) {
        previous = index != 0;
        next = index < 0 || index != count - 1;
    }
    m_controls.btnPrevious.setEnabled(previous);
    m_controls.btnNext.setEnabled(next);

    if (!m_playback.positionText().isNull()) {
        m_controls.playSlider.setMaxValue(m_playback.duration());
        m_controls.playSlider.setMinValue(0);
        m_controls.playSlider.setDoubleValue(m_playback.position());
        m_controls.txtDuration.setText(
            QStringLiteral("%1 / %2").arg(timeFormatted(leadingInteger(m_playback.positionText())),
                                          timeFormatted(leadingInteger(m_playback.durationText()))));
    }
    if (index != m_shownIndex) {
        m_shownIndex = index;
        m_controls.reloadTable();
    }
}

void AppDelegate::GetPlayBackProcess()
{
    m_playback.GetPlayBackProcess();
}

void AppDelegate::updateSongProgress(const QString& duration, const QString& location)
{
    m_playback.report(duration, location);
}

void AppDelegate::seekPlayer()
{
    m_playback.seek(m_controls.playSlider.doubleValue());
}

QString AppDelegate::timeFormatted(qint32 totalSeconds)
{
    const qint32 seconds = std::max(totalSeconds, 0);
    if (seconds < 3600) {
        return QString::asprintf("%02d:%02d", seconds / 60, seconds % 60);
    }
    return QString::asprintf("%02d:%02d:%02d", seconds / 3600, (seconds / 60) % 60, seconds % 60);
}
