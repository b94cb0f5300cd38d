#include "desktop/InstanceCommands.h"

#include "app/AppDelegate.h"
#include "app/SingleInstance.h"
#include "desktop/NowPlaying.h"

#include <cmath>

namespace {

const QString okKey = QStringLiteral("ok");

QJsonObject nothingPlaying()
{
    return SingleInstance::refusal(QStringLiteral("nothing-playing"),
                                   QStringLiteral("nothing is playing; start an item first"));
}

} // namespace

QJsonObject InstanceCommands::carryOut(const QString& command, const QJsonObject& request)
{
    if (command == QLatin1String("status")) {
        return status();
    }
    if (command == QLatin1String("pause")) {
        return pause();
    }
    if (command == QLatin1String("resume")) {
        return resume();
    }
    if (command == QLatin1String("stop")) {
        return stop();
    }
    if (command == QLatin1String("seek")) {
        return seek(request);
    }
    return {};
}

QJsonObject InstanceCommands::status()
{
    const NowPlaying now = NowPlaying::of(m_controller);
    QJsonObject answer{{okKey, true},
                       {QStringLiteral("state"), NowPlaying::word(now.state)},
                       {QStringLiteral("items"), now.count},
                       {QStringLiteral("device"), now.device}};
    if (now.hasItem()) {
        answer.insert(QStringLiteral("item"), now.index + 1);
        answer.insert(QStringLiteral("title"), now.title);
        answer.insert(QStringLiteral("artist"), now.artist);
        answer.insert(QStringLiteral("album"), now.album);
        answer.insert(QStringLiteral("file"), now.path);
        answer.insert(QStringLiteral("position"), now.position);
        answer.insert(QStringLiteral("duration"), now.duration);
    }
    return answer;
}

QJsonObject InstanceCommands::pause()
{
    const NowPlaying now = NowPlaying::of(m_controller);
    if (!now.isUnderWay()) {
        return nothingPlaying();
    }
    if (now.state != NowPlaying::State::Paused) {
        m_controller.playback().pause();
    }
    return {{okKey, true}};
}

QJsonObject InstanceCommands::resume()
{
    const NowPlaying now = NowPlaying::of(m_controller);
    if (!now.isUnderWay()) {
        return nothingPlaying();
    }
    if (now.state == NowPlaying::State::Paused) {
        m_controller.playback().resume();
    }
    return {{okKey, true}};
}

// Stopping what is stopped already is no error.
QJsonObject InstanceCommands::stop()
{
    if (NowPlaying::of(m_controller).isUnderWay()) {
        m_controller.play();
    }
    return {{okKey, true}};
}

QJsonObject InstanceCommands::seek(const QJsonObject& request)
{
    const QJsonValue seconds = request.value(QStringLiteral("seconds"));
    if (!seconds.isDouble() || !std::isfinite(seconds.toDouble()) || seconds.toDouble() < 0) {
        return SingleInstance::refusal(QStringLiteral("unreadable"),
                                       QStringLiteral("the position to seek to is no number of seconds"));
    }
    const NowPlaying now = NowPlaying::of(m_controller);
    if (!now.isUnderWay()) {
        return nothingPlaying();
    }
    if (!now.canSeek) {
        return SingleInstance::refusal(
            QStringLiteral("cannot-seek"),
            QStringLiteral("\u201c%1\u201d cannot be sought before it plays").arg(now.title));
    }
    if (now.duration > 0 && seconds.toDouble() > now.duration) {
        return SingleInstance::refusal(
            QStringLiteral("out-of-range"),
            QStringLiteral("\u201c%1\u201d is %2 seconds long").arg(now.title).arg(now.duration, 0, 'f', 1));
    }
    m_controller.playback().seek(seconds.toDouble());
    return {{okKey, true}};
}
