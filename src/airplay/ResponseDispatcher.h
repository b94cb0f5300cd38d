#pragma once

#include "airplay/Answer.h"

#include <QByteArray>
#include <QString>

#include <functional>

// Where every answer of the Apple TV reaches the system. Each framed block is read once
// (classifyAnswer), logged as its status line and a bounded excerpt, and handed to the handler
// of the request it answers; what follows is that request's sender's to decide. A block that
// no request awaits is only logged.
class ResponseDispatcher
{
public:
    // How much of an answer the logs show.
    static constexpr qsizetype excerptBytes = 512;

    using Log = std::function<void(const QString&)>;

    // `activityLog` receives one entry per answer.
    explicit ResponseDispatcher(Log activityLog);

    void dispatch(const QByteArray& block, const AnswerHandler& handler);
    void dispatchUnsolicited(const QByteArray& block);

    // The log entry of a block: its first line, its size, and an excerpt of what follows,
    // with bytes that are not printable text written as escapes.
    static QString describe(const QByteArray& block);

private:
    Log m_activityLog;
};
