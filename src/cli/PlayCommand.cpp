#include "cli/PlayCommand.h"

#include "airplay/DeviceAddress.h"
#include "cli/Console.h"
#include "diagnostics/SystemLog.h"
#include "library/MediaFile.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QEvent>

#include <cmath>

namespace {

using namespace std::chrono_literals;

// How often discovery's list is looked through for the Apple TV named.
constexpr auto lookInterval = 250ms;

QString timeText(double seconds)
{
    const qint64 whole = static_cast<qint64>(std::floor(std::max(seconds, 0.0)));
    return whole >= 3600 ? QString::asprintf("%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60)
                         : QString::asprintf("%02lld:%02lld", whole / 60, whole % 60);
}

} // namespace

PlayCommand::PlayCommand(const CliOptions& options, Console& console, QObject* parent)
    : QObject(parent), m_options(options), m_console(console), m_prompter(console, m_input),
      m_controller(m_controls, m_prompter, m_clientManager), m_commands(m_controller),
      m_mpris(m_controller, {})
{
    m_deviceLimit.setSingleShot(true);
}

PlayCommand::~PlayCommand() = default;

int PlayCommand::run()
{
    QList<Playlist> items;
    const QStringList paths = SingleInstance::namesToOpen(m_options.files);
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const MediaFile file = MediaFile::read(paths.at(i));
        if (!file.isAccepted()) {
            return m_console.fail(Exit::Unplayable,
                                  QStringLiteral("%1: %2").arg(m_options.files.at(i), file.refusal));
        }
        items << file.item;
    }

    m_clientManager.awakeFromNib(&m_controller);
    m_controller.applicationDidFinishLaunching();
    m_controller.useUnsavedPlaylist(items);

    // After the controller's own: the media server starts before the first item does.
    connect(&m_clientManager, &ClientManager::test, this, &PlayCommand::onConnectionOpened,
            Qt::QueuedConnection);
    connect(&m_controller.playback(), &PlaybackSession::changed, this, &PlayCommand::onChanged);
    connect(&m_prompter, &TerminalPrompter::alerted, this,
            [this](const QString& text) { QTimer::singleShot(0, this, [this, text] { judgeAlert(text); }); });
    connect(&m_prompter, &TerminalPrompter::cancelled, this, [this] {
        QTimer::singleShot(0, this,
                           [this] { end(Exit::Failed, QStringLiteral("no PIN or password was given")); });
    });
    connect(&m_input, &TerminalInput::keyPressed, this, &PlayCommand::onKey);
    connect(&m_deviceLimit, &QTimer::timeout, this, [this] {
        if (m_connected) {
            return;
        }
        const bool byAddress =
            !m_options.device.isEmpty() && DeviceAddress::parse(m_options.device).error.isEmpty();
        if (!byAddress && !m_clientManager.isDiscoveryAvailable()) {
            end(Exit::NoDiscovery,
                QStringLiteral("Apple TVs cannot be looked for: the Avahi daemon (avahi-daemon) "
                               "is not running; name one as --device HOST:PORT"));
        } else if (m_options.device.isEmpty()) {
            end(Exit::NoDevice, QStringLiteral("no Apple TV found within %1 s").arg(discoveryLimit.count()));
        } else {
            end(Exit::NoDevice, QStringLiteral("the Apple TV \u201c%1\u201d was not reached within %2 s")
                                    .arg(m_options.device)
                                    .arg(discoveryLimit.count()));
        }
    });

    m_singleInstance.setAcceptsNames(false);
    m_singleInstance.setCommandHandler([this](const QString& command, const QJsonObject& request) {
        return m_commands.carryOut(command, request);
    });
    m_singleInstance.listen();
    m_mpris.registerOn(QDBusConnection::sessionBus());

    QTimer::singleShot(0, this, &PlayCommand::connectToDevice);
    QCoreApplication::instance()->installEventFilter(this);
    QCoreApplication::exec();
    QCoreApplication::instance()->removeEventFilter(this);
    if (!m_exit) {
        return m_console.fail(Exit::Interrupted, QStringLiteral("ended before the last file had played"));
    }
    return static_cast<int>(*m_exit);
}

// An address is connected to at once; a name is waited for among the Apple TVs found; with
// neither, discovery connects the first one it finds.
void PlayCommand::connectToDevice()
{
    m_deviceLimit.start(discoveryLimit);
    if (m_options.device.isEmpty()) {
        return;
    }
    if (DeviceAddress::parse(m_options.device).error.isEmpty()) {
        m_controller.connectToDeviceAddress(m_options.device);
        return;
    }
    lookForNamedDevice();
}

void PlayCommand::lookForNamedDevice()
{
    if (m_connected || m_exit) {
        return;
    }
    const QList<ServiceRecord>& services = m_clientManager.arrServices();
    for (qsizetype i = 0; i < services.size(); ++i) {
        if (services.at(i).name == m_options.device) {
            const auto& connected = m_clientManager.connectedService();
            if (!connected || connected->name != m_options.device) {
                DeviceMenuItem item;
                item.title = services.at(i).name;
                item.tag = static_cast<int>(i);
                m_clientManager.connectToService(item);
            }
            return;
        }
    }
    QTimer::singleShot(lookInterval, this, &PlayCommand::lookForNamedDevice);
}

