#pragma once

#include "airplay/Scheduler.h"
#include "desktop/NowPlaying.h"

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <functional>

class AppDelegate;

// Orvanta on the desktop's media controls (MPRIS 2: GNOME's and KDE's panels, the media
// keys, KDE Connect): the object /org/mpris/MediaPlayer2 on the session bus, with the root
// and the Player interface, under "org.mpris.MediaPlayer2.orvanta" (or, while another
// Orvanta holds that, "…orvanta.instance<pid>"). It reads the same playback state as the
// window and acts through the controller's own operations; a change of what it reports goes
// out as PropertiesChanged, a jump of the position as Seeked. Positions are microseconds.
class MprisBridge : public QObject
{
    Q_OBJECT

public:
    // What the front end offers beyond the controller: showing its window, and opening a
    // file. Either may be empty (the command line has neither).
    struct FrontEnd
    {
        std::function<void()> raise;
        std::function<void(const QString& path)> open;
    };

    static inline const QString objectPath = QStringLiteral("/org/mpris/MediaPlayer2");
    static inline const QString serviceBaseName = QStringLiteral("org.mpris.MediaPlayer2.orvanta");

    MprisBridge(AppDelegate& controller, FrontEnd frontEnd, Scheduler& scheduler = Scheduler::system(),
                QObject* parent = nullptr);
    // Leaves the bus: the name and the object go.
    ~MprisBridge() override;

    // Registers on this bus; false, with one line in the log, when there is no bus or it
    // refuses. The name taken is serviceName().
    bool registerOn(QDBusConnection bus);
    const QString& serviceName() const { return m_serviceName; }

    // The root interface.
    bool canRaise() const { return static_cast<bool>(m_frontEnd.raise); }
    void raise();
    void quit();
    static QStringList supportedMimeTypes();
    QStringList supportedUriSchemes() const;

    // The Player interface.
    QString playbackStatus() const;
    QVariantMap metadata() const;
    qint64 position() const;
    NowPlaying nowPlaying() const;
    void play();
    void pause();
    void playPause();
    void stop();
    void next();
    void previous();
    void seek(qint64 offset);
    void setPosition(const QString& trackId, qint64 position);
    void openUri(const QString& uri);

signals:
    void seeked(qint64 position);

private:
    struct Snapshot
    {
        QVariantMap properties;
        qint64 index = -1;
        QString path;
        NowPlaying::State state = NowPlaying::State::Stopped;
        double position = 0;
        std::chrono::steady_clock::time_point reportedAt{};
    };

    void refresh();
    QVariantMap playerProperties(const NowPlaying& now) const;
    QString trackId(const NowPlaying& now) const;
    bool positionJumped(const NowPlaying& now, std::chrono::steady_clock::time_point at) const;
    void seekTo(const NowPlaying& now, double seconds);

    AppDelegate& m_controller;
    FrontEnd m_frontEnd;
    Scheduler& m_scheduler;
    QDBusConnection m_bus;
    QString m_serviceName;
    // What was last reported, to tell changes and jumps.
    Snapshot m_last;
};
