// Every kind of file a user brings plays on an Apple TV that is strict about formats: the
// simulated Apple TV takes only what an Apple TV takes, judged by ffprobe, and plays HLS as a
// player does. Each clip of a corpus made by ffmpeg plays to its end through Orvanta, with a
// seek to its middle that goes on from the segment holding it; the same file served as it is
// is refused where an Apple TV cannot read it.
#include "AtvSimProcess.h"
#include "MediaCorpus.h"
#include "MediaFileServer.h"
#include "SimClient.h"
#include "support/EventLoop.h"
#include "support/HeadlessOrvanta.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

namespace {

using namespace std::chrono_literals;

constexpr int clipSeconds = 15; // three segments of six seconds at most
constexpr double middle = clipSeconds / 2.0;
// Long enough for a clip to be converted on a loaded machine under the sanitizers.
constexpr auto conversionLimit = 90s;

struct CorpusFile
{
    const char* clip;
    const char* encoder;     // an encoder the clip needs that Debian's ffmpeg may lack, or ""
    const char* nameInHome;  // the name the user's file has
    bool sidecar;            // a SubRip file of the same name lies beside it
    const char* refusedAsIs; // in the reason an Apple TV gives for the file served as it is;
                             // empty: it plays as it is
};

void PrintTo(const CorpusFile& file, std::ostream* out)
{
    *out << file.nameInHome;
}

const CorpusFile corpus[] = {
    {"h264-ac3.mkv", "", "h264-ac3.mkv", false, "matroska"},
    {"h264-dts-subrip.mkv", "dca", "h264-dts-subrip.mkv", false, "matroska"},
    {"hevc-eac3.mkv", "libx265", "hevc-eac3.mkv", false, "matroska"},
    {"hevc-hev1.mp4", "libx265", "hevc-hev1.mp4", false, "tagged hev1"},
    {"mpeg4-mp3.avi", "", "mpeg4-mp3.avi", false, "avi"},
    {"mpeg2-mp2.mpeg", "", "mpeg2-mp2.mpeg", false, "mpeg"},
    {"vp9-opus.webm", "libvpx-vp9", "vp9-opus.webm", false, "webm"},
    {"moov-at-end.mp4", "", "moov-at-end.mp4", false, ""},
    {"moov-at-end.mp4", "", "subtitled.mp4", true, ""},
    {"song.mp3", "", "song.mp3", false, ""},
    {"song.flac", "", "song.flac", false, "flac"},
};

bool hasEncoder(const std::string& encoder)
{
    const CommandResult encoders = runCommand("ffmpeg -hide_banner -encoders");
    return encoders.status == 0 && encoders.output.find(" " + encoder + " ") != std::string::npos;
}

// The fields of a line of the simulator's, split at spaces.
std::vector<std::string> fields(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> result;
    for (std::string field; in >> field;) {
        result.push_back(field);
    }
    return result;
}

class EveryFilePlays : public testing::TestWithParam<CorpusFile>
{
protected:
    void SetUp() override
    {
        const CorpusFile& file = GetParam();
        if (*file.encoder != '\0' && !hasEncoder(file.encoder)) {
            GTEST_SKIP() << "this ffmpeg has no " << file.encoder << " encoder to make " << file.clip;
        }
        clip = corpusClip(file.clip, clipSeconds);
        ASSERT_FALSE(clip.empty());
        const QString folder = orvanta.home.filePath(QStringLiteral("Videos"));
        ASSERT_TRUE(QDir().mkpath(folder));
        inHome = folder + QLatin1Char('/') + QLatin1String(file.nameInHome);
        ASSERT_TRUE(QFile::copy(QString::fromStdString(clip), inHome));
        if (file.sidecar) {
            const QString srt = QFileInfo(inHome).path() + QLatin1Char('/') +
                                QFileInfo(inHome).completeBaseName() + QStringLiteral(".srt");
            ASSERT_TRUE(QFile::copy(QString::fromStdString(corpusClip("film.srt", clipSeconds)), srt));
        }
    }

    // The index in the simulator's lines of the first line from `from` on that starts with
    // `prefix`, waiting for it while the event loop runs; none when it does not come in time
    // or the Apple TV reports a play error first.
    std::optional<std::size_t> waitForLineFrom(std::size_t from, const std::string& prefix,
                                               std::chrono::milliseconds timeout)
    {
        std::optional<std::size_t> found;
        waitUntil(
            [&] {
                sim.pollLines();
                for (std::size_t i = from; i < sim.lines().size(); ++i) {
                    if (sim.lines()[i].starts_with(prefix)) {
                        found = i;
                        return true;
                    }
                }
                return !errorsOfTheSimulator().empty();
            },
            timeout);
        return found;
    }

    std::vector<std::string> errorsOfTheSimulator()
    {
        sim.pollLines();
        std::vector<std::string> errors;
        for (const std::string& line : sim.lines()) {
            if (line.starts_with("PLAY-ERROR ")) {
                errors.push_back(line);
            }
        }
        return errors;
    }

