#include "pairing/DesktopPairingMemory.h"

#include "diagnostics/SystemLog.h"
#include "pairing/PairingFile.h"
#include "pairing/RunPairingMemory.h"
#include "pairing/StoredPairingMemory.h"

#include <QStandardPaths>

std::unique_ptr<PairingMemory> openDesktopPairingMemory(RandomSource& random)
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty()) {
        systemLog(QStringLiteral("No data folder: pairings are kept for this run only"));
        return std::make_unique<RunPairingMemory>(random);
    }
    return std::make_unique<StoredPairingMemory>(
        std::make_unique<PairingFile>(data + QStringLiteral("/orvanta")), random);
}
