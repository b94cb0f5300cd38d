#include "cli/CliOptions.h"

#include <QCommandLineParser>

#include <cmath>

namespace {

const QString usage =
    QStringLiteral("Usage: orvanta-cli [--verbose] COMMAND [ARGUMENTS]\n"
                   "Plays your audio and video files on an Apple TV, or controls the Orvanta that runs.\n"
                   "\n"
                   "Commands:\n"
                   "  devices [--wait SECONDS]         List the Apple TVs on the network (name, address,\n"
                   "                                   model, system version; tab-separated).\n"
                   "  play FILE... [--device DEVICE]   Play the files on an Apple TV (by name, or as\n"
                   "                                   HOST:PORT; else the first one found). Keys: space\n"
                   "                                   pause/resume, left/right (b/f) seek 10 s, n next,\n"
                   "                                   p previous, q stop and quit.\n"
                   "  status                           What the running Orvanta plays.\n"
                   "  pause | resume | stop            Pause, resume or stop the running Orvanta.\n"
                   "  seek POSITION                    Seek to POSITION (seconds, or MINUTES:SECONDS).\n"
                   "\n"
                   "Options:\n"
                   "  -d, --device DEVICE              The Apple TV to play on.\n"
                   "  -w, --wait SECONDS               How long devices looks for Apple TVs (default 3).\n"
                   "  --verbose                        Write the log to standard error instead of\n"
                   "                                   $XDG_STATE_HOME/orvanta/orvanta-cli.log.\n"
                   "  -h, --help                       Show this help.\n"
                   "  -v, --version                    Show the version.\n"
                   "\n"
                   "Exit codes: 0 ok, 1 failed, 2 usage, 3 not-running, 4 refused, 5 no-device,\n"
                   "6 unplayable, 7 unreachable, 8 no-discovery, 130 interrupted.\n"
                   "See orvanta-cli(1).\n");

} // namespace

std::optional<double> CliOptions::parsePosition(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() > 2) {
        return std::nullopt;
    }
    bool ok = false;
    double seconds = parts.last().toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < 0 || (parts.size() == 2 && seconds >= 60)) {
        return std::nullopt;
    }
    if (parts.size() == 2) {
        const uint minutes = parts.first().toUInt(&ok);
        if (!ok) {
            return std::nullopt;
        }
        seconds += 60.0 * minutes;
    }
    return seconds;
}

CliOptions CliOptions::parse(const QStringList& arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")}, QString());
    const QCommandLineOption verbose(QStringLiteral("verbose"), QString());
    const QCommandLineOption device({QStringLiteral("d"), QStringLiteral("device")}, QString(),
                                    QStringLiteral("device"));
    const QCommandLineOption wait({QStringLiteral("w"), QStringLiteral("wait")}, QString(),
                                  QStringLiteral("seconds"));
    parser.addOptions({help, version, verbose, device, wait});

    CliOptions options;
    if (!parser.parse(arguments)) {
        options.error = parser.errorText();
        return options;
    }
    if (parser.isSet(help)) {
        options.information = usage;
        return options;
    }
    if (parser.isSet(version)) {
        options.information = QStringLiteral("orvanta-cli %1\n").arg(QStringLiteral(ORVANTA_VERSION));
        return options;
    }
    options.verbose = parser.isSet(verbose);
    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        options.error = QStringLiteral("no command given; see orvanta-cli --help");
        return options;
    }
    options.command = positional.takeFirst();
    const QString& command = options.command;
    const QStringList bare{QStringLiteral("status"), QStringLiteral("pause"), QStringLiteral("resume"),
                           QStringLiteral("stop"), QStringLiteral("devices")};
    if (parser.isSet(device) && command != QLatin1String("play")) {
        options.error = QStringLiteral("--device goes with play only");
    } else if (parser.isSet(wait) && command != QLatin1String("devices")) {
        options.error = QStringLiteral("--wait goes with devices only");
    } else if (bare.contains(command)) {
        if (!positional.isEmpty()) {
            options.error = QStringLiteral("%1 takes no arguments").arg(command);
        }
    } else if (command == QLatin1String("play")) {
        options.files = positional;
        options.device = parser.value(device);
        if (options.files.isEmpty()) {
            options.error = QStringLiteral("play needs at least one file");
        } else if (parser.isSet(device) && options.device.trimmed().isEmpty()) {
            options.error = QStringLiteral("--device needs an Apple TV's name or HOST:PORT");
        }
    } else if (command == QLatin1String("seek")) {
        const std::optional<double> position =
            positional.size() == 1 ? parsePosition(positional.first()) : std::nullopt;
        if (!position) {
            options.error = QStringLiteral("seek needs one position: seconds (95) or minutes:seconds (1:35)");
        } else {
            options.seconds = *position;
        }
    } else {
        options.error = QStringLiteral("unknown command \u201c%1\u201d; see orvanta-cli --help").arg(command);
    }
    if (options.error.isEmpty() && parser.isSet(wait)) {
        bool ok = false;
        options.waitSeconds = parser.value(wait).toInt(&ok);
        if (!ok || options.waitSeconds < 1 || options.waitSeconds > 60) {
            options.error = QStringLiteral("--wait needs a whole number of seconds from 1 to 60");
        }
    }
    return options;
}
