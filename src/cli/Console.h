#pragma once

#include "cli/Exit.h"

#include <QString>

#include <cstdio>

// Where orvanta-cli speaks to its user: answers and events on standard output, one a line;
// failures and prompts on the standard error it was started with (the log goes elsewhere
// unless --verbose). On a terminal the position is one line rewritten in place.
class Console
{
public:
    // Takes standard error as it is now; call before the log is sent elsewhere.
    Console();
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    bool outputIsTerminal() const { return m_outputIsTerminal; }

    // One line on standard output.
    void say(const QString& line);
    // The progress line: rewritten in place on a terminal; elsewhere a line of its own.
    void progress(const QString& line);
    // A line on standard error, "orvanta-cli: " first.
    void warn(const QString& line);
    // "orvanta-cli: WORD: message" on standard error; gives the exit code.
    int fail(Exit exit, const QString& message);
    // A question on standard error, the answer read on the same line.
    void ask(const QString& question);

private:
    void clearProgress();

    FILE* m_error = nullptr;
    bool m_outputIsTerminal = false;
    bool m_progressShown = false;
};
