// The store on a hostile disk: a read-only or full Documents folder is told for what it is,
// once, and an import killed halfway leaves no item without its bookmark.
#include "OrvantaProcess.h"
#include "library/PlaylistStore.h"
#include "support/MediaFiles.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QUrl>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

namespace {

using testing::HasSubstr;
using testing::Not;

struct ProbeOutput
{
    QList<QStringList> errors;
    QStringList alerts;
    QStringList rows;
};

// Runs the probe (see StoreProbe.cpp) in the current home with its Documents folder made so.
bool runProbe(const QString& mode, const QStringList& files, ProbeOutput& output)
{
    QProcess probe;
    probe.start(QStringLiteral(STORE_PROBE), QStringList{mode} + files);
    if (!probe.waitForFinished(60000) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0) {
        ADD_FAILURE() << "the probe failed (" << probe.exitCode()
                      << "): " << probe.readAllStandardError().toStdString();
        return false;
    }
    for (const QByteArray& line : probe.readAllStandardOutput().split('\n')) {
        QStringList fields = QString::fromUtf8(line)
                                 .replace(QLatin1String("\\n"), QLatin1String("\n"))
                                 .split(QLatin1Char('\t'));
        const QString kind = fields.takeFirst();
        if (kind == QLatin1String("error")) {
            output.errors << fields;
        } else if (kind == QLatin1String("alert")) {
            output.alerts << fields.value(0);
        } else if (kind == QLatin1String("row")) {
            output.rows << fields.value(0);
        }
    }
    return true;
}

TEST(StoreOnAHostileDisk, AReadOnlyOrFullFolderIsToldForWhatItIsOnce)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "a read-only or full file system of the test's own needs root (a tmpfs in a mount "
                        "namespace); chmod does not make a folder read-only for root";
    }
    TempHome home;
    const QString song = home.filePath(QStringLiteral("Music/song.mp3"));
    ASSERT_TRUE(makeMediaFiles({{song, QStringLiteral("mp3"), 1.0, {}, {}}}));
    const struct
    {
        const char* mode;
        const char* says;
    } cases[] = {
        {"read-only", "is on a read-only file system"},
        {"read-only-empty", "is on a read-only file system"},
        {"full", "is full"},
        {"full-empty", "is full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ProbeOutput output;
        ASSERT_TRUE(runProbe(QString::fromLatin1(c.mode), {song}, output));
        ASSERT_EQ(output.errors.size(), 1) << "the start-up and the import of a file: one alert of the store";
        const QStringList& error = output.errors[0];
        ASSERT_EQ(error.size(), 3);
        EXPECT_EQ(error[1],
                  QStringLiteral("There was an error creating or loading the application's saved data."));
        EXPECT_THAT(error[2].toStdString(), HasSubstr(c.says));
        EXPECT_THAT(error[2].toStdString(), HasSubstr(home.documents().toStdString()));
        EXPECT_THAT(error[2].toStdString(), Not(HasSubstr("not an Orvanta playlist store")));
        EXPECT_EQ(output.alerts,
                  QStringList{QStringLiteral("This file was not added to the playlist:\n%1: the "
                                             "playlist store cannot be opened")
                                  .arg(song)});
        EXPECT_TRUE(output.rows.isEmpty());
    }
}

TEST(StoreOnAHostileDisk, AnImportKilledHalfwayLeavesNoItemWithoutItsBookmark)
{
    TempHome home;
    const QString music = home.filePath(QStringLiteral("Music"));
    ASSERT_TRUE(makeMediaFiles({{music + QStringLiteral("/song.mp3"), QStringLiteral("mp3"), 1.0, {}, {}}}));
    // Enough files for several add steps, each of which writes the bookmarks and then the
    // records: the kill lands after the first.
    const QByteArray song = QFile::encodeName(music + QStringLiteral("/song.mp3"));
    QStringList files;
    for (int i = 0; i < 400; ++i) {
        files << music + QStringLiteral("/%1.mp3").arg(i, 3, 10, QLatin1Char('0'));
        ASSERT_EQ(link(song.constData(), QFile::encodeName(files.last()).constData()), 0) << strerror(errno);
    }

    QProcess running;
    QByteArray output;
    startOrvanta(running, {});
    ASSERT_TRUE(waitForOutput(running, output, listeningLine)) << output.toStdString();
    QProcess later;
    startOrvanta(later, files);
    ASSERT_TRUE(later.waitForFinished(20000));
    EXPECT_EQ(later.exitCode(), 0) << later.readAll().toStdString();
    ASSERT_TRUE(waitForOutput(running, output, addedLine)) << output.right(2000).toStdString();
    kill(static_cast<pid_t>(running.processId()), SIGKILL);
    ASSERT_TRUE(running.waitForFinished(20000));

    QString error;
    auto store = PlaylistStore::open(home.documents() + QStringLiteral("/Orvanta.sqlite"), error);
    ASSERT_TRUE(store) << error.toStdString();
    const QList<Playlist> records = store->records(error);
    ASSERT_FALSE(records.isEmpty());
    EXPECT_LT(records.size(), files.size()) << "the import was over before the kill: the test shows nothing";
    QStringList bookmarked;
    const QVariantList bookmarks = QSettings(QStringLiteral("Orvanta"), QStringLiteral("Orvanta"))
                                       .value(QStringLiteral("BookmarkAccess"))
                                       .toList();
    for (const QVariant& bookmark : bookmarks) {
        bookmarked << QUrl::fromEncoded(bookmark.toByteArray()).toLocalFile();
    }
    for (const Playlist& record : records) {
        ASSERT_TRUE(bookmarked.contains(record.songPath))
            << record.songPath.toStdString() << " is in the playlist without a bookmark (" << bookmarks.size()
            << " bookmarks for " << records.size() << " items)";
    }
}

} // namespace
