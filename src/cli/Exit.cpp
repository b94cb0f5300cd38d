#include "cli/Exit.h"

QString exitWord(Exit exit)
{
    switch (exit) {
    case Exit::Ok:
        return QStringLiteral("ok");
    case Exit::Failed:
        return QStringLiteral("failed");
    case Exit::Usage:
        return QStringLiteral("usage");
    case Exit::NotRunning:
        return QStringLiteral("not-running");
    case Exit::Refused:
        return QStringLiteral("refused");
    case Exit::NoDevice:
        return QStringLiteral("no-device");
    case Exit::Unplayable:
        return QStringLiteral("unplayable");
    case Exit::Unreachable:
        return QStringLiteral("unreachable");
    case Exit::NoDiscovery:
        return QStringLiteral("no-discovery");
    case Exit::Interrupted:
        return QStringLiteral("interrupted");
    }
    return QStringLiteral("failed");
}
