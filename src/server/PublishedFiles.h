#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <sys/types.h>

// A body made on request: a playlist, a segment of a stream converted on the fly.
struct GeneratedBody
{
    std::string contentType;
    std::shared_ptr<const std::string> bytes;
};

// Answers the requests below a published prefix. Given the rest of the decoded path (after
// the prefix and its "/"), it returns the body, or nothing for 404. It runs on a thread of
// its own for each request, never on the server's I/O threads, so it may take a while; it may
// run for several requests at once, and after the server that called it has gone.
using BodyProvider = std::function<std::optional<GeneratedBody>(const std::string& rest)>;

// A published file as it was when it was published: its path with every symbolic link
// resolved, its device and inode.
struct PublishedFile
{
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};

// A request below a published prefix: its provider and the rest of the path.
struct GeneratedRequest
{
    BodyProvider provider;
    std::string rest;
};

using PublishedResource = std::variant<PublishedFile, GeneratedRequest>;

// What the media server may hand out: the files of the playlist and the generated resources,
// nothing else. Every URL path starts with a token drawn anew for each set (each run of the
// program), so that no other host can guess one. After the token, a file inside the home
// directory stands relative to it ("/Music/a b.mp3" for HOME/Music/a b.mp3), a file outside
// it under its whole path ("/srv/media/x.mp4"). The controller changes the set while the
// server's threads look resources up; every operation is safe from any thread.
class PublishedFiles
{
public:
    // Draws the token from the system's random source.
    PublishedFiles();

    // 32 characters of [A-Za-z0-9_-]: 192 random bits.
    const std::string& token() const { return token_; }

    // The decoded URL path, without the token, of `filePath` when the home directory is `home`.
    static std::string urlPathFor(std::string_view home, std::string_view filePath);

    // A decoded path as it goes into a media URL: "/", the token, then the path with every
    // byte but A-Z a-z 0-9 - . _ ~ and "/" percent-escaped. "/Music/a b.mp3" gives
    // "/<token>/Music/a%20b.mp3".
    std::string urlPath(std::string_view decodedPath) const;

    // The URL path of a published file, as urlPath() writes it; nothing when it is not published.
    std::optional<std::string> urlPathOfFile(std::string_view filePath) const;

    // Publishes exactly `filePaths` (absolute paths), withdrawing every other file; generated
    // prefixes stay. Each file is resolved and recorded now; one that does not exist or is no
    // regular file is logged and left out. Reads the file system.
    void replace(std::string_view home, const std::vector<std::string>& filePaths);

    // Requests below the decoded `prefix` ("/hls/3": "/<token>/hls/3/index.m3u8", ...) go to
    // `provider`; a prefix published before is replaced. False, and logged, for a prefix that
    // no request can name (not absolute, "/" alone, an empty, "." or ".." segment, a NUL).
    bool publishGenerated(std::string_view prefix, BodyProvider provider);
    void withdrawGenerated(std::string_view prefix);

    // What a decoded request path names, token first: a file, else the provider of the
    // longest published prefix. Nothing for a missing or wrong token or an unpublished path.
    std::optional<PublishedResource> resourceFor(std::string_view decodedPath) const;

private:
    struct Entry
    {
        std::string publishedAs; // the path the controller gave
        PublishedFile file;
    };

    const std::string token_;
    mutable std::shared_mutex mutex_;
    std::string home_;
    std::map<std::string, Entry, std::less<>> filesByUrlPath_;
    std::map<std::string, BodyProvider, std::less<>> providersByPrefix_;
};
