#include "desktop/MprisPlayerAdaptor.h"

#include "desktop/MprisBridge.h"
#include "diagnostics/SystemLog.h"

MprisPlayerAdaptor::MprisPlayerAdaptor(MprisBridge& bridge) : QDBusAbstractAdaptor(&bridge), m_bridge(bridge)
{
    connect(&bridge, &MprisBridge::seeked, this, &MprisPlayerAdaptor::Seeked);
}

QString MprisPlayerAdaptor::playbackStatus() const
{
    return m_bridge.playbackStatus();
}

// The Apple TV plays at the one speed it is told to play at.
void MprisPlayerAdaptor::setRate(double rate)
{
    if (rate != 1.0) {
        systemLog(QStringLiteral("The media controls asked for the speed %1; Orvanta plays at speed 1 only")
                      .arg(rate));
    }
}

QVariantMap MprisPlayerAdaptor::metadata() const
{
    return m_bridge.metadata();
}

void MprisPlayerAdaptor::setVolume(double volume)
{
    systemLog(
        QStringLiteral("The media controls asked for the volume %1; the Apple TV keeps its own").arg(volume));
}

qlonglong MprisPlayerAdaptor::position() const
{
    return m_bridge.position();
}

bool MprisPlayerAdaptor::canGoNext() const
{
    return m_bridge.nowPlaying().canGoNext;
}

bool MprisPlayerAdaptor::canGoPrevious() const
{
    return m_bridge.nowPlaying().canGoPrevious;
}

bool MprisPlayerAdaptor::canPlay() const
{
    return m_bridge.nowPlaying().count > 0;
}

bool MprisPlayerAdaptor::canPause() const
{
    return m_bridge.nowPlaying().isUnderWay();
}

bool MprisPlayerAdaptor::canSeek() const
{
    return m_bridge.nowPlaying().canSeek;
}

void MprisPlayerAdaptor::Next()
{
    m_bridge.next();
}

void MprisPlayerAdaptor::Previous()
{
    m_bridge.previous();
}

void MprisPlayerAdaptor::Pause()
{
    m_bridge.pause();
}

void MprisPlayerAdaptor::PlayPause()
{
    m_bridge.playPause();
}

void MprisPlayerAdaptor::Stop()
{
    m_bridge.stop();
}

void MprisPlayerAdaptor::Play()
{
    m_bridge.play();
}

void MprisPlayerAdaptor::Seek(qlonglong Offset)
{
    m_bridge.seek(Offset);
}

void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath& TrackId, qlonglong Position)
{
    m_bridge.setPosition(TrackId.path(), Position);
}

void MprisPlayerAdaptor::OpenUri(const QString& Uri)
{
    m_bridge.openUri(Uri);
}
