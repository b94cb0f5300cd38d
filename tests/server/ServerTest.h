#pragma once

#include "TestHome.h"

#include "server/MediaServer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// A media server on 127.0.0.1 for the files of a TestHome, with 127.0.0.1 as the Apple TV.
// Tests set `options` before they call startServer().
class ServerTest : public ::testing::Test
{
protected:
    void startServer();

    // The request target of a decoded path, token first.
    std::string target(std::string_view decodedPath) const { return published->urlPath(decodedPath); }
    // A file of `size` zero bytes that takes no room on disk, published with the song.
    std::string publishBigFile(const std::string& urlPath, std::uint64_t size);

    TestHome home;
    std::shared_ptr<PublishedFiles> published = std::make_shared<PublishedFiles>();
    MediaServerOptions options;
    std::unique_ptr<MediaServer> server;
    std::string song = patternBytes(1000);
    std::string songPath = home.write(home.home() + "/Music/a b.mp3", song);
};

// A GET request of HTTP/1.1 with a Host line and any further header lines.
std::string get(const std::string& target, const std::string& extraLines = "");
