#pragma once

#include <QString>

class AppDelegate;

// What the controller plays, and how far it has come, as the desktop's controls and the
// command line report it. Read from the playback state and the window model, never from a
// widget.
struct NowPlaying
{
    enum class State
    {
        // Nothing chosen, or the item played to its end, or stopped.
        Stopped,
        Starting,
        Playing,
        Paused,
    };

    State state = State::Stopped;
    // The item, -1 for none; and how many the playlist holds.
    qint64 index = -1;
    qint64 count = 0;
    QString title;
    QString artist;
    QString album;
    QString path;
    // Seconds, as the Apple TV last reported them; the duration falls back to the one read
    // from the file until the Apple TV reports one.
    double position = 0;
    double duration = 0;
    bool canSeek = false;
    bool canGoNext = false;
    bool canGoPrevious = false;
    // The Apple TV of the connection; empty when there is none.
    QString device;

    static NowPlaying of(AppDelegate& controller);

    // "stopped", "starting", "playing", "paused".
    static QString word(State state);

    bool hasItem() const { return index >= 0; }
    bool isUnderWay() const { return state != State::Stopped; }
};
