#include "FormatProbe.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <array>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr std::size_t maxReport = 1 << 20;     // ffprobe's JSON for a few streams is a few KiB
constexpr std::size_t maxErrorText = 4096;     // what is kept of its standard error
constexpr int checkIntervalMilliseconds = 200; // how often `cancelled` is asked
// What ffprobe may open: the network for a URL; for fetched bytes, only the file it is given.
constexpr const char* networkProtocols = "http,https,tcp,tls,crypto";
constexpr const char* readTimeoutMicroseconds = "10000000";

class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

std::runtime_error systemError(const std::string& what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

std::string firstLine(const std::string& text)
{
    std::string line = text.substr(0, text.find('\n'));
    return line.empty() ? "no reason given" : line;
}

struct Outcome
{
    std::string report;
    std::string errors;
};

// Runs ffprobe with `arguments` after the program name, standard input from `input` (or
// /dev/null when -1), and collects what it prints within the bounds.
Outcome runProbe(const std::vector<std::string>& arguments, int input, std::chrono::milliseconds limit,
                 const std::function<bool()>& cancelled)
{
    std::array<int, 2> out{};
    std::array<int, 2> err{};
    if (::pipe2(out.data(), O_CLOEXEC) != 0)
        throw systemError("cannot make a pipe for ffprobe");
    Descriptor outRead(out[0]), outWrite(out[1]);
    if (::pipe2(err.data(), O_CLOEXEC) != 0)
        throw systemError("cannot make a pipe for ffprobe");
    Descriptor errRead(err[0]), errWrite(err[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errWrite.get(), STDERR_FILENO);
    std::vector<std::string> command{"ffprobe"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : command)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "ffprobe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        errno = rc;
        throw systemError("cannot run ffprobe");
    }
    outWrite.reset();
    errWrite.reset();

    Outcome outcome;
    std::string problem;
    auto deadline = std::chrono::steady_clock::now() + limit;
    bool outOpen = true;
    bool errOpen = true;
    while ((outOpen || errOpen) && problem.empty()) {
        if (cancelled()) {
            problem = "cancelled";
            break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            problem = "ffprobe took longer than " + std::to_string(limit.count()) + " ms";
            break;
        }
        std::array<pollfd, 2> fds{
            {{outOpen ? outRead.get() : -1, POLLIN, 0}, {errOpen ? errRead.get() : -1, POLLIN, 0}}};
        int wait = static_cast<int>(std::min<long long>(left.count(), checkIntervalMilliseconds));
        if (::poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) {
            problem = std::string("cannot wait for ffprobe: ") + std::strerror(errno);
            break;
        }
        char chunk[16384];
        if (outOpen && fds[0].revents != 0) {
            ssize_t got = ::read(outRead.get(), chunk, sizeof chunk);
            if (got <= 0)
                outOpen = false;
            else if (outcome.report.size() + static_cast<std::size_t>(got) > maxReport)
                problem = "ffprobe printed more than " + std::to_string(maxReport) + " bytes";
            else
                outcome.report.append(chunk, static_cast<std::size_t>(got));
        }
        if (errOpen && fds[1].revents != 0) {
            ssize_t got = ::read(errRead.get(), chunk, sizeof chunk);
            if (got <= 0)
                errOpen = false;
            else
                outcome.errors.append(chunk,
                                      std::min(static_cast<std::size_t>(got),
                                               maxErrorText - std::min(maxErrorText, outcome.errors.size())));
        }
    }
    if (!problem.empty())
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!problem.empty())
        throw std::runtime_error(problem);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("ffprobe cannot read it: " + firstLine(outcome.errors));
    return outcome;
}

std::vector<std::string> commonArguments()
{
    return {"-v", "error", "-of", "json", "-show_format", "-show_streams"};
}

} // namespace

ProbedMedia parseProbe(const std::string& json)
{
    namespace pt = boost::property_tree;
    pt::ptree tree;
    try {
        std::istringstream stream(json);
        pt::read_json(stream, tree);
    } catch (const pt::json_parser_error& e) {
        throw std::runtime_error(std::string("ffprobe's report is not JSON: ") + e.what());
    }
    ProbedMedia media;
    media.format = tree.get<std::string>("format.format_name", "");
    if (media.format.empty())
        throw std::runtime_error("ffprobe's report names no container");
    if (auto streams = tree.get_child_optional("streams")) {
        for (const auto& [key, entry] : *streams) {
            ProbedStream stream;
            stream.type = entry.get<std::string>("codec_type", "");
            stream.codec = entry.get<std::string>("codec_name", "unknown");
            stream.tag = entry.get<std::string>("codec_tag_string", "");
            stream.attachedPicture = entry.get<int>("disposition.attached_pic", 0) != 0;
            media.streams.push_back(std::move(stream));
        }
    }
    return media;
}

ProbedMedia probeUrl(const std::string& url, std::chrono::milliseconds limit,
                     const std::function<bool()>& cancelled)
{
    std::vector<std::string> arguments = commonArguments();
    arguments.insert(arguments.end(), {"-protocol_whitelist", networkProtocols, "-rw_timeout",
                                       readTimeoutMicroseconds, "-i", url});
    return parseProbe(runProbe(arguments, -1, limit, cancelled).report);
}

ProbedMedia probeBytes(const std::string& bytes, std::chrono::milliseconds limit,
                       const std::function<bool()>& cancelled)
{
    // The bytes stay in memory; ffprobe opens them anew through its standard input, and so
    // can seek in them as in a file.
    Descriptor memory(::memfd_create("atv-sim-probe", MFD_CLOEXEC));
    if (memory.get() < 0)
        throw systemError("cannot hold the bytes for ffprobe");
    for (std::size_t written = 0; written < bytes.size();) {
        ssize_t rc = ::write(memory.get(), bytes.data() + written, bytes.size() - written);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            throw systemError("cannot hold the bytes for ffprobe");
        written += static_cast<std::size_t>(rc);
    }
    std::vector<std::string> arguments = commonArguments();
    arguments.insert(arguments.end(), {"-protocol_whitelist", "file", "-i", "/dev/stdin"});
    return parseProbe(runProbe(arguments, memory.get(), limit, cancelled).report);
}
