#pragma once

#include "airplay/Answer.h"

#include <QByteArray>
#include <QString>

// One request to the Apple TV: its bytes, what it is (for the log), and what its sender does
// with its answer. The handler is given the request's own answer, or Answer::closed() when
// the connection ends first; it is never left without one.
struct Request
{
    QString purpose;
    QByteArray bytes;
    AnswerHandler answered;
    // A request of the opening of a connection (see ControlConnection::setOpening): it goes out
    // while every other request waits for the opening to end.
    bool partOfOpening = false;
};
