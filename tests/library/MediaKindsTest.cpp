// The kinds of file the playlist takes: every accepted kind, by a name in any case, read with
// its tags and duration from real files made by ffmpeg; files with nothing to play refused;
// and whatever the way in, one alert names the files left out and why.
#include "ControllerUnderTest.h"
#include "OrvantaProcess.h"
#include "library/DropImageView.h"
#include "library/MediaFile.h"
#include "support/MediaFiles.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QProcess>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

namespace {

using testing::HasSubstr;

const QString nothingToPlay = QStringLiteral("nothing in it can be played (it holds no audio or video)");
const QString notAKind = QStringLiteral("it is not a kind of file Orvanta plays");

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A Matroska file that holds one subtitle and nothing else.
void makeSubtitlesOnly(const QString& path)
{
    const QString subtitles = path + QStringLiteral(".srt");
    writeFile(subtitles, "1\n00:00:00,000 --> 00:00:01,000\nHello\n");
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                  QStringLiteral("-y"), QStringLiteral("-i"), subtitles, QStringLiteral("-c:s"),
                  QStringLiteral("srt"), QStringLiteral("-f"), QStringLiteral("matroska"), path});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAll().toStdString();
    QFile::remove(subtitles);
}

const QList<QPair<QString, QString>> tags{{QStringLiteral("title"), QStringLiteral("The Title")},
                                          {QStringLiteral("artist"), QStringLiteral("The Artist")},
                                          {QStringLiteral("album"), QStringLiteral("The Album")}};

TEST(MediaKinds, EveryAcceptedKindIsReadWithItsTagsAndDurationWhateverTheCaseOfItsName)
{
    TempHome home;
    struct Kind
    {
        QString name;
        QString muxer;
        // MPEG-TS has no title, artist or album tags.
        bool tagged;
        QStringList options;
    };
    const Kind kinds[] = {
        {QStringLiteral("MVI_0042.MP4"), QStringLiteral("mp4"), true, {}},
        {QStringLiteral("trailer.m4v"), QStringLiteral("mp4"), true, {}},
        {QStringLiteral("Voice Memo.M4A"), QStringLiteral("ipod"), true, {}},
        {QStringLiteral("cat.webm"), QStringLiteral("webm"), true, {}},
        {QStringLiteral("show.TS"), QStringLiteral("mpegts"), false, {}},
        {QStringLiteral("disc.m2ts"),
         QStringLiteral("mpegts"),
         false,
         {QStringLiteral("-mpegts_m2ts_mode"), QStringLiteral("1")}},
        {QStringLiteral("track.FLAC"), QStringLiteral("flac"), true, {}},
        // Ogg keeps its tags with the stream, not the container.
        {QStringLiteral("radio.ogg"), QStringLiteral("ogg"), true, {}},
        {QStringLiteral("take.Wav"), QStringLiteral("wav"), true, {}},
    };
    QList<MediaFileSpec> specs;
    for (const Kind& kind : kinds) {
        specs.append({home.filePath(QStringLiteral("Music/") + kind.name), kind.muxer, 1.5,
                      kind.tagged ? tags : QList<QPair<QString, QString>>{}, kind.options});
    }
    QString error;
    ASSERT_TRUE(makeMediaFiles(specs, &error)) << error.toStdString();

    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name.toStdString());
        const MediaFile file = MediaFile::read(home.filePath(QStringLiteral("Music/") + kind.name));
        ASSERT_TRUE(file.isAccepted()) << file.refusal.toStdString();
        EXPECT_EQ(file.item.songName, kind.tagged ? QStringLiteral("The Title") : kind.name);
        EXPECT_EQ(file.item.songArtist,
                  kind.tagged ? QStringLiteral("The Artist") : QStringLiteral("Unknown"));
        EXPECT_EQ(file.item.songAlbum, kind.tagged ? QStringLiteral("The Album") : QStringLiteral("Unknown"));
        EXPECT_EQ(file.item.songTime, QStringLiteral("1"));
    }
}

TEST(MediaKinds, AFileWithNothingInItToPlayIsRefusedWhateverItsName)
{
    TempHome home;
    const QString music = home.filePath(QStringLiteral("Music"));
    writeFile(music + QStringLiteral("/empty.mp4"), QByteArray());
    writeFile(music + QStringLiteral("/notes.ogg"), "Buy milk.\n");
    writeFile(music + QStringLiteral("/notes.mp3.txt"), QByteArray(4096, 'n'));
    makeSubtitlesOnly(music + QStringLiteral("/subtitles.mkv"));
    for (const QString& name : {QStringLiteral("empty.mp4"), QStringLiteral("notes.ogg"),
                                QStringLiteral("notes.mp3.txt"), QStringLiteral("subtitles.mkv")}) {
        SCOPED_TRACE(name.toStdString());
        const MediaFile file = MediaFile::read(music + QLatin1Char('/') + name);
        EXPECT_EQ(file.refusal, nothingToPlay);
    }
}

class EveryWayIn : public testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(
            makeMediaFiles({{music(QStringLiteral("song.mp3")), QStringLiteral("mp3"), 1.0, tags, {}},
                            {music(QStringLiteral("MVI_0042.MP4")), QStringLiteral("mp4"), 1.0, {}, {}}},
                           &error))
            << error.toStdString();
        writeFile(music(QStringLiteral("readme.txt")), "words");
        writeFile(music(QStringLiteral("broken.mkv")), "not a film");
        orvanta.launch();
    }

    QString music(const QString& name) const { return home.filePath(QStringLiteral("Music/") + name); }

    TempHome home;
    ControllerUnderTest orvanta;
};

