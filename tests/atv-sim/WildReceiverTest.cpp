// The ways of receivers met in the wild (Kodi, newer Apple TVs), each behind its flag.

#include "AtvSimProcess.h"
#include "ClientRequests.h"
#include "MediaFileServer.h"
#include "SimClient.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace std::chrono_literals;

std::string playRequest(const std::vector<std::pair<std::string, std::string>>& headers,
                        std::string_view body)
{
    return makeRequest("POST", "/play", headers, body);
}

TEST(AtvSimWild, PlayParametersComeFromTheBodyFirstOrFromItAlone)
{
    const std::string bodyUrl = "http://127.0.0.1:1/body.mp3";
    const std::string headerUrl = "http://127.0.0.1:1/header.mp3";
    const std::string body = "Content-Location: " + bodyUrl + "\nStart-Position: 0.25\n";
    const std::pair<std::string, std::string> parametersType{"Content-Type", "text/parameters"};
    // The answer and, for a 200, the PLAY-ACCEPTED line's URL and start.
    struct Outcome
    {
        int status;
        std::string accepted;
    };
    struct Case
    {
        const char* what;
        std::string request;
        Outcome any;  // by default
        Outcome body; // with --play-parameters body
    };
    const Case cases[] = {
        {"header lines alone", requests::play(headerUrl), {200, headerUrl + " 0.000000"}, {501, ""}},
        {"our client's play, both",
         requests::playWithBody(bodyUrl),
         {200, bodyUrl + " 0.000000"},
         {200, bodyUrl + " 0.000000"}},
        {"the body wins over header lines",
         playRequest({{"Content-Location", headerUrl}, {"Start-Position", "0.5"}, parametersType}, body),
         {200, bodyUrl + " 0.250000"},
         {200, bodyUrl + " 0.250000"}},
        {"CR LF ends, names in any case, a charset",
         playRequest({{"Content-Type", "Text/Parameters; charset=utf-8"}},
                     "content-location:" + bodyUrl + "\r\nSTART-POSITION: 0.25\r\n"),
         {200, bodyUrl + " 0.250000"},
         {200, bodyUrl + " 0.250000"}},
        {"a start the body lacks",
         playRequest({{"Start-Position", "0.5"}, parametersType}, "Content-Location: " + bodyUrl),
         {200, bodyUrl + " 0.500000"},
         {200, bodyUrl + " 0.000000"}},
        {"a body of another type is not read",
         playRequest({{"Content-Type", "application/octet-stream"}}, body),
         {400, ""},
         {501, ""}},
        {"no parameters at all", playRequest({parametersType}, "Volume: 1\n"), {400, ""}, {501, ""}},
        {"a start that is no number",
         playRequest({parametersType}, "Content-Location: " + bodyUrl + "\nStart-Position: soon\n"),
         {400, ""},
         {400, ""}},
        {"a URL with a space",
         playRequest({parametersType}, "Content-Location: http://127.0.0.1:1/a b.mp3\n"),
         {400, ""},
         {400, ""}},
        {"a URL with a control character",
         playRequest({parametersType}, std::string("Content-Location: http://127.0.0.1:1/a\x01") + "b.mp3\n"),
         {400, ""},
         {400, ""}},
    };
    for (bool bodyOnly : {false, true}) {
        AtvSimProcess sim;
        std::vector<std::string> args = {"--no-fetch"};
        if (bodyOnly)
            args.insert(args.end(), {"--play-parameters", "body"});
        ASSERT_TRUE(sim.start(args)) << sim.error();
        SimClient client(sim.port());
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (bodyOnly ? ", body only" : ", any"));
            const Outcome& expected = bodyOnly ? c.body : c.any;
            HttpReply reply = client.exchange(c.request);
            EXPECT_EQ(reply.status, expected.status) << reply.statusLine;
            if (expected.status == 501) {
                EXPECT_EQ(reply.statusLine, "HTTP/1.1 501 Not Implemented");
            }
            if (expected.status == 200) {
                EXPECT_EQ(sim.waitForLine("PLAY-ACCEPTED ", 2s), "PLAY-ACCEPTED 1 " + expected.accepted);
            }
        }
        EXPECT_FALSE(sim.waitForLine("PLAY-ACCEPTED ", 0ms)) << "a refused play is not accepted";
    }
}

