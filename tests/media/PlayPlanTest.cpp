#include "HlsFetch.h"
#include "MediaCorpus.h"

#include "media/Languages.h"
#include "media/PlayPlan.h"
#include "media/SidecarSubtitles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

std::optional<PlayPlan> planOf(const std::string& path)
{
    std::string error;
    std::optional<PlayPlan> plan = planPlayback(path, error);
    EXPECT_TRUE(plan) << path << ": " << error;
    return plan;
}

struct PlannedFile
{
    const char* clip;
    PlanKind kind;
    const char* video; // "copy", "convert" or "" for none
    std::vector<AudioOutput> audio;
    const char* summary;
};

void PrintTo(const PlannedFile& file, std::ostream* out)
{
    *out << file.clip;
}

class PlannedFileTest : public ::testing::TestWithParam<PlannedFile>
{};

TEST_P(PlannedFileTest, GetsTheRightPlanAndSaysSo)
{
    const PlannedFile& expected = GetParam();
    const std::optional<PlayPlan> plan = planOf(corpusClip(expected.clip));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->kind, expected.kind);
    EXPECT_EQ(plan->video ? plan->video->convert ? "convert" : "copy" : "", std::string(expected.video));
    std::vector<AudioOutput> audio;
    for (const AudioPlan& track : plan->audio) {
        audio.push_back(track.output);
    }
    EXPECT_EQ(audio, expected.audio);
    EXPECT_EQ(plan->summary(), expected.summary);
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, PlannedFileTest,
    ::testing::Values(PlannedFile{"h264-ac3.mkv",
                                  PlanKind::Remux,
                                  "copy",
                                  {AudioOutput::Copy},
                                  "Repackaged for the Apple TV: Matroska → HLS"},
                      PlannedFile{"h264-dts-subrip.mkv",
                                  PlanKind::AudioConversion,
                                  "copy",
                                  {AudioOutput::Ac3},
                                  "Converted for the Apple TV: audio DTS → AC-3, subtitles SubRip → WebVTT"},
                      PlannedFile{"hevc-eac3.mkv",
                                  PlanKind::Remux,
                                  "copy",
                                  {AudioOutput::Copy},
                                  "Repackaged for the Apple TV: Matroska → HLS"},
                      PlannedFile{"hevc-hev1.mp4",
                                  PlanKind::Remux,
                                  "copy",
                                  {AudioOutput::Copy},
                                  "Repackaged for the Apple TV: video tag hev1 → hvc1"},
                      PlannedFile{"mpeg4-mp3.avi",
                                  PlanKind::FullConversion,
                                  "convert",
                                  {AudioOutput::Copy},
                                  "Converted for the Apple TV: video MPEG-4 Part 2 → H.264"},
                      PlannedFile{"mpeg2-mp2.mpeg",
                                  PlanKind::FullConversion,
                                  "convert",
                                  {AudioOutput::Aac},
                                  "Converted for the Apple TV: video MPEG-2 → H.264, audio MP2 → AAC"},
                      PlannedFile{"vp9-opus.webm",
                                  PlanKind::FullConversion,
                                  "convert",
                                  {AudioOutput::Aac},
                                  "Converted for the Apple TV: video VP9 → H.264, audio Opus → AAC"},
                      PlannedFile{"moov-at-end.mp4", PlanKind::Direct, "copy", {AudioOutput::Copy}, ""},
                      PlannedFile{"h264-aac.ts",
                                  PlanKind::Remux,
                                  "copy",
                                  {AudioOutput::Copy},
                                  "Repackaged for the Apple TV: MPEG transport stream → HLS"},
                      PlannedFile{"h264-two-audio.mkv",
                                  PlanKind::Remux,
                                  "copy",
                                  {AudioOutput::Copy, AudioOutput::Copy},
                                  "Repackaged for the Apple TV: Matroska → HLS"},
                      PlannedFile{"song.mp3", PlanKind::Direct, "", {AudioOutput::Copy}, ""},
                      PlannedFile{"song-alac.m4a", PlanKind::Direct, "", {AudioOutput::Copy}, ""},
                      PlannedFile{"song.flac",
                                  PlanKind::AudioConversion,
                                  "",
                                  {AudioOutput::Aac},
                                  "Converted for the Apple TV: audio FLAC → AAC"},
                      PlannedFile{"song.ogg",
                                  PlanKind::AudioConversion,
                                  "",
                                  {AudioOutput::Aac},
                                  "Converted for the Apple TV: audio Vorbis → AAC"},
                      PlannedFile{"song.wav",
                                  PlanKind::AudioConversion,
                                  "",
                                  {AudioOutput::Aac},
                                  "Converted for the Apple TV: audio PCM → AAC"}),
    [](const ::testing::TestParamInfo<PlannedFile>& file) {
        std::string name = file.param.clip;
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
            '_');
        return name;
    });