TEST_F(EveryWayIn, ADropTheOpenDialogAndTheCommandLineEachEndInOneAlert)
{
    const QString expected =
        QStringLiteral("2 files were not added to the playlist:\n%1: %2\n%3: %4\n\nOrvanta "
                       "plays audio and video files whose names contain .mp3, .mp4, .mkv, "
                       ".avi, .mpeg, .mov, .m4v, .m4a, .webm, .ts, .m2ts, .flac, .ogg, .wav.")
            .arg(music(QStringLiteral("readme.txt")), notAKind, music(QStringLiteral("broken.mkv")),
                 nothingToPlay);

    // A drop.
    QMimeData dropped;
    dropped.setUrls({QUrl::fromLocalFile(music(QStringLiteral("song.mp3"))),
                     QUrl::fromLocalFile(music(QStringLiteral("readme.txt"))),
                     QUrl::fromLocalFile(music(QStringLiteral("broken.mkv"))),
                     QUrl::fromLocalFile(music(QStringLiteral("MVI_0042.MP4")))});
    DropImageView dropView([this](const QStringList& names) { orvanta.controller.importMediaFiles(names); });
    dropView.performDragOperation(dropped);
    ASSERT_TRUE(orvanta.waitForImport());
    EXPECT_EQ(orvanta.songNames(),
              (QStringList{QStringLiteral("The Title"), QStringLiteral("MVI_0042.MP4")}));
    EXPECT_EQ(orvanta.prompter.alerts, QStringList{expected});

    // The open dialog.
    orvanta.prompter.alerts.clear();
    orvanta.prompter.openDialogAnswers.push_back(fileUrlText(music(QStringLiteral("broken.mkv"))));
    orvanta.controller.onOpenMediaFile();
    ASSERT_TRUE(orvanta.waitForImport());
    EXPECT_EQ(orvanta.prompter.alerts,
              QStringList{QStringLiteral("This file was not added to the playlist:\n%1: %2")
                              .arg(music(QStringLiteral("broken.mkv")), nothingToPlay)});

    // The command line, and a later `orvanta FILE…`, open their names one after the other.
    orvanta.prompter.alerts.clear();
    for (const QString& name : {music(QStringLiteral("song.mp3")), music(QStringLiteral("readme.txt")),
                                music(QStringLiteral("broken.mkv"))}) {
        EXPECT_TRUE(orvanta.controller.applicationOpenFile(name));
    }
    ASSERT_TRUE(orvanta.waitForImport());
    EXPECT_EQ(orvanta.prompter.alerts, QStringList{expected});
    EXPECT_EQ(orvanta.controller.arrPlayList().size(), 3);
}

TEST_F(EveryWayIn, ALongListIsShortened)
{
    QStringList given;
    for (int i = 0; i < 25; ++i) {
        given << music(QStringLiteral("missing %1.flac").arg(i, 2, 10, QLatin1Char('0')));
    }
    orvanta.controller.importMediaFiles(given);
    ASSERT_TRUE(orvanta.waitForImport());
    ASSERT_EQ(orvanta.prompter.alerts.size(), 1);
    const QStringList lines = orvanta.prompter.alerts[0].split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 12) << orvanta.prompter.alerts[0].toStdString();
    EXPECT_EQ(lines.first(), QStringLiteral("25 files were not added to the playlist:"));
    EXPECT_EQ(lines[10], QStringLiteral("%1: No such file or directory").arg(given[9]));
    EXPECT_EQ(lines.last(), QStringLiteral("and 15 more."));
}

TEST(MediaKindsThroughTheProgram, FilesOfTheCommandLineAndOfALaterRunAreToldNotDroppedInSilence)
{
    TempHome home;
    const QString song = home.filePath(QStringLiteral("Music/song.mp3"));
    ASSERT_TRUE(makeMediaFiles({{song, QStringLiteral("mp3"), 1.0, {}, {}}}));
    const QString readme = home.filePath(QStringLiteral("Music/readme.txt"));
    writeFile(readme, "words");
    const QString broken = home.filePath(QStringLiteral("Music/broken.MKV"));
    writeFile(broken, "not a film");

    // The program shows its alerts as dialogs; it logs their text as well.
    QProcess orvanta;
    QByteArray output;
    startOrvanta(orvanta, {song, readme});
    ASSERT_TRUE(waitForOutput(orvanta, output, "This file was not added to the playlist:\n"))
        << output.toStdString();
    EXPECT_THAT(output.toStdString(), HasSubstr((readme + QStringLiteral(": ") + notAKind).toStdString()));
    ASSERT_TRUE(waitForOutput(orvanta, output, listeningLine)) << output.toStdString();

    QProcess later;
    startOrvanta(later, {broken, song});
    ASSERT_TRUE(later.waitForFinished(20000));
    EXPECT_EQ(later.exitCode(), 0);
    ASSERT_TRUE(waitForOutput(orvanta, output, "This file was not added to the playlist:\n", 2))
        << output.toStdString();
    EXPECT_THAT(output.toStdString(),
                HasSubstr((broken + QStringLiteral(": ") + nothingToPlay).toStdString()));
    EXPECT_EQ(output.count(addedLine), 2);

    kill(static_cast<pid_t>(orvanta.processId()), SIGTERM);
    EXPECT_TRUE(orvanta.waitForFinished(20000));
}

} // namespace
