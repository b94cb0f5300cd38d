#include "desktop/NowPlaying.h"

#include "airplay/ClientManager.h"
#include "app/AppDelegate.h"
#include "app/Controls.h"

NowPlaying NowPlaying::of(AppDelegate& controller)
{
    using Phase = PlaybackSession::Phase;
    const PlaybackSession& playback = controller.playback();
    const QList<Playlist>& list = controller.arrPlayList();

    NowPlaying now;
    switch (playback.phase()) {
    case Phase::Starting:
        now.state = State::Starting;
        break;
    case Phase::Playing:
        now.state = State::Playing;
        break;
    case Phase::Paused:
        now.state = State::Paused;
        break;
    case Phase::Idle:
    case Phase::Finished:
        now.state = State::Stopped;
        break;
    }
    now.count = list.size();
    const qint64 index = playback.currentlyPlayingSongID();
    if (index >= 0 && index < list.size()) {
        const Playlist& item = list.at(index);
        now.index = index;
        now.title = item.songName;
        now.artist = item.songArtist;
        now.album = item.songAlbum;
        now.path = item.songPath;
        now.duration = item.songTime.toDouble();
    }
    if (now.isUnderWay()) {
        now.position = playback.position();
        if (playback.duration() > 0) {
            now.duration = playback.duration();
        }
    }
    now.canSeek = playback.canSeek();
    now.canGoNext = controller.controls().btnNext.isEnabled();
    now.canGoPrevious = controller.controls().btnPrevious.isEnabled();
    if (const auto& service = controller.clientManager().connectedService()) {
        now.device = service->name;
    }
    return now;
}

QString NowPlaying::word(State state)
{
    switch (state) {
    case State::Starting:
        return QStringLiteral("starting");
    case State::Playing:
        return QStringLiteral("playing");
    case State::Paused:
        return QStringLiteral("paused");
    case State::Stopped:
        break;
    }
    return QStringLiteral("stopped");
}