TEST(PlayPlanTest, WhatIsConvertedKeepsWhatMatters)
{
    const std::optional<PlayPlan> dts = planOf(corpusClip("h264-dts-subrip.mkv"));
    ASSERT_TRUE(dts);
    ASSERT_EQ(dts->audio.size(), 1u);
    EXPECT_EQ(dts->audio[0].channels, 6) << "a 5.1 track stays 5.1, as AC-3";
    EXPECT_EQ(dts->audio[0].sampleRate, 48000);
    ASSERT_EQ(dts->subtitles.size(), 1u);
    EXPECT_EQ(dts->subtitles[0].language, "en");
    EXPECT_EQ(dts->subtitles[0].name, "English");

    const std::optional<PlayPlan> flac = planOf(corpusClip("song.flac"));
    ASSERT_TRUE(flac);
    EXPECT_EQ(flac->audio[0].channels, 2);
    EXPECT_EQ(flac->audio[0].sampleRate, 44100);

    const std::optional<PlayPlan> mpeg2 = planOf(corpusClip("mpeg2-mp2.mpeg"));
    ASSERT_TRUE(mpeg2);
    EXPECT_TRUE(mpeg2->video->deinterlace);
    EXPECT_EQ(mpeg2->video->width, 426) << "16:9 pictures stored 320 wide are served with square pixels";
    EXPECT_EQ(mpeg2->video->height, 240);

    const std::optional<PlayPlan> twoAudio = planOf(corpusClip("h264-two-audio.mkv"));
    ASSERT_TRUE(twoAudio);
    ASSERT_EQ(twoAudio->audio.size(), 2u);
    EXPECT_EQ(twoAudio->audio[0].name, "English");
    EXPECT_TRUE(twoAudio->audio[0].isDefault);
    EXPECT_EQ(twoAudio->audio[1].language, "fr");
    EXPECT_EQ(twoAudio->audio[1].channels, 6);
    EXPECT_EQ(twoAudio->segments, SegmentFormat::MpegTs);

    const std::optional<PlayPlan> hevc = planOf(corpusClip("hevc-eac3.mkv"));
    ASSERT_TRUE(hevc);
    EXPECT_EQ(hevc->segments, SegmentFormat::Fmp4);
}

// Names are compared without regard to case; what a file holds counts, not its name alone.
TEST(PlayPlanTest, FileNamesInAnyCaseAndMisnamedFiles)
{
    TemporaryFolder folder;
    const auto link = [&](const char* clip, const char* name) {
        const std::filesystem::path path = folder.path() / name;
        std::filesystem::create_symlink(corpusClip(clip), path);
        return path.string();
    };
    const struct
    {
        std::string path;
        PlanKind kind;
        const char* summary;
    } cases[] = {
        {link("song.mp3", "LOUD.MP3"), PlanKind::Direct, ""},
        {link("moov-at-end.mp4", "Clip.M4V"), PlanKind::Direct, ""},
        {link("moov-at-end.mp4", "clip.Mov"), PlanKind::Direct, ""},
        {link("h264-ac3.mkv", "FILM.MKV"), PlanKind::Remux, "Repackaged for the Apple TV: Matroska → HLS"},
        {link("moov-at-end.mp4", "misnamed.mkv"), PlanKind::Remux, "Repackaged for the Apple TV: MP4 → HLS"},
        {link("song.flac", "SONG.FLAC"), PlanKind::AudioConversion,
         "Converted for the Apple TV: audio FLAC → AAC"},
    };
    for (const auto& expected : cases) {
        const std::optional<PlayPlan> plan = planOf(expected.path);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->kind, expected.kind) << expected.path;
        EXPECT_EQ(plan->summary(), expected.summary) << expected.path;
    }
}

