#pragma once

#include "media/HlsStream.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

// The URIs a playlist names, in order: its URI="..." attributes, then its other lines.
std::vector<std::string> playlistUris(const std::string& playlist);

// Everything a stream serves, fetched as a player finds it: the master playlist, each
// playlist it names, each segment (and initialization section) those name.
struct FetchedStream
{
    std::map<std::string, std::string> files; // name → bytes
    std::map<std::string, std::string> types; // name → content type
    std::map<std::string, std::vector<std::string>>
        segments;                     // media playlist → its init (if any), its segments
    std::vector<std::string> missing; // names the stream did not give
};
FetchedStream fetchAll(HlsStream& stream);

// Writes the fetched files into `folder`, where ffmpeg can read them.
void writeFiles(const FetchedStream& fetched, const std::filesystem::path& folder);

// A folder removed with its content at the end of the test.
class TemporaryFolder
{
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};
