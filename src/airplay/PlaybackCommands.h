#pragma once

#include "airplay/Answer.h"

#include <QByteArray>
#include <QString>

// What an answer to the position request says.
struct ProgressReading
{
    enum class Kind
    {
        Position, // duration and position, texts of decimal seconds
        Finished, // the item has ended
        Nothing,  // an answer, but no position in it
        Failed,   // no answer, or a refusal
        Again,    // this form of the request is refused; the next one asks another way
    };

    Kind kind = Kind::Failed;
    QString duration;
    QString position;
};

// The request texts of playback after the play request: stop, pause, resume, seek and the
// position request, and how an answer to the position request is read. The legacy Apple TVs
// and the current ones are told the same things in different words.
class PlaybackCommands
{
public:
    virtual ~PlaybackCommands() = default;

    virtual QByteArray stop() = 0;
    virtual QByteArray pause() = 0;
    virtual QByteArray resume() = 0;
    virtual QByteArray seek(double seconds, const QString& hostPort) = 0;
    virtual QByteArray progress(const QString& hostPort) = 0;
    virtual ProgressReading readProgress(const Answer& answer) = 0;
};

// The legacy texts of ContentHelper; a position is read from a success answer's report.
class LegacyCommands : public PlaybackCommands
{
public:
    QByteArray stop() override;
    QByteArray pause() override;
    QByteArray resume() override;
    QByteArray seek(double seconds, const QString& hostPort) override;
    QByteArray progress(const QString& hostPort) override;
    ProgressReading readProgress(const Answer& answer) override;
};