TEST(AtvSimWild, HostIsReadWithOrWithoutASpace)
{
    AtvSimProcess sim;
    ASSERT_TRUE(sim.start({"--no-fetch", "--play-parameters", "body"})) << sim.error();
    SimClient client(sim.port());
    auto spaced = [](std::string request) { return request.replace(request.find("Host:"), 5, "Host: "); };
    for (const std::string& request :
         {requests::poll(), spaced(requests::poll()), requests::seek(1), spaced(requests::seek(1)),
          requests::playWithBody("http://127.0.0.1:1/a.mp3")}) {
        SCOPED_TRACE(request);
        EXPECT_EQ(client.exchange(request).statusLine, "HTTP/1.1 200 OK");
    }
    EXPECT_EQ(sim.waitForLine("PLAY-ACCEPTED ", 2s), "PLAY-ACCEPTED 1 http://127.0.0.1:1/a.mp3 0.000000");
}

TEST(AtvSimWild, PlayIsAnsweredWithTheStatusOfTheTestsChoice)
{
    const std::pair<int, std::string> cases[] = {
        {404, "HTTP/1.1 404 Not Found"},
        {500, "HTTP/1.1 500 Internal Server Error"},
        {501, "HTTP/1.1 501 Not Implemented"},
    };
    for (const auto& [status, statusLine] : cases) {
        SCOPED_TRACE(status);
        AtvSimProcess sim;
        ASSERT_TRUE(sim.start({"--play-status", std::to_string(status)})) << sim.error();
        SimClient client(sim.port());
        HttpReply reply = client.exchange(requests::playWithBody("http://127.0.0.1:1/a.mp3"));
        EXPECT_EQ(reply.statusLine, statusLine);
        EXPECT_EQ(reply.header("Content-Length"), "0");
        EXPECT_EQ(client.exchange(requests::poll()).body, "duration: 0.000000\nposition: 0.000000");
        EXPECT_EQ(client.exchange(requests::stop()).status, 200) << "other commands are answered as ever";
        EXPECT_FALSE(sim.waitForLine("PLAY-ACCEPTED ", 0ms));
    }

    AtvSimProcess pin;
    ASSERT_TRUE(pin.start({"--auth", "pin", "--play-status", "404"})) << pin.error();
    SimClient client(pin.port());
    EXPECT_EQ(client.exchange(requests::playWithBody("http://127.0.0.1:1/a.mp3")).status, 403)
        << "an unpaired connection is refused first";
}

TEST(AtvSimWild, NoFetchAcceptsThePlayAndNeverOpensTheUrl)
{
    std::string file = testing::TempDir() + "atv-sim-no-fetch-" + std::to_string(::getpid()) + ".mp3";
    std::ofstream(file) << "not really an mp3";
    {
        MediaFileServer media("/a.mp3", file);
        AtvSimProcess sim;
        ASSERT_TRUE(sim.start({"--no-fetch"})) << sim.error();
        SimClient client(sim.port());
        std::string url = media.url("/a.mp3");
        EXPECT_EQ(client.exchange(requests::playWithBody(url)).statusLine, "HTTP/1.1 200 OK");
        EXPECT_EQ(sim.waitForLine("PLAY-ACCEPTED ", 2s), "PLAY-ACCEPTED 1 " + url + " 0.000000");
        EXPECT_FALSE(sim.waitForLine("PLAY", 1s)) << "neither PLAYING nor PLAY-ERROR";
        EXPECT_TRUE(media.requestHeads().empty());
        EXPECT_EQ(client.exchange(requests::poll()).body, "duration: 0.000000\nposition: 0.000000");
    }
    std::filesystem::remove(file);
}

TEST(AtvSimWild, ProgressLinesEndWithCrLfWhenAsked)
{
    AtvSimProcess sim;
    ASSERT_TRUE(sim.start({"--crlf-progress"})) << sim.error();
    SimClient client(sim.port());
    HttpReply reply = client.exchange(requests::poll());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "text/parameters");
    EXPECT_EQ(reply.body, "duration: 0.000000\r\nposition: 0.000000\r\n");
}

} // namespace
