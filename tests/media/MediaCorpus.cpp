#include "MediaCorpus.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char* const video = "-f lavfi -i testsrc2=size=320x240:rate=24:duration={seconds}";
const char* const stereo =
    "-f lavfi -i 'sine=frequency=440:sample_rate=48000:duration={seconds},pan=stereo|c0=c0|c1=c0'";
const char* const surround = "-f lavfi -i 'sine=frequency=440:sample_rate=48000:duration={seconds},"
                             "pan=5.1(side)|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0'";
const char* const keyframes = "-g 12 -keyint_min 12 -sc_threshold 0";

const char* const srtText = "1\n00:00:00,500 --> 00:00:01,500\nFirst line\n\n"
                            "2\n00:00:02,500 --> 00:00:03,200\n<i>Second</i> line\n\n";

// The arguments after "ffmpeg -nostdin -v error -y" that make each clip; "{srt}" stands for
// the SubRip file and "{out}" for the clip.
const std::array<std::pair<const char*, std::string>, 15> recipes{{
    {"h264-ac3.mkv", std::string(video) + " " + surround + " -c:v libx264 -preset ultrafast " + keyframes +
                         " -c:a ac3 -shortest {out}"},
    {"h264-dts-subrip.mkv",
     std::string(video) + " " + surround +
         " -i {srt} -map 0 -map 1 -map 2 -c:v libx264 "
         "-preset ultrafast " +
         keyframes + " -c:a dca -strict -2 -c:s srt -metadata:s:s:0 language=eng -t {seconds} {out}"},
    {"hevc-eac3.mkv",
     std::string(video) + " " + stereo +
         " -c:v libx265 -preset ultrafast -x265-params "
         "keyint=12:min-keyint=12:scenecut=0:log-level=none -tag:v hev1 -c:a eac3 -shortest {out}"},
    {"hevc-hev1.mp4",
     std::string(video) + " " + stereo +
         " -c:v libx265 -preset ultrafast -x265-params "
         "keyint=12:min-keyint=12:scenecut=0:log-level=none -tag:v hev1 -c:a aac -shortest {out}"},
    {"mpeg4-mp3.avi",
     std::string(video) + " " + stereo + " -c:v mpeg4 " + keyframes + " -c:a libmp3lame -shortest {out}"},
    {"mpeg2-mp2.mpeg", std::string(video) + " " + stereo +
                           " -c:v mpeg2video -flags +ilme+ildct -top 1 -aspect 16:9 " + keyframes +
                           " -c:a mp2 -f mpeg -shortest {out}"},
    {"vp9-opus.webm", std::string(video) + " " + stereo + " -c:v libvpx-vp9 -deadline realtime -cpu-used 8 " +
                          keyframes + " -c:a libopus -shortest {out}"},
    {"moov-at-end.mp4", std::string(video) + " " + stereo + " -c:v libx264 -preset ultrafast " + keyframes +
                            " -c:a aac -shortest {out}"},
    {"h264-two-audio.mkv",
     std::string(video) + " " + stereo + " " + surround +
         " -map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast " + keyframes +
         " -c:a:0 aac -c:a:1 ac3 -metadata:s:a:0 language=eng -metadata:s:a:1 language=fre "
         "-disposition:a:0 default -disposition:a:1 0 -shortest {out}"},
    {"h264-aac.ts", std::string(video) + " " + stereo +
                        " -c:v libx264 -preset ultrafast -g 48 -keyint_min 48 "
                        "-sc_threshold 0 -c:a aac -shortest {out}"},
    {"song.mp3", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration={seconds} -c:a libmp3lame {out}"},
    {"song.flac",
     "-f lavfi -i sine=frequency=440:sample_rate=44100:duration={seconds} -ac 2 -c:a flac {out}"},
    {"song.ogg", "-f lavfi -i sine=frequency=440:sample_rate=48000:duration={seconds} -c:a libvorbis {out}"},
    {"song.wav", "-f lavfi -i sine=frequency=440:sample_rate=48000:duration={seconds} -c:a pcm_s16le {out}"},
    {"song-alac.m4a",
     "-f lavfi -i sine=frequency=440:sample_rate=44100:duration={seconds} -ac 2 -c:a alac {out}"},
}};

void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// The folder of this set of recipes at this length: a changed recipe makes its clips anew.
std::filesystem::path corpusFolder(int seconds)
{
    std::string all = srtText;
    for (const auto& [name, recipe] : recipes) {
        all += name;
        all += recipe;
    }
    char hash[32];
    std::snprintf(hash, sizeof hash, "%016zx", std::hash<std::string>{}(all));
    return std::filesystem::path(ORVANTA_MEDIA_CORPUS_DIR) /
           (hash + std::string("-") + std::to_string(seconds) + "s");
}

// Held while clips are made, so that tests running at once make each clip once.
class FolderLock
{
public:
    explicit FolderLock(const std::filesystem::path& folder)
        : descriptor_(::open((folder / ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600))
    {
        if (descriptor_ >= 0) {
            ::flock(descriptor_, LOCK_EX);
        }
    }
    ~FolderLock()
    {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }

private:
    int descriptor_;
};

} // namespace

CommandResult runCommand(const std::string& command)
{
    CommandResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        return result;
    }
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        result.output.append(chunk, got);
    }
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string shellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::vector<std::map<std::string, std::string>> ffprobeEntries(const std::string& path,
                                                               const std::string& entries)
{
    const CommandResult probed =
        runCommand("ffprobe -v error -show_entries " + entries + " -of compact " + shellQuoted(path));
    std::vector<std::map<std::string, std::string>> lines;
    std::size_t at = 0;
    while (at < probed.output.size()) {
        const std::size_t end = std::min(probed.output.find('\n', at), probed.output.size());
        const std::string line = probed.output.substr(at, end - at);
        at = end + 1;
        if (line.empty()) {
            continue;
        }
        std::map<std::string, std::string> fields;
        std::size_t from = 0;
        bool first = true;
        while (from <= line.size()) {
            const std::size_t bar = std::min(line.find('|', from), line.size());
            const std::string field = line.substr(from, bar - from);
            from = bar + 1;
            if (first) {
                fields["section"] = field;
                first = false;
                continue;
            }
            const std::size_t equals = field.find('=');
            if (equals != std::string::npos) {
                fields[field.substr(0, equals)] = field.substr(equals + 1);
            }
        }
        lines.push_back(std::move(fields));
    }
    return lines;
}

