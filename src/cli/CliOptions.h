#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the command line of orvanta-cli asks for.
struct CliOptions
{
    // "play", "devices", "status", "pause", "resume", "stop", "seek"; empty with --help or
    // --version (see information) or an error.
    QString command;
    QStringList files;
    // --device: an Apple TV's name or "host:port".
    QString device;
    // seek: the position in seconds.
    double seconds = 0;
    // devices: how long to look for Apple TVs.
    int waitSeconds = 3;
    // --verbose: the log on standard error instead of the log file.
    bool verbose = false;
    // Set when the command line cannot be used; says why.
    QString error;
    // The help or version text, when that was asked for.
    QString information;

    static CliOptions parse(const QStringList& arguments);

    // A position as seconds ("95", "95.5") or minutes and seconds ("1:35"); none when the
    // text is neither or the position is negative.
    static std::optional<double> parsePosition(const QString& text);
};
