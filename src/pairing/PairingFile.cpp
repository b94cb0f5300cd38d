#include "pairing/PairingFile.h"

#include "diagnostics/SystemLog.h"

#include <openssl/crypto.h>

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Closes a file descriptor when it goes.
struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

bool writeAll(int fd, QByteArrayView bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, static_cast<size_t>(bytes.size() - written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += n;
    }
    return true;
}

} // namespace

PairingFile::PairingFile(QString folder) : m_folder(std::move(folder)) {}

QString PairingFile::path() const
{
    return m_folder + QStringLiteral("/pairings");
}

QString PairingFile::description() const
{
    return QStringLiteral("the file %1").arg(path());
}

PairingStorage::Loaded PairingFile::load()
{
    using Status = Loaded::Status;
    Descriptor file{
        ::open(QFile::encodeName(path()).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) {
        const int error = errno;
        if (error == ENOENT) {
            return {Status::Empty, {}, {}};
        }
        if (error == ELOOP) {
            return {Status::Untrusted, {}, QStringLiteral("it is a symbolic link")};
        }
        return {Status::Unavailable, {}, QStringLiteral("it cannot be opened: %1").arg(errorText(error))};
    }
    struct stat info = {};
    if (::fstat(file.fd, &info) != 0) {
        return {Status::Unavailable, {}, QStringLiteral("it cannot be examined: %1").arg(errorText(errno))};
    }
    if (!S_ISREG(info.st_mode)) {
        return {Status::Untrusted, {}, QStringLiteral("it is not a plain file")};
    }
    if (info.st_uid != ::getuid()) {
        return {Status::Untrusted,
                {},
                QStringLiteral("it belongs to user %1, not to this user").arg(info.st_uid)};
    }
    if ((info.st_mode & 077) != 0) {
        return {Status::Untrusted,
                {},
                QStringLiteral("others may read or change it (mode %1)")
                    .arg(info.st_mode & 0777, 3, 8, QLatin1Char('0'))};
    }
    if (info.st_size > maxBytes) {
        return {Status::Untrusted,
                {},
                QStringLiteral("it is %1 bytes long, more than the %2 a pairing file may have")
                    .arg(info.st_size)
                    .arg(maxBytes)};
    }
    // One byte more than the bound shows a file that grew since it was examined.
    Loaded loaded{Status::Read, QByteArray(maxBytes + 1, '\0'), {}};
    qsizetype read = 0;
    while (read < loaded.bytes.size()) {
        const ssize_t n =
            ::read(file.fd, loaded.bytes.data() + read, static_cast<size_t>(loaded.bytes.size() - read));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int error = errno;
            OPENSSL_cleanse(loaded.bytes.data(), static_cast<size_t>(loaded.bytes.size()));
            return {Status::Unavailable, {}, QStringLiteral("it cannot be read: %1").arg(errorText(error))};
        }
        if (n == 0) {
            break;
        }
        read += n;
    }
    if (read > maxBytes) {
        OPENSSL_cleanse(loaded.bytes.data(), static_cast<size_t>(loaded.bytes.size()));
        return {
            Status::Untrusted, {}, QStringLiteral("it grew beyond %1 bytes while it was read").arg(maxBytes)};
    }
    loaded.bytes.truncate(read);
    if (loaded.bytes.isEmpty()) {
        return {Status::Untrusted, {}, QStringLiteral("it is empty")};
    }
    return loaded;
}

bool PairingFile::makeFolder()
{
    const QByteArray folder = QFile::encodeName(m_folder);
    if (::mkdir(folder.constData(), 0700) != 0 && errno == ENOENT) {
        QDir().mkpath(QFileInfo(m_folder).path());
        ::mkdir(folder.constData(), 0700);
    }
    struct stat info = {};
    if (::lstat(folder.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        systemLog(QStringLiteral("Pairings cannot be kept: the folder %1 cannot be made").arg(m_folder));
        return false;
    }
    if ((info.st_mode & 077) != 0) {
        if (info.st_uid != ::getuid() || ::chmod(folder.constData(), 0700) != 0) {
            systemLog(QStringLiteral("Pairings are not kept in %1: others may enter it (mode %2)")
                          .arg(m_folder)
                          .arg(info.st_mode & 0777, 3, 8, QLatin1Char('0')));
            return false;
        }
        systemLog(QStringLiteral("The folder %1 was open to others; it is now open to this user alone")
                      .arg(m_folder));
    }
    return true;
}

bool PairingFile::save(QByteArrayView bytes)
{
    if (!makeFolder()) {
        return false;
    }
    QByteArray temporary = QFile::encodeName(m_folder + QStringLiteral("/.pairings-XXXXXX"));
    const auto failed = [&](const QString& what, int error) {
        ::unlink(temporary.constData());
        systemLog(
            QStringLiteral("Pairings could not be kept in %1: %2: %3").arg(path(), what, errorText(error)));
        return false;
    };
    // mkstemp makes the file 0600.
    Descriptor file{::mkstemp(temporary.data())};
    if (file.fd < 0) {
        const int error = errno;
        systemLog(QStringLiteral("Pairings could not be kept in %1: no temporary file: %2")
                      .arg(path(), errorText(error)));
        return false;
    }
    if (!writeAll(file.fd, bytes)) {
        return failed(QStringLiteral("writing"), errno);
    }
    if (::fsync(file.fd) != 0) {
        return failed(QStringLiteral("syncing"), errno);
    }
    if (::close(std::exchange(file.fd, -1)) != 0) {
        return failed(QStringLiteral("closing"), errno);
    }
    if (::rename(temporary.constData(), QFile::encodeName(path()).constData()) != 0) {
        return failed(QStringLiteral("renaming"), errno);
    }
    Descriptor folder{::open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd >= 0) {
        ::fsync(folder.fd);
    }
    return true;
}

void PairingFile::setAside()
{
    const QString broken = path() + QStringLiteral(".broken");
    if (::rename(QFile::encodeName(path()).constData(), QFile::encodeName(broken).constData()) == 0) {
        systemLog(QStringLiteral("The pairings file was kept aside as %1; pairing starts over").arg(broken));
        return;
    }
    const int error = errno;
    if (error != ENOENT) {
        systemLog(
            QStringLiteral("The pairings file %1 could not be kept aside: %2").arg(path(), errorText(error)));
    }
}
