#include "airplay/PlaybackCommands.h"

#include "airplay/ContentHelper.h"

QByteArray LegacyCommands::stop()
{
    return ContentHelper::contentForStop().toUtf8();
}

QByteArray LegacyCommands::pause()
{
    return ContentHelper::contentForPause().toUtf8();
}

QByteArray LegacyCommands::resume()
{
    return ContentHelper::contentForPlay().toUtf8();
}

QByteArray LegacyCommands::seek(double seconds, const QString& hostPort)
{
    return ContentHelper::contentForSeek(seconds, hostPort).toUtf8();
}

QByteArray LegacyCommands::progress(const QString& hostPort)
{
    return ContentHelper::contentForProgress(hostPort).toUtf8();
}

ProgressReading LegacyCommands::readProgress(const Answer& answer)
{
    if (!answer.isSuccess()) {
        return {};
    }
    if (!answer.report) {
        return {ProgressReading::Kind::Nothing, {}, {}};
    }
    return {ProgressReading::Kind::Position, answer.report->duration, answer.report->position};
}