TEST(PlayPlanTest, WhatIsNoMediaIsRefusedWithAReason)
{
    TemporaryFolder folder;
    const std::filesystem::path text = folder.path() / "notes.mp4";
    std::ofstream(text) << "not a film";
    std::string error;
    EXPECT_FALSE(planPlayback(text.string(), error));
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_FALSE(planPlayback((folder.path() / "gone.mkv").string(), error));
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_FALSE(planPlayback(corpusClip("film.srt"), error)) << "a subtitle file is not media";
    EXPECT_FALSE(error.empty());
}

// The decision itself, on streams no clip of ours has.
StreamInfo videoStream(const char* codec, int profile = -99, const char* pixelFormat = "yuv420p")
{
    StreamInfo stream;
    stream.kind = StreamKind::Video;
    stream.codec = codec;
    stream.profile = profile;
    stream.pixelFormat = pixelFormat;
    stream.width = 1920;
    stream.height = 1080;
    return stream;
}

StreamInfo audioStream(const char* codec, int channels = 2, int sampleRate = 48000)
{
    StreamInfo stream;
    stream.kind = StreamKind::Audio;
    stream.codec = codec;
    stream.channels = channels;
    stream.sampleRate = sampleRate;
    return stream;
}

MediaProbe probeOf(const char* path, const char* format, std::vector<StreamInfo> streams)
{
    MediaProbe probe;
    probe.path = path;
    probe.format = format;
    probe.durationSeconds = 60;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        streams[i].index = static_cast<int>(i);
    }
    probe.streams = std::move(streams);
    return probe;
}

const char* const mp4 = "mov,mp4,m4a,3gp,3g2,mj2";
const char* const mkv = "matroska,webm";

TEST(DecidePlanTest, VideoTheAppleTvCannotDecodeIsConvertedAndSaysWhy)
{
    StreamInfo high10 = videoStream("h264", 110, "yuv420p10le");
    high10.profileName = "High 10";
    StreamInfo interlaced = videoStream("h264", 100);
    interlaced.interlaced = true;
    StreamInfo hevc422 = videoStream("hevc", 4, "yuv422p10le");
    hevc422.profileName = "Rext";
    StreamInfo hevcInBand = videoStream("hevc", 1);
    hevcInBand.tag = "hev1";
    hevcInBand.parameterSetsInHeader = false;
    StreamInfo huge = videoStream("h264", 100);
    huge.width = 7680;
    huge.height = 4320;
    const struct
    {
        StreamInfo video;
        const char* change;
        bool deinterlace;
    } cases[] = {
        {high10, "video H.264 High 10 → H.264", false},
        {interlaced, "video H.264 interlaced → H.264", true},
        {hevc422, "video HEVC Rext → H.264", false},
        {hevcInBand, "video HEVC parameter sets only in the stream → H.264", false},
        {huge, "video H.264 7680×4320 → H.264", false},
        {videoStream("vc1"), "video VC-1 → H.264", false},
        {videoStream("av1"), "video AV1 → H.264", false},
    };
    for (const auto& [video, change, deinterlace] : cases) {
        std::string error;
        const auto plan = decidePlan(probeOf("/m/film.mp4", mp4, {video, audioStream("aac")}), {}, error);
        ASSERT_TRUE(plan) << error;
        EXPECT_EQ(plan->kind, PlanKind::FullConversion) << change;
        EXPECT_EQ(plan->summary(), std::string("Converted for the Apple TV: ") + change);
        EXPECT_EQ(plan->video->deinterlace, deinterlace) << change;
        EXPECT_LE(plan->video->width, 1920) << change;
        EXPECT_LE(plan->video->height, 1080) << change;
    }
}

