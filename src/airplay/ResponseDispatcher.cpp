#include "airplay/ResponseDispatcher.h"

#include "diagnostics/SystemLog.h"

namespace {

QString printable(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\r') {
            text += QStringLiteral("\\r");
        } else if (byte == '\n') {
            text += QStringLiteral("\\n");
        } else if (byte >= 0x20 && byte < 0x7f) {
            text += QLatin1Char(c);
        } else {
            text += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
        }
    }
    return text;
}

} // namespace

ResponseDispatcher::ResponseDispatcher(Log activityLog) : m_activityLog(std::move(activityLog)) {}

QString ResponseDispatcher::describe(const QByteArray& block)
{
    const QByteArray excerpt = block.left(excerptBytes);
    QString text = printable(excerpt);
    if (block.size() > excerpt.size()) {
        text += QStringLiteral(" … (%1 bytes in all)").arg(block.size());
    }
    return text;
}

void ResponseDispatcher::dispatch(const QByteArray& block, const AnswerHandler& handler)
{
    const QString entry = describe(block);
    systemLog(entry);
    m_activityLog(entry);
    handler(classifyAnswer(block));
}

void ResponseDispatcher::dispatchUnsolicited(const QByteArray& block)
{
    const QString entry = QStringLiteral("An answer no request awaits: %1").arg(describe(block));
    systemLog(entry);
    m_activityLog(entry);
}
