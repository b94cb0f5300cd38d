#pragma once

#include <cstdio>
#include <memory>
#include <string>

// A file written to a connection as it is read, one piece at a time, so that a large file
// never sits in memory whole.
class FileFeed
{
public:
    // Opens the file; throws std::runtime_error, saying why, when it cannot be read.
    explicit FileFeed(const std::string& path);

    // The next piece, at most pieceSize bytes; empty at the end of the file. Throws
    // std::runtime_error on a read error.
    std::string next();

    static constexpr std::size_t pieceSize = 64 * 1024;

private:
    struct Close
    {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::string path_;
    std::unique_ptr<std::FILE, Close> file_;
};
