// What a flood does to the logs: the activity log and standard error (the system log and the
// logging facility's lines) stay within their bounds whatever the callers hand them, cut
// entries say how much was left out, and ordinary diagnostics pass whole.
#include "diagnostics/ActivityLog.h"
#include "diagnostics/ConsoleLogger.h"
#include "diagnostics/SystemLog.h"
#include "support/CapturedStderr.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using testing::EndsWith;
using testing::StartsWith;

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The lines of a log, each without its time stamp and process ("… orvanta[pid] ").
QByteArrayList messages(const QByteArray& log)
{
    QByteArrayList messages;
    for (const QByteArray& line : log.split('\n')) {
        const qsizetype start = line.indexOf("] ");
        if (line.contains(" orvanta[") && start >= 0) {
            messages << line.mid(start + 2);
        }
    }
    return messages;
}

TEST(ActivityLogBounds, AnEntryBeyondTheBoundIsCutOnACharacterWithAMarkOfWhatWasLeftOut)
{
    constexpr qsizetype bound = ActivityLog::entryBytes;
    const struct
    {
        const char* name;
        QString text;
        qsizetype keptBytes;
        qsizetype leftOut;
    } cases[] = {
        {"20 MB of one letter", QString(20'000'000, QLatin1Char('x')), bound, 20'000'000 - bound},
        // Two bytes each in UTF-8: half as many characters fit.
        {"accented letters", QString(20'000, QChar(0xe9)), bound, 20'000 - bound / 2},
        // Three bytes each after "ab": the bound falls inside a character, which is left out whole.
        {"a character across the bound", QStringLiteral("ab") + QString(10'000, QChar(0x2603)),
         2 + (bound - 2) / 3 * 3, 10'000 - (bound - 2) / 3},
        {"exactly the bound", QString(bound, QLatin1Char('y')), bound, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("textfile.txt"));
        ActivityLog log(path);
        log.addToLog(c.text);
        log.addToLog(QStringLiteral("next"));

        const QByteArray text = contents(path);
        ASSERT_THAT(text.toStdString(), StartsWith("Hello\n\n "));
        ASSERT_THAT(text.toStdString(), EndsWith("\n\n next"));
        const QByteArray entry = text.mid(8, text.size() - 8 - 7);
        const QByteArray mark = c.leftOut == 0
                                    ? QByteArray()
                                    : " [... " + QByteArray::number(c.leftOut) + " more characters left out]";
        EXPECT_EQ(entry.size(), c.keptBytes + mark.size());
        EXPECT_TRUE(entry.endsWith(mark)) << entry.right(80).toStdString();
        const QByteArray kept = entry.left(entry.size() - mark.size());
        EXPECT_TRUE(c.text.startsWith(QString::fromUtf8(kept))) << "the kept part is the start of the entry";
        EXPECT_EQ(QString::fromUtf8(kept).toUtf8(), kept) << "the cut falls between characters";
    }
}

TEST(ActivityLogBounds, AFloodFillsTwoFilesOfAtMostOneMebibyteAndKeepsTheLatestEntries)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Documents/textfile.txt"));
    ActivityLog log(path);
    const QString answer = QStringLiteral("HTTP/1.1 200 OK\r\n\r\n") + QString(1'000'000, QLatin1Char('z'));
    constexpr int entries = 300;
    for (int i = 0; i < entries; ++i) {
        log.addToLog(QStringLiteral("answer %1: ").arg(i) + answer);
    }

    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("Documents"))).entryList(QDir::Files),
              (QStringList{QStringLiteral("textfile.txt"), QStringLiteral("textfile.txt.1")}));
    const QByteArray current = contents(path);
    const QByteArray older = contents(path + QStringLiteral(".1"));
    EXPECT_LE(current.size(), ActivityLog::fileBytes);
    EXPECT_LE(older.size(), ActivityLog::fileBytes);
    EXPECT_GT(older.size(), ActivityLog::fileBytes - ActivityLog::entryBytes - 100)
        << "the older file was full";

    // The entries of the older file, then those of the current one: consecutive, up to the last.
    QList<int> numbers;
    for (const QByteArray& file : {older, current}) {
        ASSERT_TRUE(file.startsWith("Hello\n\n answer "));
        const QByteArrayList parts = file.mid(5).split('\n');
        for (const QByteArray& part : parts) {
            if (part.startsWith(" answer ")) {
                numbers << part.mid(8, part.indexOf(':') - 8).toInt();
            }
        }
    }
    ASSERT_FALSE(numbers.isEmpty());
    EXPECT_EQ(numbers.last(), entries - 1);
    for (qsizetype i = 1; i < numbers.size(); ++i) {
        EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
    }
}

// The system log of a test: a file of its own and a clock that moves when told.
class SystemLogBudget : public testing::Test
{
protected:
    void SetUp() override { ASSERT_GE(fd, 0); }
    void TearDown() override { close(fd); }

    QByteArray written() const
    {
        QFile file;
        EXPECT_TRUE(file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle));
        file.seek(0);
        return file.readAll();
    }

    static int temporaryFile()
    {
        char name[] = "/tmp/orvanta-system-log-XXXXXX";
        const int fd = mkstemp(name);
        unlink(name);
        return fd;
    }

    int fd = temporaryFile();
    std::chrono::steady_clock::time_point now{};
    SystemLog::Clock clock = [this] { return now; };
};

