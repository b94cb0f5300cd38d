// The command line, the request record and the ways the simulator ends.

#include "AtvSimProcess.h"
#include "ClientCrypto.h"
#include "ClientRequests.h"
#include "SimClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using namespace std::chrono_literals;

TEST(AtvSimLifecycle, HelpDocumentsEveryFlag)
{
    std::FILE* pipe = ::popen((AtvSimProcess::programPath() + " --help").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string help;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        help += buffer;
    int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (const char* flag : {"--listen",
                             "--protocol",
                             "--transient",
                             "--pairings",
                             "--playback-info-500",
                             "--event-reply-limit",
                             "--feedback-limit",
                             "--spoil-setup-signature",
                             "--auth",
                             "--pin",
                             "--password",
                             "--wrong-pin-reply",
                             "--salt",
                             "--speed",
                             "--play-parameters",
                             "--play-status",
                             "--no-fetch",
                             "--idle-poll-405",
                             "--crlf-progress",
                             "--answer-file",
                             "--send-on-accept",
                             "--verify-answer-length",
                             "--spoil-verify-signature",
                             "--refuse-passwords",
                             "--record",
                             "--log",
                             "--fragment",
                             "--coalesce",
                             "--close-after",
                             "--drop-answer",
                             "--garbage",
                             "--stdin-lifetime",
                             "--help"}) {
        std::string shown = std::string("\n  ") + flag;
        std::size_t at = help.find(shown);
        EXPECT_TRUE(at != std::string::npos &&
                    (help[at + shown.size()] == ' ' || help[at + shown.size()] == '\n'))
            << flag;
    }
    for (const char* line : {"LISTENING <port>",
                             "PIN <DDDD>",
                             "PAIR-SETUP <connection> <step> <status>",
                             "PAIR-VERIFY <connection> <step> <status>",
                             "PAIRED <connection>",
                             "AUTHORIZED <connection>",
                             "DIGEST-REFUSED <connection>",
                             "PLAY-ACCEPTED <connection> <url> <start>",
                             "PLAYING <url> <duration>",
                             "READ-THROUGH <url> <packets>",
                             "PLAY-ERROR <url> <error>",
                             "FILE-SENT <connection> <bytes>",
                             "FILE-CUT <connection> <bytes>",
                             "PAIR-SETUP-M1 <connection> <method> <flags>",
                             "PIN-WITHHELD <connection>",
                             "PAIR-SETUP-M<n> <connection> <outcome>",
                             "PAIR-VERIFY-M<n> <connection> <outcome>",
                             "PAIRED <connection> <identifier>",
                             "TRANSIENT <connection>",
                             "VERIFIED <connection> <identifier>",
                             "ENCRYPTED <connection>",
                             "BAD-BLOCK <connection>",
                             "SETUP <connection> <port>",
                             "EVENTS <connection>",
                             "EVENTS-ANSWERED <connection>",
                             "EVENTS-CLOSED <connection> <reason>",
                             "SESSION <connection>",
                             "FEEDBACK <connection>",
                             "FEEDBACK-STOPPED <connection>",
                             "FORGOTTEN <identifier>",
                             "PLAY-WITHOUT-SESSION <connection> <url>",
                             "forget IDENTIFIER",
                             "forget-all"})
        EXPECT_NE(help.find(line), std::string::npos) << line;
}

TEST(AtvSimLifecycle, RefusesABadCommandLine)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--auth", "bogus"},
        {"--pin", "12"},
        {"--auth", "password"},
        {"--speed", "0"},
        {"--fragment", "x"},
        {"--listen", "nowhere"},
        {"--salt", "abc"},
        {"--bogus"},
        {"--wrong-pin-reply", "status"},
        {"--play-parameters", "headers"},
        {"--play-status", "200"},
        {"--play-status", "600"},
        {"--verify-answer-length", "65537"},
        {"--answer-file", "scrub=/dev/null"},
        {"--answer-file", "/scrub"},
        {"--answer-file", "/scrub=/nonexistent/answer"},
        {"--answer-file", "/scrub=/dev/null", "--answer-file", "/scrub=/dev/null"},
        {"--send-on-accept", "/nonexistent/greeting"},
        {"--refuse-passwords"},
        {"--protocol", "airplay2"},
        {"--transient"},
        {"--pairings", "/tmp/p"},
        {"--playback-info-500"},
        {"--spoil-setup-signature"},
        {"--event-reply-limit", "0", "--protocol", "modern"},
        {"--feedback-limit", "soon", "--protocol", "modern"},
        {"--protocol", "modern", "--auth", "pin"},
        {"--protocol", "modern", "--wrong-pin-reply", "500"},
        {"--protocol", "modern", "--play-parameters", "body"},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        AtvSimProcess sim;
        EXPECT_FALSE(sim.start(args, 5s));
        EXPECT_EQ(sim.waitForExit(0ms), 2);
    }
}