std::string corpusClip(const std::string& name, int seconds)
{
    const std::filesystem::path folder = corpusFolder(seconds);
    std::filesystem::create_directories(folder);
    const std::filesystem::path clip = folder / name;
    const FolderLock lock(folder);
    if (std::filesystem::exists(clip)) {
        return clip.string();
    }
    const std::filesystem::path srt = folder / "film.srt";
    if (!std::filesystem::exists(srt)) {
        std::ofstream(folder / "film.srt.part") << srtText;
        std::filesystem::rename(folder / "film.srt.part", srt);
    }
    if (name == "film.srt") {
        return srt.string();
    }
    for (const auto& [clipName, recipe] : recipes) {
        if (name != clipName) {
            continue;
        }
        const std::filesystem::path part = folder / ("part-" + name);
        std::string arguments = recipe;
        replaceAll(arguments, "{srt}", shellQuoted(srt.string()));
        replaceAll(arguments, "{seconds}", std::to_string(seconds));
        // The container comes from the clip's name, the part file only carries it along.
        const std::string extension = clip.extension().string().substr(1);
        const std::string format = extension == "mkv"   ? "matroska"
                                   : extension == "m4a" ? "ipod"
                                   : extension == "ts"  ? "mpegts"
                                                        : extension;
        if (arguments.find(" -f mpeg ") == std::string::npos) {
            replaceAll(arguments, "{out}", "-f " + format + " {out}");
        }
        replaceAll(arguments, "{out}", shellQuoted(part.string()));
        const CommandResult made = runCommand("ffmpeg -nostdin -v error -y " + arguments);
        if (made.status != 0) {
            ADD_FAILURE() << "ffmpeg cannot make " << name << ": " << made.output;
            std::filesystem::remove(part);
            return {};
        }
        std::filesystem::rename(part, clip);
        return clip.string();
    }
    ADD_FAILURE() << "no such clip in the corpus: " << name;
    return {};
}
