#include "diagnostics/SystemLog.h"

#include "diagnostics/BoundedText.h"

#include <QCoreApplication>
#include <QDateTime>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace {

QByteArray linePrefix()
{
    return QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8() + " orvanta[" +
           QByteArray::number(QCoreApplication::applicationPid()) + "] ";
}

// One write call where the descriptor allows, so that lines of several processes sharing
// standard error do not interleave.
void writeAll(int fd, const QByteArray& text)
{
    const char* data = text.constData();
    qsizetype left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        data += written;
        left -= written;
    }
}

} // namespace

SystemLog::SystemLog(int fd, Clock clock, Budget budget)
    : m_fd(fd), m_clock(std::move(clock)), m_budget(budget),
      m_available(static_cast<double>(budget.burstBytes)), m_refilled(m_clock())
{
}

void SystemLog::write(const QString& line)
{
    const QByteArray prefix = linePrefix();
    const QByteArray text = prefix + boundedUtf8(line, m_budget.lineBytes) + '\n';

    const std::lock_guard lock(m_writing);
    const auto now = m_clock();
    const double seconds = std::chrono::duration<double>(now - m_refilled).count();
    m_refilled = now;
    m_available =
        std::min(static_cast<double>(m_budget.burstBytes),
                 m_available + std::max(0.0, seconds) * static_cast<double>(m_budget.bytesPerSecond));

    QByteArray summary;
    if (m_droppedLines > 0) {
        summary = prefix + QByteArray::number(m_droppedLines) + " lines (" +
                  QByteArray::number(m_droppedBytes) +
                  " bytes) were dropped from the system log: more than " +
                  QByteArray::number(m_budget.burstBytes) + " bytes at once or " +
                  QByteArray::number(m_budget.bytesPerSecond) + " bytes a second were logged\n";
    }
    const double needed = static_cast<double>(summary.size() + text.size());
    if (needed > m_available) {
        ++m_droppedLines;
        m_droppedBytes += text.size();
        return;
    }
    m_available -= needed;
    m_droppedLines = 0;
    m_droppedBytes = 0;
    writeAll(m_fd, summary + text);
}

void systemLog(const QString& line)
{
    // Never destroyed: threads of the media server may log while the process ends.
    static auto* const standardError = new SystemLog(
        STDERR_FILENO, [] { return std::chrono::steady_clock::now(); }, SystemLog::Budget());
    standardError->write(line);
}
