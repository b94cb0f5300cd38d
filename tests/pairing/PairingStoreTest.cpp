// Pairings remembered between runs in a file of the user's own: what a later run reads back,
// how the file is made and replaced, and what becomes of a file that cannot be trusted.
#include "crypto/RandomSource.h"
#include "pairing/PairingFile.h"
#include "pairing/StoredPairingMemory.h"
#include "support/CapturedStderr.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

RememberedPairing homeKit(const char* identifier, uint8_t keyByte)
{
    RememberedPairing pairing;
    pairing.kind = RememberedPairing::Kind::HomeKit;
    pairing.accessory.identifier = identifier;
    pairing.accessory.publicKey.fill(keyByte);
    return pairing;
}

RememberedPairing legacy()
{
    RememberedPairing pairing;
    pairing.kind = RememberedPairing::Kind::Legacy;
    return pairing;
}

bool same(const std::optional<RememberedPairing>& recalled, const RememberedPairing& expected)
{
    return recalled && recalled->kind == expected.kind &&
           recalled->accessory.identifier == expected.accessory.identifier &&
           recalled->accessory.publicKey == expected.accessory.publicKey;
}

mode_t modeOf(const QString& path)
{
    struct stat info = {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes, mode_t mode)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

class PairingStore : public testing::Test
{
protected:
    // A memory over the file, as a new run of Orvanta opens it.
    std::unique_ptr<StoredPairingMemory> open()
    {
        return std::make_unique<StoredPairingMemory>(std::make_unique<PairingFile>(folder),
                                                     systemRandomSource());
    }

    QTemporaryDir home;
    QString folder = home.filePath(QStringLiteral("share/orvanta"));
    QString path = folder + QStringLiteral("/pairings");
};

TEST_F(PairingStore, ALaterRunRecallsTheIdentityAndEveryPairingUntilForgotten)
{
    CapturedStderr log;
    std::optional<PairingIdentity> first;
    {
        auto memory = open();
        first = memory->identity();
        ASSERT_TRUE(first);
        EXPECT_EQ(memory->identity()->identifier(), first->identifier()) << "made once";
        EXPECT_TRUE(memory->remember("deviceid:AA:BB:CC:DD:EE:FF", legacy()));
        EXPECT_TRUE(memory->remember("address:10.0.0.7:7000", homeKit("Living Room", 0x5A)));
        EXPECT_TRUE(memory->remember("address:10.0.0.7:7000", homeKit("Living Room", 0x5B))) << "replaced";
    }
    {
        auto memory = open();
        const auto identity = memory->identity();
        ASSERT_TRUE(identity);
        EXPECT_EQ(identity->identifier(), first->identifier());
        EXPECT_TRUE(std::ranges::equal(identity->seed(), first->seed()));
        EXPECT_TRUE(std::ranges::equal(identity->publicKey(), first->publicKey()));
        EXPECT_TRUE(same(memory->recall("deviceid:AA:BB:CC:DD:EE:FF"), legacy()));
        EXPECT_TRUE(same(memory->recall("address:10.0.0.7:7000"), homeKit("Living Room", 0x5B)));
        EXPECT_FALSE(memory->recall("deviceid:00:00:00:00:00:00"));
        EXPECT_TRUE(memory->forget("deviceid:AA:BB:CC:DD:EE:FF"));
        EXPECT_FALSE(memory->forget("deviceid:AA:BB:CC:DD:EE:FF")) << "nothing left to forget";
    }
    auto memory = open();
    EXPECT_FALSE(memory->recall("deviceid:AA:BB:CC:DD:EE:FF")) << "forgotten in storage too";
    EXPECT_TRUE(memory->recall("address:10.0.0.7:7000"));
    EXPECT_EQ(memory->identity()->identifier(), first->identifier());

    const QByteArray seedText =
        QByteArray(reinterpret_cast<const char*>(first->seed().data()), 32).toBase64();
    EXPECT_FALSE(log.text().contains(seedText)) << "the seed is never logged";
    EXPECT_FALSE(log.text().contains(QByteArray(reinterpret_cast<const char*>(first->seed().data()), 32)));
    EXPECT_FALSE(readAll(path).contains(QByteArray(reinterpret_cast<const char*>(first->seed().data()), 32)))
        << "the seed is stored encoded";
}

TEST_F(PairingStore, TheFileIsTheUsersAloneInAFolderOfTheirsAlone)
{
    // A folder that exists already, open to others, is closed to them first.
    QDir().mkpath(folder);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    const mode_t umaskBefore = ::umask(0);
    const bool remembered = open()->remember("deviceid:AA", legacy());
    ::umask(umaskBefore);
    ASSERT_TRUE(remembered);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("pairings")})
        << "no temporary file is left behind";

    // A folder not yet made is made 0700, its parents as well.
    QTemporaryDir other;
    const QString fresh = other.filePath(QStringLiteral("a/b/orvanta"));
    StoredPairingMemory memory(std::make_unique<PairingFile>(fresh), systemRandomSource());
    ASSERT_TRUE(memory.identity());
    EXPECT_EQ(modeOf(fresh), 0700u);
    EXPECT_EQ(modeOf(fresh + QStringLiteral("/pairings")), 0600u);
}

