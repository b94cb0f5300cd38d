#include "cli/RemoteCommand.h"

#include "app/SingleInstance.h"
#include "cli/Console.h"

#include <QJsonObject>

#include <cmath>

namespace {

// Minutes and seconds of a position shown to a tenth of a second, so that both agree.
QString timeText(double seconds)
{
    const qint64 whole = static_cast<qint64>(std::floor(std::round(std::max(seconds, 0.0) * 10) / 10));
    return QString::asprintf("%lld:%02lld", whole / 60, whole % 60);
}

} // namespace

int RemoteCommand::run()
{
    QJsonObject request{{QStringLiteral("command"), m_options.command}};
    if (m_options.command == QLatin1String("seek")) {
        request.insert(QStringLiteral("seconds"), m_options.seconds);
    }
    const SingleInstance::Reply reply = SingleInstance::ask(request);
    switch (reply.outcome) {
    case SingleInstance::Reply::Outcome::NoneRunning:
        return m_console.fail(Exit::NotRunning,
                              QStringLiteral("no Orvanta is running (start orvanta, or orvanta-cli play)"));
    case SingleInstance::Reply::Outcome::Failed:
        return m_console.fail(Exit::Unreachable, reply.error);
    case SingleInstance::Reply::Outcome::Answered:
        break;
    }
    const QJsonObject& answer = reply.answer;
    if (!answer.value(QStringLiteral("ok")).toBool()) {
        const QString error = answer.value(QStringLiteral("error")).toString();
        const QString message = answer.value(QStringLiteral("message")).toString();
        const bool understood = error != QLatin1String("unsupported-version") &&
                                error != QLatin1String("unknown-command") &&
                                error != QLatin1String("unreadable");
        return m_console.fail(understood ? Exit::Refused : Exit::Unreachable,
                              QStringLiteral("%1 (%2)").arg(message, error.left(64)));
    }
    if (m_options.command == QLatin1String("status")) {
        printStatus(answer);
    }
    return static_cast<int>(Exit::Ok);
}

// One "key: value" line each; the item's lines only while there is one.
void RemoteCommand::printStatus(const QJsonObject& answer)
{
    m_console.say(QStringLiteral("state: %1").arg(answer.value(QStringLiteral("state")).toString()));
    const QString device = answer.value(QStringLiteral("device")).toString();
    if (!device.isEmpty()) {
        m_console.say(QStringLiteral("device: %1").arg(device));
    }
    if (!answer.contains(QStringLiteral("item"))) {
        return;
    }
    m_console.say(QStringLiteral("item: %1/%2")
                      .arg(answer.value(QStringLiteral("item")).toInteger())
                      .arg(answer.value(QStringLiteral("items")).toInteger()));
    for (const char* key : {"title", "artist", "album", "file"}) {
        m_console.say(
            QStringLiteral("%1: %2").arg(QLatin1String(key), answer.value(QLatin1String(key)).toString()));
    }
    const double position = answer.value(QStringLiteral("position")).toDouble();
    const double duration = answer.value(QStringLiteral("duration")).toDouble();
    m_console.say(QStringLiteral("position: %1 (%2)").arg(position, 0, 'f', 1).arg(timeText(position)));
    m_console.say(QStringLiteral("duration: %1 (%2)").arg(duration, 0, 'f', 1).arg(timeText(duration)));
}