void PlayCommand::onConnectionOpened()
{
    const auto& service = m_clientManager.connectedService();
    const bool wanted = service && (m_options.device.isEmpty() || service->name == m_options.device ||
                                    DeviceAddress::parse(m_options.device).error.isEmpty());
    if (m_connected || !wanted || m_exit) {
        return;
    }
    m_connected = true;
    m_deviceLimit.stop();
    m_console.say(QStringLiteral("device: %1").arg(service->name));
    m_controller.tableViewShouldSelectRow(0);
}

void PlayCommand::onChanged()
{
    if (m_exit) {
        return;
    }
    const NowPlaying now = NowPlaying::of(m_controller);
    const PlaybackSession::Phase phase = m_controller.playback().phase();
    if (now.isUnderWay() && !m_keysStarted) {
        m_keysStarted = true;
        m_input.startKeys();
        if (m_input.isTerminal()) {
            m_console.say(
                QStringLiteral("keys: space pause/resume, \u2190/\u2192 seek %1 s, n next, p previous, "
                               "q stop and quit")
                    .arg(seekStep));
        }
    }
    if (now.state == NowPlaying::State::Playing && now.index != m_announced) {
        m_announced = now.index;
        m_console.say(QStringLiteral("playing %1/%2: %3").arg(now.index + 1).arg(now.count).arg(now.title));
    } else if (now.state == NowPlaying::State::Paused && m_shownState != NowPlaying::State::Paused) {
        m_console.say(QStringLiteral("paused"));
    } else if (m_shownState == NowPlaying::State::Paused && now.state == NowPlaying::State::Playing) {
        m_console.say(QStringLiteral("resumed"));
    }
    m_shownState = now.state;
    showProgress(now);

    const bool finishedNow = phase == PlaybackSession::Phase::Finished && m_lastPhase != phase;
    m_lastPhase = phase;
    if (!finishedNow) {
        return;
    }
    if (now.index < 0 && m_interrupted) {
        end(Exit::Interrupted, QStringLiteral("stopped before the last file had played"));
    } else if (now.index < 0) {
        end(Exit::Ok, QStringLiteral("stopped"));
    } else if (now.index + 1 < now.count) {
        QTimer::singleShot(0, this, [this] { m_controller.PlayNext(); });
    } else {
        end(Exit::Ok, QStringLiteral("finished"));
    }
}

bool PlayCommand::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != QCoreApplication::instance() || event->type() != QEvent::Quit || m_exit || m_interrupted ||
        !NowPlaying::of(m_controller).isUnderWay()) {
        return false;
    }
    m_interrupted = true;
    m_controller.play();
    return true;
}

void PlayCommand::showProgress(const NowPlaying& now)
{
    if (now.state != NowPlaying::State::Playing && now.state != NowPlaying::State::Paused) {
        return;
    }
    const qint64 second = static_cast<qint64>(std::floor(now.position));
    if (!m_console.outputIsTerminal()) {
        if (second != m_shownSecond) {
            m_shownSecond = second;
            m_console.progress(QStringLiteral("position %1/%2").arg(second).arg(std::llround(now.duration)));
        }
        return;
    }
    m_console.progress(
        QStringLiteral("%1 %2 / %3  %4")
            .arg(now.state == NowPlaying::State::Paused ? QStringLiteral("\u23f8") : QStringLiteral("\u25b6"),
                 timeText(now.position), timeText(now.duration), now.title));
}

// An alert ends the play when nothing is under way any more and no question is open (a
// refused password is asked for again at once); otherwise it is a warning.
void PlayCommand::judgeAlert(const QString& text)
{
    if (m_exit) {
        return;
    }
    if (m_prompter.isAsking() || NowPlaying::of(m_controller).isUnderWay()) {
        m_console.warn(text);
        return;
    }
    end(m_connected ? Exit::Failed : Exit::NoDevice, text);
}

void PlayCommand::onKey(TerminalInput::Key key)
{
    const NowPlaying now = NowPlaying::of(m_controller);
    switch (key) {
    case TerminalInput::Key::PauseResume:
        if (now.isUnderWay()) {
            m_controller.pause();
        }
        break;
    case TerminalInput::Key::SeekBack:
    case TerminalInput::Key::SeekForward:
        if (now.canSeek) {
            const double step = key == TerminalInput::Key::SeekBack ? -seekStep : seekStep;
            const double target = std::max(0.0, now.position + step);
            m_controller.playback().seek(now.duration > 0 ? std::min(target, now.duration) : target);
        }
        break;
    case TerminalInput::Key::Next:
        if (now.canGoNext) {
            m_controller.Next();
        }
        break;
    case TerminalInput::Key::Previous:
        if (now.canGoPrevious) {
            m_controller.Previous();
        }
        break;
    case TerminalInput::Key::Quit:
        if (now.isUnderWay()) {
            m_controller.play();
        } else {
            end(Exit::Ok, QStringLiteral("stopped"));
        }
        break;
    }
}

void PlayCommand::end(Exit exit, const QString& message)
{
    if (m_exit) {
        return;
    }
    m_exit = exit;
    if (exit == Exit::Ok) {
        if (!message.isEmpty()) {
            m_console.say(message);
        }
    } else {
        m_console.fail(exit, message);
    }
    QCoreApplication::exit(static_cast<int>(exit));
}
