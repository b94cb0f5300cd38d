#include "server/PreparedResponse.h"

#include "server/LogText.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

namespace {

// Opens without following a final symbolic link and without waiting for a writer (a FIFO)
// or a carrier (a device); the file must then be the one recorded when it was published.
PreparedResponse prepareFile(const ResourceRequest& request, const PublishedFile& published, std::time_t now)
{
    PreparedResponse prepared;
    prepared.file = FileDescriptor(
        ::open(published.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!prepared.file.isOpen()) {
        spdlog::warn("Media server: 404 for {}: cannot open \"{}\": {}", request.description,
                     printable(published.path, 1000), std::strerror(errno));
        return {errorResponse(404, request.persistence, now), {}, {}};
    }
    struct stat status = {};
    if (::fstat(prepared.file.get(), &status) != 0) {
        spdlog::warn("Media server: 404 for {}: cannot read the attributes of \"{}\": {}",
                     request.description, printable(published.path, 1000), std::strerror(errno));
        return {errorResponse(404, request.persistence, now), {}, {}};
    }
    if (!S_ISREG(status.st_mode) || status.st_dev != published.device || status.st_ino != published.inode) {
        spdlog::warn("Media server: 404 for {}: \"{}\" is no longer the file that was published",
                     request.description, printable(published.path, 1000));
        return {errorResponse(404, request.persistence, now), {}, {}};
    }
    const int flags = ::fcntl(prepared.file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(prepared.file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        spdlog::warn("Media server: 404 for {}: cannot set up \"{}\" for reading: {}", request.description,
                     printable(published.path, 1000), std::strerror(errno));
        return {errorResponse(404, request.persistence, now), {}, {}};
    }
    const auto length = static_cast<std::uint64_t>(status.st_size);
    prepared.response = contentResponse(length, request.range, request.headOnly, request.persistence, now);
    return prepared;
}

// A content type that can stand in a header as it is.
bool isHeaderSafe(std::string_view text)
{
    return !text.empty() && text.size() <= 200 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

PreparedResponse prepareGenerated(const ResourceRequest& request, const GeneratedRequest& generated,
                                  std::time_t now)
{
    std::optional<GeneratedBody> body;
    try {
        body = generated.provider(generated.rest);
    } catch (const std::exception& error) {
        spdlog::error("Media server: 404 for {}: the provider failed: {}", request.description,
                      printable(error.what(), 500));
    } catch (...) {
        spdlog::error("Media server: 404 for {}: the provider failed", request.description);
    }
    if (!body) {
        spdlog::info("Media server: 404 for {}: nothing generated there", request.description);
        return {errorResponse(404, request.persistence, now), {}, {}};
    }
    PreparedResponse prepared;
    prepared.bytes = body->bytes ? body->bytes : std::make_shared<const std::string>();
    std::string_view contentType = body->contentType;
    if (!contentType.empty() && !isHeaderSafe(contentType)) {
        spdlog::warn("Media server: {}: the content type \"{}\" cannot stand in a header; sending none",
                     request.description, printable(contentType));
        contentType = {};
    }
    prepared.response = contentResponse(prepared.bytes->size(), request.range, request.headOnly,
                                        request.persistence, now, contentType);
    return prepared;
}

} // namespace

PreparedResponse prepareResponse(const ResourceRequest& request, std::time_t now)
{
    if (const auto* file = std::get_if<PublishedFile>(&request.resource)) {
        return prepareFile(request, *file, now);
    }
    return prepareGenerated(request, std::get<GeneratedRequest>(request.resource), now);
}
