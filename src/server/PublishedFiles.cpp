#include "server/PublishedFiles.h"

#include "server/LogText.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include <spdlog/spdlog.h>
#include <sys/random.h>
#include <sys/stat.h>

namespace {

std::string_view withoutTrailingSlashes(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    return path;
}

// 24 bytes from getrandom(2) as 32 characters of base64url.
std::string newToken()
{
    std::array<unsigned char, 24> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error(std::string("the system's random source failed: ") +
                                     std::strerror(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string token;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const unsigned int group = (bytes[i] << 16U) | (bytes[i + 1] << 8U) | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) {
            token.push_back(alphabet[(group >> static_cast<unsigned int>(shift)) & 0x3fU]);
        }
    }
    return token;
}

// Compares every byte whatever the first difference, so that the time of an answer tells
// nothing about how much of a guessed token was right.
bool sameToken(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

bool isUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// A prefix that a request can name: absolute, not "/", every segment non-empty and neither
// "." nor "..", no NUL.
bool isNameablePrefix(std::string_view prefix)
{
    if (prefix.size() < 2 || prefix.front() != '/' || prefix.find('\0') != std::string_view::npos) {
        return false;
    }
    std::size_t start = 1;
    while (start <= prefix.size()) {
        std::size_t end = prefix.find('/', start);
        if (end == std::string_view::npos) {
            end = prefix.size();
        }
        const std::string_view segment = prefix.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// The file behind `path` as it is now, every symbolic link resolved; nothing (and why) when
// there is none or it is no regular file.
std::optional<PublishedFile> resolve(const std::string& path, std::string& why)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    PublishedFile file;
    file.path = resolved;
    std::free(resolved);
    struct stat status = {};
    if (::stat(file.path.c_str(), &status) != 0) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        why = "not a regular file";
        return std::nullopt;
    }
    file.device = status.st_dev;
    file.inode = status.st_ino;
    return file;
}

} // namespace

PublishedFiles::PublishedFiles() : token_(newToken()) {}

std::string PublishedFiles::urlPathFor(std::string_view home, std::string_view filePath)
{
    const std::string_view root = withoutTrailingSlashes(home);
    if (!root.empty() && root != "/" && filePath.size() > root.size() + 1 && filePath.starts_with(root) &&
        filePath[root.size()] == '/') {
        return std::string(filePath.substr(root.size()));
    }
    return std::string(filePath);
}

std::string PublishedFiles::urlPath(std::string_view decodedPath) const
{
    constexpr std::string_view hex = "0123456789ABCDEF";
    std::string path = "/" + token_;
    for (const char c : decodedPath) {
        if (isUnreserved(c) || c == '/') {
            path.push_back(c);
        } else {
            const auto byte = static_cast<unsigned char>(c);
            path.push_back('%');
            path.push_back(hex[byte >> 4U]);
            path.push_back(hex[byte & 0x0fU]);
        }
    }
    return path;
}

std::optional<std::string> PublishedFiles::urlPathOfFile(std::string_view filePath) const
{
    std::shared_lock lock(mutex_);
    const std::string decoded = urlPathFor(home_, filePath);
    const auto it = filesByUrlPath_.find(decoded);
    if (it == filesByUrlPath_.end() || it->second.publishedAs != filePath) {
        return std::nullopt;
    }
    return urlPath(decoded);
}

void PublishedFiles::replace(std::string_view home, const std::vector<std::string>& filePaths)
{
    std::map<std::string, Entry, std::less<>> files;
    for (const std::string& path : filePaths) {
        if (!path.starts_with('/')) {
            spdlog::warn("Media server: not publishing \"{}\": not an absolute path", printable(path, 1000));
            continue;
        }
        std::string why;
        std::optional<PublishedFile> file = resolve(path, why);
        if (!file) {
            spdlog::warn("Media server: not publishing \"{}\": {}", printable(path, 1000), why);
            continue;
        }
        std::string urlPath = urlPathFor(home, path);
        const auto [it, inserted] = files.try_emplace(std::move(urlPath), Entry{path, std::move(*file)});
        if (!inserted && it->second.publishedAs != path) {
            spdlog::warn("Media server: \"{}\" and \"{}\" share the URL path \"{}\"; serving the first",
                         printable(it->second.publishedAs, 1000), printable(path, 1000),
                         printable(it->first, 1000));
        }
    }
    std::unique_lock lock(mutex_);
    home_ = home;
    filesByUrlPath_ = std::move(files);
}

bool PublishedFiles::publishGenerated(std::string_view prefix, BodyProvider provider)
{
    if (!isNameablePrefix(prefix) || !provider) {
        spdlog::warn("Media server: not publishing generated resources under \"{}\": {}", printable(prefix),
                     provider ? "no request can name that prefix" : "no provider was given");
        return false;
    }
    std::unique_lock lock(mutex_);
    providersByPrefix_.insert_or_assign(std::string(prefix), std::move(provider));
    return true;
}

void PublishedFiles::withdrawGenerated(std::string_view prefix)
{
    std::unique_lock lock(mutex_);
    const auto it = providersByPrefix_.find(prefix);
    if (it != providersByPrefix_.end()) {
        providersByPrefix_.erase(it);
    }
}

std::optional<PublishedResource> PublishedFiles::resourceFor(std::string_view decodedPath) const
{
    if (!decodedPath.starts_with('/')) {
        return std::nullopt;
    }
    const std::size_t tokenEnd = decodedPath.find('/', 1);
    if (tokenEnd == std::string_view::npos || !sameToken(decodedPath.substr(1, tokenEnd - 1), token_)) {
        return std::nullopt;
    }
    const std::string_view path = decodedPath.substr(tokenEnd);
    std::shared_lock lock(mutex_);
    if (const auto file = filesByUrlPath_.find(path); file != filesByUrlPath_.end()) {
        return file->second.file;
    }
    for (std::size_t end = path.size(); end > 0; end = path.rfind('/', end - 1)) {
        const auto provider = providersByPrefix_.find(path.substr(0, end));
        if (provider != providersByPrefix_.end()) {
            const std::string_view rest = path.substr(end);
            return GeneratedRequest{provider->second, std::string(rest.empty() ? rest : rest.substr(1))};
        }
    }
    return std::nullopt;
}