TEST(AtvSimLifecycle, RecordsEveryRequestAsAJsonLine)
{
    std::string path = testing::TempDir() + "atv-sim-record-" + std::to_string(::getpid()) + ".jsonl";
    std::vector<std::string> sent = {
        requests::poll(),
        makeRequest("POST", "/pair-setup-pin", {{"X-Apple-Device-ID", "4e:2a:91:0c:d7:35"}},
                    client::plist({{"method", "pin"}, {"user", "4e:2a:91:0c:d7:35"}})),
        requests::stop(),
    };
    {
        AtvSimProcess sim;
        ASSERT_TRUE(sim.start({"--record", path})) << sim.error();
        SimClient first(sim.port());
        for (const std::string& request : sent)
            first.exchange(request);
        SimClient second(sim.port());
        second.exchange(requests::seek(4));
        EXPECT_EQ(sim.stop(), 0);
    }
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    std::filesystem::remove(path);
    ASSERT_EQ(lines.size(), 4u);

    auto json = [](int connection, int index, const std::string& method, const std::string& target,
                   const std::string& line, const std::string& bytes) {
        return "{\"connection\":" + std::to_string(connection) + ",\"index\":" + std::to_string(index) +
               ",\"method\":\"" + method + "\",\"target\":\"" + target + "\",\"line\":\"" + line +
               "\",\"bytes\":\"" + client::toBase64(bytes) + "\"}";
    };
    EXPECT_EQ(lines[0], json(1, 1, "GET", "/scrub", "GET /scrub HTTP/1.1 ", sent[0]));
    EXPECT_EQ(lines[1], json(1, 2, "POST", "/pair-setup-pin", "POST /pair-setup-pin HTTP/1.1", sent[1]))
        << "the exact bytes, binary body included";
    EXPECT_EQ(lines[2], json(1, 3, "POST", "/stop", "POST /stop HTTP/1.1", sent[2]));
    EXPECT_EQ(lines[3], json(2, 1, "POST", "/scrub?position=4.000000",
                             "POST /scrub?position=4.000000 HTTP/1.1 ", requests::seek(4)));
}

TEST(AtvSimLifecycle, SigtermEndsItCleanlyWhilePlayingAndConnected)
{
    // A media server that accepts the connection and never answers keeps the player waiting.
    int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 4), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);

    AtvSimProcess sim;
    ASSERT_TRUE(sim.start()) << sim.error();
    SimClient client(sim.port());
    EXPECT_EQ(client
                  .exchange(requests::play("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) +
                                           "/stalled.mp3"))
                  .status,
              200);
    // The player has connected and waits for an answer that never comes.
    pollfd connecting{silent, POLLIN, 0};
    ASSERT_EQ(::poll(&connecting, 1, 10000), 1);
    int stalled = ::accept4(silent, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(stalled, 0);
    // Half a request waits on the connection; a whole exchange on another one has the
    // simulator's one thread run past its arrival.
    client.send(requests::poll().substr(0, 12));
    SimClient other(sim.port());
    EXPECT_EQ(other.exchange(requests::poll()).status, 200);

    EXPECT_EQ(sim.stop(2s), 0) << "ended by itself with status 0 within 2 s";
    EXPECT_TRUE(client.waitForClose(1s));
    ::close(stalled);
    ::close(silent);
}

TEST(AtvSimLifecycle, EndsWhenStandardInputCloses)
{
    AtvSimProcess sim;
    ASSERT_TRUE(sim.start()) << sim.error();
    SimClient client(sim.port());
    EXPECT_EQ(client.exchange(requests::poll()).status, 200);
    sim.closeStdin();
    EXPECT_EQ(sim.waitForExit(3s), 0);
}

TEST(AtvSimLifecycle, HelperHandsOutEachLineOnce)
{
    AtvSimProcess sim;
    ASSERT_TRUE(sim.start({"--auth", "pin", "--pin", "4321"})) << sim.error();
    EXPECT_EQ(sim.pollLines(), std::vector<std::string>{"LISTENING " + std::to_string(sim.port())});
    SimClient client(sim.port());
    const std::string pinStart = "POST /pair-pin-start HTTP/1.1 \r\n\r\n";
    client.exchange(pinStart);
    client.exchange(pinStart);
    EXPECT_EQ(sim.waitForLine("PIN ", 2s), "PIN 4321");
    EXPECT_EQ(sim.waitForLine("PIN ", 2s), "PIN 4321");
    EXPECT_FALSE(sim.waitForLine("PIN ", 0ms)) << "both PIN lines were handed out";
    EXPECT_EQ(sim.pollLines(), (std::vector<std::string>{"PIN 4321", "PIN 4321"}));
    EXPECT_TRUE(sim.pollLines().empty());
}

} // namespace