TEST(DecidePlanTest, ConvertedVideoHasSquarePixelsWithin1080p)
{
    const struct
    {
        int width, height, aspectNum, aspectDen;
        int servedWidth, servedHeight;
    } cases[] = {
        {720, 576, 64, 45, 1024, 576},  // PAL 16:9
        {720, 480, 8, 9, 640, 480},     // NTSC 4:3
        {1440, 1080, 4, 3, 1920, 1080}, // HDV
        {3840, 2160, 1, 1, 1920, 1080}, // 4K
        {1920, 1080, 0, 1, 1920, 1080}, // unknown aspect: square
        {853, 480, 1, 1, 854, 480},     // odd sides become even
    };
    for (const auto& c : cases) {
        StreamInfo video = videoStream("mpeg2video");
        video.width = c.width;
        video.height = c.height;
        video.sampleAspectNum = c.aspectNum;
        video.sampleAspectDen = c.aspectDen;
        std::string error;
        const auto plan = decidePlan(probeOf("/m/film.mkv", mkv, {video}), {}, error);
        ASSERT_TRUE(plan) << error;
        EXPECT_EQ(plan->video->width, c.servedWidth) << c.width << "x" << c.height;
        EXPECT_EQ(plan->video->height, c.servedHeight) << c.width << "x" << c.height;
    }
}

TEST(DecidePlanTest, AudioIsCopiedWhereItPlaysAndConvertedWhereNot)
{
    StreamInfo aacMain = audioStream("aac");
    aacMain.profile = 0;
    aacMain.profileName = "Main";
    const struct
    {
        StreamInfo audio;
        AudioOutput output;
        int channels;
        int sampleRate;
        const char* change; // "" where nothing changes
    } cases[] = {
        {audioStream("aac", 6), AudioOutput::Copy, 6, 48000, ""},
        {audioStream("eac3", 8), AudioOutput::Copy, 8, 48000, ""},
        {audioStream("ac3", 6), AudioOutput::Copy, 6, 48000, ""},
        {audioStream("truehd", 8), AudioOutput::Ac3, 6, 48000, "audio TrueHD → AC-3"},
        {audioStream("dts", 6, 44100), AudioOutput::Ac3, 6, 44100, "audio DTS → AC-3"},
        {audioStream("opus", 1), AudioOutput::Aac, 1, 48000, "audio Opus → AAC"},
        {audioStream("vorbis", 2, 22050), AudioOutput::Aac, 2, 48000, "audio Vorbis → AAC"},
        {audioStream("aac", 2, 96000), AudioOutput::Aac, 2, 48000, "audio AAC 96 kHz → AAC"},
        {aacMain, AudioOutput::Aac, 2, 48000, "audio AAC Main → AAC"},
        {audioStream("pcm_s24le", 2, 96000), AudioOutput::Aac, 2, 48000, "audio PCM → AAC"},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto plan =
            decidePlan(probeOf("/m/film.mp4", mp4, {videoStream("h264", 100), c.audio}), {}, error);
        ASSERT_TRUE(plan) << error;
        const AudioPlan& audio = plan->audio.at(0);
        EXPECT_EQ(audio.output, c.output) << c.audio.codec;
        EXPECT_EQ(audio.channels, c.channels) << c.audio.codec;
        EXPECT_EQ(audio.sampleRate, c.sampleRate) << c.audio.codec;
        if (*c.change) {
            EXPECT_EQ(plan->kind, PlanKind::AudioConversion);
            EXPECT_EQ(plan->summary(), std::string("Converted for the Apple TV: ") + c.change);
        } else {
            EXPECT_EQ(plan->kind, PlanKind::Direct) << c.audio.codec;
        }
    }
}

