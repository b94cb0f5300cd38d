// The tests of the desktop area run on a session bus of their own: a dbus-daemon started here
// for this process alone (its programs, playerctl and orvanta-cli, inherit it), never the
// machine's. The system bus is out of reach, as for every test.
#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char* argv[])
{
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/orvanta-tests-have-no-system-bus");
    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Orvanta"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvanta"));
    testing::InitGoogleTest(&argc, argv);

    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
               QStringLiteral("--print-address=1")});
    QByteArray address;
    while (!address.contains('\n') && bus.waitForReadyRead(10000)) {
        address += bus.readAllStandardOutput();
    }
    if (!address.contains('\n')) {
        fprintf(stderr, "A private session bus could not be started (dbus-daemon): %s\n",
                bus.readAllStandardError().constData());
        bus.kill();
        bus.waitForFinished();
        return 1;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.trimmed());

    const int result = RUN_ALL_TESTS();
    bus.terminate();
    if (!bus.waitForFinished(5000)) {
        bus.kill();
        bus.waitForFinished();
    }
    return result;
}