    std::string clip;
    QString inHome;
    AtvSimProcess sim;
    HeadlessOrvanta orvanta;
};

TEST_P(EveryFilePlays, ToItsEndWithASeekToTheMiddleAndAsItIsOnlyWhereAnAppleTvReadsIt)
{
    const CorpusFile& file = GetParam();
    const bool converted = *file.refusedAsIs != '\0' || file.sidecar;

    // Fast enough to keep the test short, slow enough that the pause comes before the middle.
    ASSERT_TRUE(sim.start({"--strict-formats", "--speed", "2"})) << sim.error();
    orvanta.launch();
    ASSERT_TRUE(orvanta.connectByAddress(sim.port()));
    ASSERT_TRUE(orvanta.controller.addToPlayList(QFileInfo(inHome).fileName(), QStringLiteral("Tests"),
                                                 QStringLiteral("Orvanta"), inHome,
                                                 QString::number(clipSeconds)));
    orvanta.controller.getSongsList();
    orvanta.controller.tableViewShouldSelectRow(0);

    const auto playing = waitForLineFrom(0, "PLAYING ", conversionLimit);
    ASSERT_TRUE(playing.has_value()) << testing::PrintToString(errorsOfTheSimulator())
                                     << testing::PrintToString(orvanta.prompter.alerts);
    const std::vector<std::string> played = fields(sim.lines()[*playing]);
    ASSERT_EQ(played.size(), 3u);
    const std::string& url = played[1];
    EXPECT_EQ(url.ends_with("/master.m3u8"), converted) << url;
    EXPECT_NEAR(std::stod(played[2]), clipSeconds, 0.5);

    ASSERT_TRUE(waitUntil(
        [this] {
            const bool playingLook =
                !orvanta.controls.txtSongName.isHidden() && orvanta.controls.progressIndicator.isHidden();
            return playingLook || !errorsOfTheSimulator().empty();
        },
        conversionLimit));
    orvanta.controller.pause();
    orvanta.controls.playSlider.setDoubleValue(middle);
    orvanta.controller.seekPlayer();
    const auto seeked = waitForLineFrom(*playing, "SEEKED " + url + " ", 20s);
    ASSERT_TRUE(seeked.has_value()) << testing::PrintToString(errorsOfTheSimulator());
    EXPECT_NEAR(std::stod(fields(sim.lines()[*seeked])[2]), middle, 0.01);
    if (converted) {
        const auto segment = waitForLineFrom(*seeked, "SEGMENT ", conversionLimit);
        ASSERT_TRUE(segment.has_value()) << testing::PrintToString(errorsOfTheSimulator());
        const std::vector<std::string> span = fields(sim.lines()[*segment]);
        ASSERT_EQ(span.size(), 5u);
        EXPECT_LE(std::stod(span[3]), middle) << sim.lines()[*segment];
        EXPECT_GT(std::stod(span[4]), middle) << sim.lines()[*segment];
    }
    orvanta.controller.pause();

    EXPECT_TRUE(waitForLineFrom(*seeked, "READ-THROUGH " + url + " ", conversionLimit).has_value())
        << testing::PrintToString(errorsOfTheSimulator());
    EXPECT_TRUE(waitUntil([this] { return orvanta.controller.isPlayFinished(); }, conversionLimit))
        << "the Apple TV played it to its end";
    EXPECT_EQ(errorsOfTheSimulator(), std::vector<std::string>{});
    EXPECT_TRUE(orvanta.prompter.alerts.isEmpty()) << orvanta.prompter.alerts.join('|').toStdString();

    // The same file, served as it is, to an Apple TV as strict.
    AtvSimProcess strict;
    ASSERT_TRUE(strict.start({"--strict-formats"})) << strict.error();
    MediaFileServer server("/" + std::string(file.nameInHome), clip);
    SimClient client(strict.port());
    const std::string body = "Content-Location: " + server.url("/" + std::string(file.nameInHome)) + "\n";
    ASSERT_EQ(
        client.exchange(makeRequest("POST", "/play", {{"Content-Type", "text/parameters"}}, body)).status,
        200);
    if (*file.refusedAsIs == '\0') {
        EXPECT_TRUE(strict.waitForLine("PLAYING ", 20s).has_value()) << "it plays as it is";
    } else {
        const auto refused = strict.waitForLine("PLAY-ERROR ", 20s);
        ASSERT_TRUE(refused.has_value()) << "it is refused as it is";
        EXPECT_NE(refused->find(" refused: "), std::string::npos) << *refused;
        EXPECT_NE(refused->find(file.refusedAsIs), std::string::npos) << *refused;
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, EveryFilePlays, testing::ValuesIn(corpus),
                         [](const testing::TestParamInfo<CorpusFile>& param) {
                             std::string name;
                             for (const char c : std::string(param.param.nameInHome)) {
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

} // namespace