TEST_F(SystemLogBudget, ABurstBeyondTheBudgetIsDroppedAndSummarisedOnceThereIsRoomAgain)
{
    SystemLog log(fd, clock, {1000, 20'000, 2'000});
    const QString filler(60, QLatin1Char('-'));
    for (int i = 0; i < 1000; ++i) {
        log.write(QStringLiteral("burst %1 %2").arg(i, 4, 10, QLatin1Char('0')).arg(filler));
    }
    const QByteArray burst = written();
    EXPECT_LE(burst.size(), 20'000);
    const QByteArrayList kept = messages(burst);
    ASSERT_GT(kept.size(), 100);
    ASSERT_LT(kept.size(), 1000);
    for (qsizetype i = 0; i < kept.size(); ++i) {
        ASSERT_THAT(kept[i].toStdString(),
                    StartsWith(QStringLiteral("burst %1 ").arg(i, 4, 10, QLatin1Char('0')).toStdString()))
            << "the first lines pass whole, in order";
    }

    // Still over the budget a moment later; then, with time, room for the summary and a line.
    now += 10ms;
    log.write(QStringLiteral("too soon"));
    EXPECT_EQ(written(), burst);
    now += 1s;
    log.write(QStringLiteral("after the burst"));
    const QByteArrayList after = messages(written()).mid(kept.size());
    const QByteArray dropped = QByteArray::number(1000 - kept.size() + 1);
    ASSERT_EQ(after.size(), 2) << written().right(400).toStdString();
    EXPECT_THAT(after[0].toStdString(), StartsWith((dropped + " lines (").toStdString()));
    EXPECT_THAT(after[0].toStdString(), testing::HasSubstr("bytes) were dropped from the system log"));
    EXPECT_EQ(after[1], "after the burst");

    // A steady trickle within the rate passes whole.
    for (int second = 0; second < 30; ++second) {
        now += 1s;
        for (int i = 0; i < 10; ++i) {
            log.write(QStringLiteral("steady %1.%2").arg(second).arg(i) + filler);
        }
    }
    EXPECT_EQ(messages(written()).size(), kept.size() + 2 + 300);
}

TEST_F(SystemLogBudget, LongLinesAreCutAndOrdinaryDiagnosticsPassWholeFromSeveralThreads)
{
    SystemLog log(fd, clock, SystemLog::Budget());
    log.write(QString(10'000'000, QLatin1Char('x')));
    const QByteArray cut = messages(written()).value(0);
    EXPECT_EQ(cut, QByteArray(8 * 1024, 'x') + " [... " + QByteArray::number(10'000'000 - 8 * 1024) +
                       " more characters left out]");

    // A request dump of 4 KiB, and an import of 10,000 files logging "Add" for each from two
    // threads at once: nothing dropped, no line broken.
    QString dump = QStringLiteral("\n\nCLIENT -> SERVER:\nPOST /play HTTP/1.1\n");
    while (dump.size() < 4096) {
        dump += QStringLiteral("X-Header-%1: value\n").arg(dump.size());
    }
    log.write(dump);
    auto adder = [&log](char thread) {
        for (int i = 0; i < 5000; ++i) {
            log.write(QStringLiteral("Add %1%2").arg(thread).arg(i));
        }
    };
    std::thread a(adder, 'a');
    std::thread b(adder, 'b');
    a.join();
    b.join();

    const QByteArray text = written();
    EXPECT_FALSE(text.contains("dropped"));
    EXPECT_TRUE(text.contains(dump.toUtf8() + '\n'));
    int nextA = 0;
    int nextB = 0;
    for (const QByteArray& message : messages(text)) {
        if (message.startsWith("Add a")) {
            ASSERT_EQ(message, "Add a" + QByteArray::number(nextA++));
        } else if (message.startsWith("Add b")) {
            ASSERT_EQ(message, "Add b" + QByteArray::number(nextB++));
        }
    }
    EXPECT_EQ(nextA, 5000);
    EXPECT_EQ(nextB, 5000);
}

TEST(StandardErrorBounds, SystemLogAndTheLoggingFacilityCutAnAnswerLoggedWhole)
{
    const QString answer = QStringLiteral("HTTP/1.1 200 OK ") + QString(5'000'000, QLatin1Char('w'));
    CapturedStderr captured;
    systemLog(answer);
    addConsoleLogger();
    spdlog::info("Answer: {}", answer.toStdString());
    spdlog::default_logger()->flush();

    const QByteArray text = captured.text();
    EXPECT_LT(text.size(), 2 * (8 * 1024 + 200)) << "standard error took " << text.size() << " bytes";
    const QByteArrayList lines = messages(text);
    ASSERT_EQ(lines.size(), 2) << text.left(300).toStdString();
    EXPECT_THAT(lines[0].toStdString(), StartsWith("HTTP/1.1 200 OK www"));
    EXPECT_THAT(lines[0].toStdString(), EndsWith(" more characters left out]"));
    EXPECT_THAT(lines[1].toStdString(), StartsWith("[info] Answer: HTTP/1.1 200 OK www"));
    EXPECT_THAT(lines[1].toStdString(), EndsWith(" more characters left out]"));
}

} // namespace
