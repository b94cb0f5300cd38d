#include "ServerTest.h"

#include <filesystem>

void ServerTest::startServer()
{
    published->replace(home.home(), {songPath});
    server = std::make_unique<MediaServer>(published, options);
    server->setAppleTvAddresses({"127.0.0.1"});
    ASSERT_EQ(server->start(), std::nullopt);
    ASSERT_NE(server->port(), 0);
}

std::string ServerTest::publishBigFile(const std::string& urlPath, std::uint64_t size)
{
    const std::string path = home.write(home.home() + urlPath, "");
    std::filesystem::resize_file(path, size);
    published->replace(home.home(), {songPath, path});
    return path;
}

std::string get(const std::string& target, const std::string& extraLines)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraLines + "\r\n";
}
