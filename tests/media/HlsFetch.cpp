#include "HlsFetch.h"

#include <fstream>
#include <sstream>
#include <vector>

#include <stdlib.h>

std::vector<std::string> playlistUris(const std::string& playlist)
{
    std::vector<std::string> uris;
    std::istringstream lines(playlist);
    std::string line;
    std::vector<std::string> plain;
    while (std::getline(lines, line)) {
        if (line.empty()) {
            continue;
        }
        if (line.front() != '#') {
            plain.push_back(line);
            continue;
        }
        const std::size_t uri = line.find("URI=\"");
        if (uri != std::string::npos) {
            const std::size_t end = line.find('"', uri + 5);
            uris.push_back(line.substr(uri + 5, end - uri - 5));
        }
    }
    uris.insert(uris.end(), plain.begin(), plain.end());
    return uris;
}

FetchedStream fetchAll(HlsStream& stream)
{
    FetchedStream fetched;
    const auto fetch = [&](const std::string& name) -> const std::string* {
        const auto resource = stream.resource(name);
        if (!resource) {
            fetched.missing.push_back(name);
            return nullptr;
        }
        fetched.types[name] = resource->contentType;
        return &(fetched.files[name] = *resource->bytes);
    };
    const std::string* master = fetch("master.m3u8");
    if (!master) {
        return fetched;
    }
    for (const std::string& playlistName : playlistUris(*master)) {
        const std::string* playlist = fetch(playlistName);
        if (!playlist) {
            continue;
        }
        std::vector<std::string>& segments = fetched.segments[playlistName];
        for (const std::string& segment : playlistUris(*playlist)) {
            if (fetch(segment)) {
                segments.push_back(segment);
            }
        }
    }
    return fetched;
}

void writeFiles(const FetchedStream& fetched, const std::filesystem::path& folder)
{
    for (const auto& [name, bytes] : fetched.files) {
        std::ofstream(folder / name, std::ios::binary) << bytes;
    }
}

TemporaryFolder::TemporaryFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "orvanta-media-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}
