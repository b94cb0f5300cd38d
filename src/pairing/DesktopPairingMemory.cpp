#include "pairing/DesktopPairingMemory.h"

#include "diagnostics/SystemLog.h"
#include "pairing/PairingFile.h"
#include "pairing/RunPairingMemory.h"
#include "pairing/SecretServiceStorage.h"
#include "pairing/StoredPairingMemory.h"

#include <QStandardPaths>

std::unique_ptr<PairingMemory> openDesktopPairingMemory(RandomSource& random)
{
    if (SecretServiceStorage::answers(SecretServiceStorage::probeLimit)) {
        systemLog(QStringLiteral("Pairings are remembered in the Secret Service"));
        return std::make_unique<StoredPairingMemory>(std::make_unique<SecretServiceStorage>(), random);
    }
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty()) {
        systemLog(QStringLiteral("No data folder: pairings are kept for this run only"));
        return std::make_unique<RunPairingMemory>(random);
    }
    return std::make_unique<StoredPairingMemory>(
        std::make_unique<PairingFile>(data + QStringLiteral("/orvanta")), random);
}
