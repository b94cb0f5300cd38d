#include "desktop/MprisBridge.h"

#include "app/AppDelegate.h"
#include "app/Controls.h"
#include "desktop/MprisPlayerAdaptor.h"
#include "desktop/MprisRootAdaptor.h"
#include "diagnostics/SystemLog.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

using namespace std::chrono_literals;

const QString playerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString noTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");

// How far a reported position may stray from where it should be before it counts as a jump:
// reports come about once a second, and the network adds its delay.
constexpr double jumpTolerance = 1.5;

qint64 microseconds(double seconds)
{
    return static_cast<qint64>(std::llround(std::max(seconds, 0.0) * 1e6));
}

double seconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

} // namespace

MprisBridge::MprisBridge(AppDelegate& controller, FrontEnd frontEnd, Scheduler& scheduler, QObject* parent)
    : QObject(parent), m_controller(controller), m_frontEnd(std::move(frontEnd)), m_scheduler(scheduler),
      m_bus(QString())
{
    new MprisRootAdaptor(*this);
    new MprisPlayerAdaptor(*this);
    connect(&controller.playback(), &PlaybackSession::changed, this, &MprisBridge::refresh);
    Controls& controls = controller.controls();
    connect(&controls.btnNext, &Control::changed, this, &MprisBridge::refresh);
    connect(&controls.btnPrevious, &Control::changed, this, &MprisBridge::refresh);
    connect(&controls, &Controls::tableReloaded, this, &MprisBridge::refresh);
    m_last.properties = playerProperties(nowPlaying());
}

MprisBridge::~MprisBridge()
{
    if (!m_serviceName.isEmpty()) {
        m_bus.unregisterService(m_serviceName);
        m_bus.unregisterObject(objectPath);
    }
}

bool MprisBridge::registerOn(QDBusConnection bus)
{
    if (!bus.isConnected()) {
        systemLog(QStringLiteral("No session bus (%1): the desktop's media controls cannot reach Orvanta")
                      .arg(bus.lastError().message()));
        return false;
    }
    if (!bus.registerObject(objectPath, this, QDBusConnection::ExportAdaptors)) {
        systemLog(QStringLiteral("The media controls' object %1 cannot be registered on the session bus: %2")
                      .arg(objectPath, bus.lastError().message()));
        return false;
    }
    QString name = serviceBaseName;
    if (!bus.registerService(name)) {
        // Another Orvanta has the name; an instance takes a name of its own.
        name = QStringLiteral("%1.instance%2").arg(serviceBaseName).arg(QCoreApplication::applicationPid());
        if (!bus.registerService(name)) {
            systemLog(QStringLiteral("The media controls' name %1 cannot be had on the session bus: %2")
                          .arg(name, bus.lastError().message()));
            bus.unregisterObject(objectPath);
            return false;
        }
    }
    m_bus = bus;
    m_serviceName = name;
    systemLog(QStringLiteral("The desktop's media controls reach Orvanta as %1").arg(name));
    return true;
}

void MprisBridge::raise()
{
    if (m_frontEnd.raise) {
        m_frontEnd.raise();
    }
}

void MprisBridge::quit()
{
    m_controller.QuitApp();
}

// The kinds of file the desktop entry offers Orvanta for.
QStringList MprisBridge::supportedMimeTypes()
{
    return {
        QStringLiteral("audio/mpeg"), QStringLiteral("audio/mp3"),        QStringLiteral("audio/x-mp3"),
        QStringLiteral("video/mp4"),  QStringLiteral("video/x-matroska"), QStringLiteral("video/x-msvideo"),
        QStringLiteral("video/avi"),  QStringLiteral("video/mpeg"),       QStringLiteral("video/quicktime")};
}

QStringList MprisBridge::supportedUriSchemes() const
{
    return m_frontEnd.open ? QStringList{QStringLiteral("file")} : QStringList{};
}

NowPlaying MprisBridge::nowPlaying() const
{
    return NowPlaying::of(m_controller);
}

QString MprisBridge::playbackStatus() const
{
    switch (nowPlaying().state) {
    case NowPlaying::State::Starting:
    case NowPlaying::State::Playing:
        return QStringLiteral("Playing");
    case NowPlaying::State::Paused:
        return QStringLiteral("Paused");
    case NowPlaying::State::Stopped:
        break;
    }
    return QStringLiteral("Stopped");
}

// Items the store keeps are named by their key, which stays with them when rows above go;
// items that are not stored by their place in the list.
QString MprisBridge::trackId(const NowPlaying& now) const
{
    if (!now.hasItem()) {
        return noTrack;
    }
    const qint64 key = m_controller.arrPlayList().at(now.index).storeKey;
    return key > 0 ? QStringLiteral("/org/orvanta/Orvanta/track/%1").arg(key)
                   : QStringLiteral("/org/orvanta/Orvanta/item/%1").arg(now.index);
}

QVariantMap MprisBridge::metadata() const
{
    const NowPlaying now = nowPlaying();
    QVariantMap map{{QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(trackId(now)))}};
    if (!now.hasItem()) {
        return map;
    }
    map.insert(QStringLiteral("xesam:title"), now.title);
    map.insert(QStringLiteral("xesam:artist"), QStringList{now.artist});
    map.insert(QStringLiteral("xesam:album"), now.album);
    map.insert(QStringLiteral("xesam:url"), QUrl::fromLocalFile(now.path).toString(QUrl::FullyEncoded));
    if (now.duration > 0) {
        map.insert(QStringLiteral("mpris:length"), microseconds(now.duration));
    }
    return map;
}