TEST_F(PairingStore, AChangeReplacesTheFileWholeAndNeverWritesIntoIt)
{
    auto memory = open();
    ASSERT_TRUE(memory->remember("deviceid:AA", legacy()));
    const QByteArray before = readAll(path);
    // A second name for the file as it is now: writing into the file would change it too.
    const QString linked = home.filePath(QStringLiteral("linked"));
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(linked).constData()), 0);

    ASSERT_TRUE(memory->remember("deviceid:BB", legacy()));
    EXPECT_EQ(readAll(linked), before);
    EXPECT_NE(readAll(path), before);
    EXPECT_TRUE(open()->recall("deviceid:BB"));

    // Where the pairings cannot be read or kept, a pairing holds for this run only.
    StoredPairingMemory stuck(std::make_unique<PairingFile>(path + QStringLiteral("/orvanta")),
                              systemRandomSource());
    CapturedStderr log;
    EXPECT_FALSE(stuck.remember("deviceid:CC", legacy()));
    EXPECT_TRUE(log.text().contains("hold for this run only")) << log.text().toStdString();
    EXPECT_TRUE(stuck.recall("deviceid:CC")) << "the pairing holds for this run";
}

struct UntrustedCase
{
    const char* name;
    QByteArray content;
    mode_t mode;
    const char* why;
};

TEST_F(PairingStore, AFileThatCannotBeTrustedIsKeptAsideAndPairingStartsOver)
{
    QByteArray good;
    {
        auto memory = open();
        ASSERT_TRUE(memory->identity());
        ASSERT_TRUE(memory->remember("deviceid:AA", legacy()));
        good = readAll(path);
    }
    const QByteArray identityLine = good.split('\n').at(1);
    const QList<UntrustedCase> cases = {
        {"readable by others", good, 0644, "others may read or change it (mode 644)"},
        {"writable by the group", good, 0620, "mode 620"},
        {"another format", "orvanta-pairings 2\n", 0600, "does not name format version 1"},
        {"no line end at the end", good.chopped(1), 0600, "does not end with a line end"},
        {"empty", "", 0600, "it is empty"},
        {"a seed of 31 bytes", "orvanta-pairings 1\nidentity QQ== " + QByteArray(31, 'x').toBase64() + "\n",
         0600, "line 2 is not a usable identity"},
        {"a seed that is no base64", "orvanta-pairings 1\nidentity QQ== ***\n", 0600,
         "line 2 is not a usable identity"},
        {"two identities", good + identityLine + '\n', 0600, "names a second identity"},
        {"an Apple TV twice", "orvanta-pairings 1\ndevice QQ== legacy\ndevice QQ== legacy\n", 0600,
         "line 3 names an Apple TV a second time"},
        {"a public key of 31 bytes",
         "orvanta-pairings 1\ndevice QQ== homekit QQ== " + QByteArray(31, 'k').toBase64() + "\n", 0600,
         "line 2 is not a usable pairing"},
        {"an unknown kind", "orvanta-pairings 1\ndevice QQ== airplay2\n", 0600,
         "line 2 is not a usable pairing"},
        {"an unknown line", "orvanta-pairings 1\nsomething else\n", 0600, "line 2 is neither"},
        {"larger than a pairing file may be", good + QByteArray(PairingFile::maxBytes, '#'), 0600,
         "more than the 262144"},
        {"binary", QByteArray("\x00\xff\x10\n", 4), 0600, "does not name format version 1"},
    };
    for (const UntrustedCase& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path + QStringLiteral(".broken"));
        writeFile(path, c.content, c.mode);
        CapturedStderr log;
        auto memory = open();
        EXPECT_FALSE(memory->recall("deviceid:AA"));
        EXPECT_TRUE(log.text().contains(c.why)) << log.text().toStdString();
        EXPECT_TRUE(log.text().contains("not trusted"));
        EXPECT_EQ(readAll(path + QStringLiteral(".broken")), c.content) << "kept aside as it was";
        EXPECT_FALSE(QFile::exists(path)) << "nothing is written before a pairing is made";
        ASSERT_TRUE(memory->remember("deviceid:BB", legacy()));
        EXPECT_EQ(modeOf(path), 0600u);
        EXPECT_TRUE(open()->recall("deviceid:BB")) << "a new file is trusted again";
        EXPECT_FALSE(log.text().contains(identityLine.split(' ').at(2))) << "the seed is never logged";
    }
}

TEST_F(PairingStore, AFileThatIsNoPlainFileOfTheUsersIsNotTrusted)
{
    const QString elsewhere = home.filePath(QStringLiteral("elsewhere"));
    {
        auto memory = open();
        ASSERT_TRUE(memory->remember("deviceid:AA", legacy()));
    }
    ASSERT_TRUE(QFile::rename(path, elsewhere));
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(path).constData()), 0);
    {
        CapturedStderr log;
        EXPECT_FALSE(open()->recall("deviceid:AA"));
        EXPECT_TRUE(log.text().contains("it is a symbolic link")) << log.text().toStdString();
        EXPECT_TRUE(QFileInfo(path + QStringLiteral(".broken")).isSymLink());
    }
    if (::getuid() == 0) {
        QFile::remove(path + QStringLiteral(".broken"));
        ASSERT_TRUE(QFile::rename(elsewhere, path));
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        CapturedStderr log;
        EXPECT_FALSE(open()->recall("deviceid:AA"));
        EXPECT_TRUE(log.text().contains("it belongs to user 65534, not to this user"))
            << log.text().toStdString();
    }
}

} // namespace