TEST(DecidePlanTest, TagsAndSegmentFormats)
{
    StreamInfo avc3 = videoStream("h264", 100);
    avc3.tag = "avc3";
    std::string error;
    auto plan = decidePlan(probeOf("/m/a.mp4", mp4, {avc3, audioStream("aac")}), {}, error);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->kind, PlanKind::Remux);
    EXPECT_EQ(plan->summary(), "Repackaged for the Apple TV: video tag avc3 → avc1");
    EXPECT_EQ(plan->segments, SegmentFormat::MpegTs);

    StreamInfo hvc1 = videoStream("hevc", 2, "yuv420p10le");
    hvc1.tag = "hvc1";
    plan = decidePlan(probeOf("/m/b.mp4", mp4, {hvc1, audioStream("eac3", 6)}), {}, error);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->kind, PlanKind::Direct) << "HEVC Main 10 tagged hvc1 with E-AC-3 in MP4 plays as it is";

    // MP3 travels in MPEG-TS segments only: beside HEVC (fMP4) it becomes AAC.
    plan = decidePlan(probeOf("/m/c.mkv", mkv, {videoStream("hevc", 1), audioStream("mp3")}), {}, error);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->segments, SegmentFormat::Fmp4);
    EXPECT_EQ(plan->audio[0].output, AudioOutput::Aac);
    EXPECT_EQ(plan->summary(), "Converted for the Apple TV: audio MP3 → AAC");

    // ALAC travels in fMP4 segments only.
    plan = decidePlan(probeOf("/m/d.mkv", mkv, {videoStream("h264", 100), audioStream("alac")}), {}, error);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->segments, SegmentFormat::Fmp4);
    EXPECT_EQ(plan->audio[0].output, AudioOutput::Copy);
}

TEST(DecidePlanTest, StreamsLeftOutAreSaidAndTracksAreNamed)
{
    StreamInfo cover = videoStream("mjpeg");
    cover.attachedPicture = true;
    StreamInfo pgs;
    pgs.kind = StreamKind::Subtitle;
    pgs.codec = "hdmv_pgs_subtitle";
    pgs.bitmapSubtitle = true;
    StreamInfo data;
    data.codec = "bin_data";
    StreamInfo english = audioStream("ac3", 6);
    english.language = "eng";
    StreamInfo commentary = audioStream("aac");
    commentary.language = "eng";
    commentary.title = "Commentary \"director\"";
    StreamInfo german = audioStream("aac");
    german.language = "ger";
    german.isDefault = true;
    StreamInfo unknown = audioStream("aac");
    StreamInfo forced;
    forced.kind = StreamKind::Subtitle;
    forced.codec = "ass";
    forced.language = "fre";
    forced.isForced = true;
    std::string error;
    const auto plan = decidePlan(
        probeOf("/m/film.mkv", mkv,
                {videoStream("h264", 100), cover, english, commentary, german, unknown, pgs, data, forced}),
        {}, error);
    ASSERT_TRUE(plan) << error;
    ASSERT_EQ(plan->audio.size(), 4u);
    EXPECT_EQ(plan->audio[0].name, "German") << "the default track comes first";
    EXPECT_TRUE(plan->audio[0].isDefault);
    EXPECT_EQ(plan->audio[1].name, "English");
    EXPECT_EQ(plan->audio[2].name, "English – Commentary director");
    EXPECT_EQ(plan->audio[3].name, "Audio 4");
    ASSERT_EQ(plan->subtitles.size(), 1u);
    EXPECT_EQ(plan->subtitles[0].name, "French (forced)");
    EXPECT_TRUE(plan->subtitles[0].forced);
    ASSERT_EQ(plan->leftOut.size(), 3u);
    EXPECT_NE(plan->leftOut[0].find("cover art"), std::string::npos);
    EXPECT_NE(plan->leftOut[1].find("bitmap subtitles"), std::string::npos);
    EXPECT_NE(plan->logLine().find("left out #6 (PGS): bitmap subtitles"), std::string::npos)
        << plan->logLine();
}

