// Pairings remembered in the desktop's Secret Service: a real one (gnome-keyring-daemon,
// unlocked) on a session bus of the test's own. Without one answering, the desktop keeps them
// in the file.
#include "crypto/RandomSource.h"
#include "pairing/DesktopPairingMemory.h"
#include "pairing/SecretServiceStorage.h"
#include "pairing/StoredPairingMemory.h"
#include "support/CapturedStderr.h"
#include "support/EventLoop.h"
#include "support/TempHome.h"

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace std::chrono_literals;

void stopProcess(QProcess& process)
{
    if (process.state() == QProcess::NotRunning) {
        return;
    }
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
    }
}

RememberedPairing legacy()
{
    RememberedPairing pairing;
    pairing.kind = RememberedPairing::Kind::Legacy;
    return pairing;
}

// A session bus for the test alone, and on it, when asked, an unlocked gnome-keyring.
class SecretServiceStore : public testing::Test
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty()) {
            GTEST_SKIP() << "dbus-daemon or gnome-keyring-daemon is missing (packages dbus, gnome-keyring)";
        }
        m_savedBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                     QStringLiteral("--print-address=1")});
        QByteArray address;
        while (!address.contains('\n') && m_bus.waitForReadyRead(10000)) {
            address += m_bus.readAllStandardOutput();
        }
        ASSERT_TRUE(address.contains('\n'))
            << "no private session bus: " << m_bus.readAllStandardError().toStdString();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.trimmed());
    }

    void TearDown() override
    {
        stopProcess(m_keyring);
        stopProcess(m_bus);
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_savedBus);
    }

    // gnome-keyring's Secret Service, its login collection unlocked with a password given on
    // its standard input.
    void startKeyring()
    {
        m_keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_keyring.start(QStringLiteral("gnome-keyring-daemon"),
                        {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                         QStringLiteral("--components=secrets")});
        ASSERT_TRUE(m_keyring.waitForStarted());
        m_keyring.write("test password");
        m_keyring.closeWriteChannel();
        ASSERT_TRUE(waitUntil([] { return SecretServiceStorage::answers(500ms); }, 15s))
            << "gnome-keyring-daemon does not answer on the private bus";
    }

    std::unique_ptr<StoredPairingMemory> openSecretService()
    {
        return std::make_unique<StoredPairingMemory>(std::make_unique<SecretServiceStorage>(),
                                                     systemRandomSource());
    }

    TempHome home;
    QString pairingsFile = home.filePath(QStringLiteral(".local/share/orvanta/pairings"));

private:
    QByteArray m_savedBus;
    QProcess m_bus;
    QProcess m_keyring;
};

TEST_F(SecretServiceStore, PairingsKeptInTheSecretServiceOutliveTheRunAndNoFileIsWritten)
{
    startKeyring();
    CapturedStderr log;
    std::optional<PairingIdentity> first;
    {
        auto memory = openDesktopPairingMemory(systemRandomSource());
        first = memory->identity();
        ASSERT_TRUE(first);
        EXPECT_TRUE(memory->remember("deviceid:AA:BB", legacy()));
        EXPECT_TRUE(memory->remember("deviceid:CC:DD", legacy()));
    }
    EXPECT_TRUE(log.text().contains("Pairings are remembered in the Secret Service"))
        << log.text().toStdString();
    EXPECT_FALSE(QFile::exists(pairingsFile));
    {
        auto memory = openDesktopPairingMemory(systemRandomSource());
        ASSERT_TRUE(memory->identity());
        EXPECT_EQ(memory->identity()->identifier(), first->identifier());
        EXPECT_TRUE(std::ranges::equal(memory->identity()->seed(), first->seed()));
        EXPECT_TRUE(memory->recall("deviceid:AA:BB"));
        EXPECT_TRUE(memory->forget("deviceid:AA:BB"));
    }
    auto memory = openSecretService();
    EXPECT_FALSE(memory->recall("deviceid:AA:BB")) << "forgotten in the Secret Service too";
    EXPECT_TRUE(memory->recall("deviceid:CC:DD"));
    const QByteArray seedText =
        QByteArray(reinterpret_cast<const char*>(first->seed().data()), 32).toBase64();
    EXPECT_FALSE(log.text().contains(seedText)) << "the seed is never logged";
}

TEST_F(SecretServiceStore, WhatTheSecretServiceHoldsAndCannotBeTrustedIsRemoved)
{
    startKeyring();
    SecretServiceStorage storage;
    ASSERT_TRUE(storage.save("orvanta-pairings 1\ndevice QQ== legacy\ndevice QQ== legacy\n"));
    CapturedStderr log;
    auto memory = openSecretService();
    EXPECT_FALSE(memory->recall("A"));
    EXPECT_TRUE(log.text().contains("names an Apple TV a second time")) << log.text().toStdString();
    EXPECT_EQ(storage.load().status, PairingStorage::Loaded::Status::Empty) << "removed";
    ASSERT_TRUE(memory->remember("deviceid:EE", legacy()));
    EXPECT_TRUE(openSecretService()->recall("deviceid:EE")) << "pairing starts over";
}

// A Secret Service that takes calls and never answers them: its object lives on this thread,
// which is busy waiting for the answer meanwhile.
TEST_F(SecretServiceStore, AServiceThatNeverAnswersHoldsNothingUpAndIsNotOverwritten)
{
    QDBusConnection bus = QDBusConnection::connectToBus(
        QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")), QStringLiteral("stuck-secret-service"));
    QObject stuck;
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.secrets")));
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/secrets"), &stuck,
                                   QDBusConnection::ExportAllContents));

    CapturedStderr log;
    SecretServiceStorage storage(300ms);
    const PairingStorage::Loaded loaded = storage.load();
    EXPECT_EQ(loaded.status, PairingStorage::Loaded::Status::Unavailable);
    EXPECT_TRUE(loaded.why.contains("no answer within 300 ms")) << loaded.why.toStdString();

    StoredPairingMemory memory(std::make_unique<SecretServiceStorage>(300ms), systemRandomSource());
    EXPECT_FALSE(memory.remember("deviceid:AA", legacy())) << "what could not be read is not overwritten";
    EXPECT_TRUE(memory.recall("deviceid:AA")) << "the pairing holds for this run";
    EXPECT_TRUE(log.text().contains("hold for this run only")) << log.text().toStdString();
    bus.unregisterService(QStringLiteral("org.freedesktop.secrets"));
    QDBusConnection::disconnectFromBus(QStringLiteral("stuck-secret-service"));
}

TEST_F(SecretServiceStore, WithoutASecretServiceTheDesktopKeepsPairingsInTheFile)
{
    CapturedStderr log;
    EXPECT_FALSE(SecretServiceStorage::answers(1s)) << "nothing owns the name on the private bus";
    auto memory = openDesktopPairingMemory(systemRandomSource());
    ASSERT_TRUE(memory->remember("deviceid:AA", legacy()));
    EXPECT_TRUE(QFile::exists(pairingsFile));
    EXPECT_TRUE(log.text().contains("No Secret Service answers on the session bus"))
        << log.text().toStdString();

    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_FALSE(SecretServiceStorage::answers(1s)) << "no session bus at all, and none is started";
}

} // namespace
