#include "cli/Console.h"

#include <unistd.h>

Console::Console() : m_outputIsTerminal(isatty(STDOUT_FILENO) == 1)
{
    const int fd = dup(STDERR_FILENO);
    m_error = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!m_error) {
        m_error = stderr;
    }
}

Console::~Console()
{
    clearProgress();
    if (m_error != stderr) {
        fclose(m_error);
    }
}

void Console::clearProgress()
{
    if (m_progressShown) {
        fputs("\r\033[K", stdout);
        fflush(stdout);
        m_progressShown = false;
    }
}

void Console::say(const QString& line)
{
    clearProgress();
    fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
    fflush(stdout);
}

void Console::progress(const QString& line)
{
    if (!m_outputIsTerminal) {
        say(line);
        return;
    }
    fprintf(stdout, "\r\033[K%s", line.toLocal8Bit().constData());
    fflush(stdout);
    m_progressShown = true;
}

void Console::warn(const QString& line)
{
    clearProgress();
    fprintf(m_error, "orvanta-cli: %s\n", line.toLocal8Bit().constData());
    fflush(m_error);
}

int Console::fail(Exit exit, const QString& message)
{
    warn(QStringLiteral("%1: %2").arg(exitWord(exit), message));
    return static_cast<int>(exit);
}

void Console::ask(const QString& question)
{
    clearProgress();
    fputs(question.toLocal8Bit().constData(), m_error);
    fflush(m_error);
}
