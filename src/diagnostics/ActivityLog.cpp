#include "diagnostics/ActivityLog.h"

#include "diagnostics/BoundedText.h"
#include "diagnostics/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

// Opens the log for appending; a file that does not exist yet is created holding "Hello".
int openForAppending(const QByteArray& path)
{
    for (;;) {
        const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT) {
            return fd;
        }
        const int created =
            ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (created >= 0) {
            if (!writeAll(created, QByteArrayLiteral("Hello"))) {
                ::close(created);
                return -1;
            }
            return created;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
}

// Opens the log for appending an entry of this size. A file that the entry would take past
// the bound is first moved aside as the older file, unless it holds no entry yet.
int openWithRoomFor(const QByteArray& path, qsizetype entrySize)
{
    const int fd = openForAppending(path);
    struct stat status
    {};
    if (fd < 0 || ::fstat(fd, &status) != 0 || status.st_size + entrySize <= ActivityLog::fileBytes ||
        status.st_size <= static_cast<off_t>(sizeof "Hello" - 1)) {
        return fd;
    }
    ::close(fd);
    if (::rename(path.constData(), path + ".1") != 0) {
        systemLog(QStringLiteral("The activity log %1 cannot be moved aside: %2")
                      .arg(QFile::decodeName(path), strerror(errno)));
    }
    return openForAppending(path);
}

} // namespace

ActivityLog::ActivityLog(QString filePath) : m_filePath(std::move(filePath)) {}

void ActivityLog::addToLog(const QString& text)
{
    const QByteArray entry =
        "\n\n " + (text.isNull() ? QByteArrayLiteral("(null)") : boundedUtf8(text, entryBytes));
    const QByteArray path = QFile::encodeName(m_filePath);

    const std::lock_guard lock(m_writing);
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    const int fd = openWithRoomFor(path, entry.size());
    if (fd < 0) {
        systemLog(QStringLiteral("Activity log %1 cannot be opened: %2").arg(m_filePath, strerror(errno)));
        return;
    }
    if (!writeAll(fd, entry)) {
        systemLog(QStringLiteral("Activity log %1 cannot be written: %2").arg(m_filePath, strerror(errno)));
    }
    ::close(fd);
}
