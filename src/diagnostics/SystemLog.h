#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <mutex>

// The system log: lines on standard error (the desktop's journal collects it), each with a
// time stamp and the process name. Whatever callers hand it, it stays bounded: a line is cut
// at 8 KiB with a mark, and the volume is held to a budget of 1 MiB at once, refilled at
// 16 KiB a second. Lines beyond the budget are dropped; the next line that fits comes after
// one that says how many were dropped. Safe to call from any thread.
void systemLog(const QString& line);

// The writer behind systemLog, which writes to standard error with the steady clock; there
// is one standard error a process, and so one budget. Tests make their own, on a file of
// their own and with a clock they move.
class SystemLog
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    struct Budget
    {
        qsizetype lineBytes = 8 * 1024;
        qsizetype burstBytes = 1024 * 1024;
        qsizetype bytesPerSecond = 16 * 1024;
    };

    SystemLog(int fd, Clock clock, Budget budget);

    void write(const QString& line);

private:
    int m_fd;
    Clock m_clock;
    Budget m_budget;
    std::mutex m_writing;
    double m_available;
    std::chrono::steady_clock::time_point m_refilled;
    qint64 m_droppedLines = 0;
    qint64 m_droppedBytes = 0;
};
