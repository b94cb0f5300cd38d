#include "media/TemporaryFile.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A nameless file: O_TMPFILE where the file system has it, otherwise a file unlinked at once.
int openNameless(const std::string& folder)
{
    const int descriptor = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (descriptor >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
        return descriptor;
    }
    std::string pattern = folder + "/orvanta-segment-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fallback = ::mkostemp(name.data(), O_CLOEXEC);
    if (fallback >= 0) {
        ::unlink(name.data());
    }
    return fallback;
}

} // namespace

std::unique_ptr<TemporaryFile> TemporaryFile::write(const std::string& folder, const std::string& bytes,
                                                    std::string& error)
{
    const int descriptor = openNameless(folder);
    if (descriptor < 0) {
        error = "cannot make a temporary file in \"" + folder + "\": " + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<TemporaryFile> file(new TemporaryFile(descriptor, bytes.size()));
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n =
            ::pwrite(descriptor, bytes.data() + written, bytes.size() - written, static_cast<off_t>(written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = "cannot write a temporary file in \"" + folder +
                    "\": " + std::strerror(n < 0 ? errno : ENOSPC);
            return nullptr;
        }
        written += static_cast<std::size_t>(n);
    }
    return file;
}

TemporaryFile::~TemporaryFile()
{
    ::close(descriptor_);
}

std::optional<std::string> TemporaryFile::read() const
{
    std::string bytes(size_, '\0');
    std::size_t got = 0;
    while (got < size_) {
        const ssize_t n = ::pread(descriptor_, bytes.data() + got, size_ - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::nullopt;
        }
        got += static_cast<std::size_t>(n);
    }
    return bytes;
}
