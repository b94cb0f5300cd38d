#pragma once

#include "airplay/ClientManager.h"
#include "app/AppDelegate.h"
#include "app/Controls.h"
#include "app/SingleInstance.h"
#include "cli/CliOptions.h"
#include "cli/Exit.h"
#include "cli/TerminalInput.h"
#include "cli/TerminalPrompter.h"
#include "desktop/InstanceCommands.h"
#include "desktop/MprisBridge.h"
#include "desktop/NowPlaying.h"

#include <QObject>
#include <QTimer>

#include <optional>

class Console;

// play: the files given, in their order, on one Apple TV, through the same controller as the
// window (without it), and without touching the saved playlist. The Apple TV is the one named
// (by its name or as HOST:PORT), else the first one found. The PIN or password is asked for
// on the terminal. Events ("playing 1/2: title", "paused", "resumed", "finished", "stopped")
// go to standard output, with the position as a progress line; keys pause, seek, step and
// quit. Meanwhile the Orvanta that runs is this one for `orvanta-cli status` and the rest, and
// for the desktop's media controls. Ends when the last file has played, or on stop; asked to
// quit (Ctrl-C, the media controls' Quit) while a file plays, it stops the Apple TV first, and
// a second request quits at once.
class PlayCommand : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds discoveryLimit{10};
    static constexpr double seekStep = 10;

    PlayCommand(const CliOptions& options, Console& console, QObject* parent = nullptr);
    ~PlayCommand() override;

    // The exit code.
    int run();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void connectToDevice();
    void lookForNamedDevice();
    void onConnectionOpened();
    void onChanged();
    void judgeAlert(const QString& text);
    void onKey(TerminalInput::Key key);
    void showProgress(const NowPlaying& now);
    void end(Exit exit, const QString& message = QString());

    const CliOptions& m_options;
    Console& m_console;
    TerminalInput m_input;
    TerminalPrompter m_prompter;
    Controls m_controls;
    ClientManager m_clientManager;
    AppDelegate m_controller;
    InstanceCommands m_commands;
    SingleInstance m_singleInstance;
    MprisBridge m_mpris;
    QTimer m_deviceLimit;

    bool m_connected = false;
    bool m_keysStarted = false;
    bool m_interrupted = false;
    PlaybackSession::Phase m_lastPhase = PlaybackSession::Phase::Idle;
    // The item last announced as playing, and the state and whole second last shown.
    qint64 m_announced = -1;
    NowPlaying::State m_shownState = NowPlaying::State::Stopped;
    qint64 m_shownSecond = -1;
    std::optional<Exit> m_exit;
};
