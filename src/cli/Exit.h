#pragma once

#include <QString>

// How orvanta-cli ends: the exit code, and the word it prints with a failure
// ("orvanta-cli: WORD: message"), both for scripts to rely on.
enum class Exit
{
    Ok = 0,
    // Playing failed: the Apple TV refused, pairing failed, the prompt was cancelled.
    Failed = 1,
    Usage = 2,
    // No Orvanta runs to take the command.
    NotRunning = 3,
    // The running Orvanta refused the command (nothing plays, the item cannot be sought).
    Refused = 4,
    // No Apple TV found, or the one named is not found or cannot be reached.
    NoDevice = 5,
    // A file cannot be played.
    Unplayable = 6,
    // The running Orvanta cannot be reached, or its answer cannot be read.
    Unreachable = 7,
    // Discovery is not possible: the Avahi daemon does not run.
    NoDiscovery = 8,
    // Ended by a signal or by the desktop's media controls before the playlist ended.
    Interrupted = 130,
};

// The word of a failure: "failed", "usage", "not-running", "refused", "no-device",
// "unplayable", "unreachable", "no-discovery", "interrupted".
QString exitWord(Exit exit);
