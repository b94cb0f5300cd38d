#pragma once

#include <QString>

#include <mutex>

// The plain-text trail of events, requests and answers in the Documents directory
// ("textfile.txt"). A new file starts with "Hello"; every entry appends "\n\n " and the
// entry's text, UTF-8 encoded, in one write. Entries from several threads never interleave
// or get lost; a failure to write is logged and otherwise ignored.
// Whatever callers hand it, the log stays bounded: an entry is cut at 16 KiB with a mark
// saying how much was left out, and a file that an entry would take past 1 MiB becomes the
// older file ("textfile.txt.1", replacing the one before) while a new file begins.
class ActivityLog
{
public:
    static constexpr qsizetype entryBytes = 16 * 1024;
    static constexpr qsizetype fileBytes = 1024 * 1024;

    explicit ActivityLog(QString filePath);

    // A null text is written as "(null)".
    void addToLog(const QString& text);

    const QString& filePath() const { return m_filePath; }

private:
    QString m_filePath;
    std::mutex m_writing;
};