TEST(DecidePlanTest, NothingToPlayOrNoLengthIsAnError)
{
    StreamInfo subtitles;
    subtitles.kind = StreamKind::Subtitle;
    subtitles.codec = "subrip";
    std::string error;
    EXPECT_FALSE(decidePlan(probeOf("/m/a.mkv", mkv, {subtitles}), {}, error));
    EXPECT_EQ(error, "The file holds no video or audio that Orvanta can play.");

    MediaProbe endless = probeOf("/m/b.mkv", mkv, {videoStream("vp9")});
    endless.durationSeconds = 0;
    error.clear();
    EXPECT_FALSE(decidePlan(endless, {}, error));
    EXPECT_FALSE(error.empty());

    StreamInfo enormous = videoStream("vp9");
    enormous.width = 16384;
    enormous.height = 16384;
    error.clear();
    EXPECT_FALSE(decidePlan(probeOf("/m/e.webm", mkv, {enormous}), {}, error));
    EXPECT_EQ(error, "The video of this file (16384×16384) is too large to convert for the Apple TV.");
    StreamInfo sizeless = videoStream("mpeg4");
    sizeless.width = 0;
    EXPECT_FALSE(decidePlan(probeOf("/m/f.avi", "avi", {sizeless}), {}, error));

    MediaProbe direct = probeOf("/m/c.mp4", mp4, {videoStream("h264", 100)});
    direct.durationSeconds = 0;
    EXPECT_TRUE(decidePlan(direct, {}, error)) << "a file served as it is needs no length";
}

TEST(SidecarSubtitlesTest, FilesBesideTheMediaWithItsBaseName)
{
    TemporaryFolder folder;
    for (const char* name :
         {"film.mkv", "film.srt", "film.en.srt", "film.pt-br.forced.srt", "film.Commentary.VTT",
          "film.the.srt", "film2.srt", "film.en.txt", "other.srt", "film.mkv.srt"}) {
        std::ofstream(folder.path() / name) << "x";
    }
    std::filesystem::create_directory(folder.path() / "film.fr.srt");
    const std::vector<SidecarSubtitle> found = findSidecarSubtitles((folder.path() / "film.mkv").string());
    const struct
    {
        const char* name;
        const char* format;
        const char* language;
        const char* label;
        bool forced;
    } expected[] = {
        {"film.Commentary.VTT", "vtt", "", "Commentary", false},
        {"film.en.srt", "srt", "en", "", false},
        {"film.mkv.srt", "srt", "", "mkv", false},
        {"film.pt-br.forced.srt", "srt", "pt-BR", "", true},
        {"film.srt", "srt", "", "", false},
        {"film.the.srt", "srt", "", "the", false},
    };
    ASSERT_EQ(found.size(), std::size(expected));
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(std::filesystem::path(found[i].path).filename(), expected[i].name);
        EXPECT_EQ(found[i].format, expected[i].format) << expected[i].name;
        EXPECT_EQ(found[i].language, expected[i].language) << expected[i].name;
        EXPECT_EQ(found[i].label, expected[i].label) << expected[i].name;
        EXPECT_EQ(found[i].forced, expected[i].forced) << expected[i].name;
    }
}

TEST(SidecarSubtitlesTest, ASidecarMakesAnMp4AnHlsItemWithItsSubtitles)
{
    TemporaryFolder folder;
    std::filesystem::create_symlink(corpusClip("moov-at-end.mp4"), folder.path() / "clip.mp4");
    std::filesystem::copy_file(corpusClip("film.srt"), folder.path() / "clip.de.srt");
    const std::optional<PlayPlan> plan = planOf((folder.path() / "clip.mp4").string());
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->kind, PlanKind::Remux);
    EXPECT_EQ(plan->summary(), "Repackaged for the Apple TV: subtitles SubRip → WebVTT");
    ASSERT_EQ(plan->subtitles.size(), 1u);
    EXPECT_EQ(plan->subtitles[0].language, "de");
    EXPECT_EQ(plan->subtitles[0].name, "German");
}

TEST(LanguagesTest, CodesBecomeHlsTagsAndNames)
{
    const struct
    {
        const char* code;
        const char* tag;
        const char* name;
    } cases[] = {
        {"eng", "en", "English"},
        {"fre", "fr", "French"},
        {"fra", "fr", "French"},
        {"ger", "de", "German"},
        {"en", "en", "English"},
        {"EN", "en", "English"},
        {"pt-br", "pt-BR", "Portuguese (BR)"},
        {"pt_BR", "pt-BR", "Portuguese (BR)"},
        {"gsw", "gsw", ""},
        {"und", "", ""},
        {"", "", ""},
        {"e1", "", ""},
        {"english", "", ""},
        {"en-", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(languageTag(c.code), c.tag) << c.code;
        EXPECT_EQ(languageName(languageTag(c.code)), c.name) << c.code;
    }
}

} // namespace
