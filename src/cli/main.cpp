#include "app/TerminationSignals.h"
#include "cli/CliOptions.h"
#include "cli/Console.h"
#include "cli/DevicesCommand.h"
#include "cli/PlayCommand.h"
#include "cli/RemoteCommand.h"
#include "diagnostics/ConsoleLogger.h"
#include "diagnostics/CrashHandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The log of this run, in place of standard error: $XDG_STATE_HOME/orvanta/orvanta-cli.log,
// begun anew each run. Where it cannot be written, the log stays on standard error.
void sendLogToFile(Console& console)
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state)) {
        state = QDir::homePath() + QStringLiteral("/.local/state");
    }
    const QString folder = state + QStringLiteral("/orvanta");
    const QString path = folder + QStringLiteral("/orvanta-cli.log");
    const int fd = QDir().mkpath(folder) ? ::open(QFile::encodeName(path).constData(),
                                                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)
                                         : -1;
    if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) {
        console.warn(QStringLiteral("the log cannot be written to %1; it goes to standard error").arg(path));
    }
    if (fd >= 0) {
        ::close(fd);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    keepMemoryPrivate();
    installCrashHandler();
    addConsoleLogger();
    TerminationSignals::block();

    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Orvanta"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvanta"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVANTA_VERSION));

    Console console;
    const CliOptions options = CliOptions::parse(QCoreApplication::arguments());
    if (!options.error.isEmpty()) {
        return console.fail(Exit::Usage, options.error);
    }
    if (!options.information.isEmpty()) {
        fputs(options.information.toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (!options.verbose) {
        sendLogToFile(console);
    }

    TerminationSignals terminationSignals;
    if (options.command == QLatin1String("play")) {
        return PlayCommand(options, console).run();
    }
    if (options.command == QLatin1String("devices")) {
        return DevicesCommand(console, options.waitSeconds).run();
    }
    return RemoteCommand(options, console).run();
}