// The position the Apple TV last reported, moved on by the time since while it plays.
qint64 MprisBridge::position() const
{
    const NowPlaying now = nowPlaying();
    double position = now.position;
    if (now.state == NowPlaying::State::Playing && now.position == m_last.position) {
        position += seconds(m_scheduler.now() - m_last.reportedAt);
        if (now.duration > 0) {
            position = std::min(position, now.duration);
        }
    }
    return microseconds(position);
}

QVariantMap MprisBridge::playerProperties(const NowPlaying& now) const
{
    return {{QStringLiteral("PlaybackStatus"), playbackStatus()},
            {QStringLiteral("Metadata"), metadata()},
            {QStringLiteral("CanGoNext"), now.canGoNext},
            {QStringLiteral("CanGoPrevious"), now.canGoPrevious},
            {QStringLiteral("CanPlay"), now.count > 0},
            {QStringLiteral("CanPause"), now.isUnderWay()},
            {QStringLiteral("CanSeek"), now.canSeek}};
}

// A position jumps when it is not where the one before, moved on by the time since while the
// item played, has led: a seek from anywhere (here, the window, the Apple TV's remote). Only
// an item that has shown its position can jump; a new item does not.
bool MprisBridge::positionJumped(const NowPlaying& now, std::chrono::steady_clock::time_point at) const
{
    const bool sameItem = now.index == m_last.index && now.path == m_last.path;
    const bool wasShowing =
        m_last.state == NowPlaying::State::Playing || m_last.state == NowPlaying::State::Paused;
    if (!sameItem || !wasShowing || !now.isUnderWay() || now.position == m_last.position) {
        return false;
    }
    double expected = m_last.position;
    if (m_last.state == NowPlaying::State::Playing) {
        expected += seconds(at - m_last.reportedAt);
    }
    return std::abs(now.position - expected) > jumpTolerance;
}

void MprisBridge::refresh()
{
    const NowPlaying now = nowPlaying();
    const auto at = m_scheduler.now();
    const bool jumped = positionJumped(now, at);

    const QVariantMap properties = playerProperties(now);
    QVariantMap changed;
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        if (m_last.properties.value(it.key()) != it.value()) {
            changed.insert(it.key(), it.value());
        }
    }
    if (now.position != m_last.position || now.state != m_last.state) {
        m_last.reportedAt = at;
    }
    m_last.properties = properties;
    m_last.index = now.index;
    m_last.path = now.path;
    m_last.state = now.state;
    m_last.position = now.position;

    if (!changed.isEmpty() && m_bus.isConnected()) {
        QDBusMessage signal =
            QDBusMessage::createSignal(objectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                       QStringLiteral("PropertiesChanged"));
        signal << playerInterface << changed << QStringList();
        m_bus.send(signal);
    }
    if (jumped) {
        emit seeked(microseconds(now.position));
    }
}

// Play with nothing chosen starts the first item, as a click on its row does.
void MprisBridge::play()
{
    const NowPlaying now = nowPlaying();
    if (now.state == NowPlaying::State::Paused) {
        m_controller.playback().resume();
    } else if (!now.isUnderWay() && now.count > 0) {
        m_controller.tableViewShouldSelectRow(now.hasItem() ? now.index : 0);
    }
}

void MprisBridge::pause()
{
    const NowPlaying::State state = nowPlaying().state;
    if (state == NowPlaying::State::Starting || state == NowPlaying::State::Playing) {
        m_controller.playback().pause();
    }
}

void MprisBridge::playPause()
{
    const NowPlaying::State state = nowPlaying().state;
    if (state == NowPlaying::State::Starting || state == NowPlaying::State::Playing) {
        pause();
    } else {
        play();
    }
}

void MprisBridge::stop()
{
    if (nowPlaying().isUnderWay()) {
        m_controller.play();
    }
}

void MprisBridge::next()
{
    if (nowPlaying().canGoNext) {
        m_controller.Next();
    }
}

void MprisBridge::previous()
{
    if (nowPlaying().canGoPrevious) {
        m_controller.Previous();
    }
}

void MprisBridge::seekTo(const NowPlaying& now, double target)
{
    if (!now.canSeek) {
        return;
    }
    if (now.duration > 0 && target > now.duration) {
        next();
        return;
    }
    m_controller.playback().seek(std::max(target, 0.0));
}

void MprisBridge::seek(qint64 offset)
{
    const NowPlaying now = nowPlaying();
    seekTo(now, static_cast<double>(position()) / 1e6 + static_cast<double>(offset) / 1e6);
}

void MprisBridge::setPosition(const QString& track, qint64 position)
{
    const NowPlaying now = nowPlaying();
    if (track != trackId(now) || position < 0 ||
        (now.duration > 0 && position > microseconds(now.duration))) {
        return;
    }
    seekTo(now, static_cast<double>(position) / 1e6);
}

void MprisBridge::openUri(const QString& uri)
{
    const QUrl url(uri);
    if (!m_frontEnd.open || !url.isLocalFile()) {
        systemLog(
            QStringLiteral("The media controls asked to open %1, which Orvanta does not open from there")
                .arg(uri.left(256)));
        return;
    }
    m_frontEnd.open(url.toLocalFile());
}
