#include "pairing/StoredPairingMemory.h"

#include "diagnostics/SystemLog.h"
#include "pairing/PairingIdentifier.h"
#include "pairing/PairingStorage.h"

#include <openssl/crypto.h>

namespace {

void wipe(QByteArray& bytes)
{
    OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
}

} // namespace

StoredPairingMemory::StoredPairingMemory(std::unique_ptr<PairingStorage> storage, RandomSource& random)
    : m_storage(std::move(storage)), m_random(random)
{
}

StoredPairingMemory::~StoredPairingMemory() = default;

void StoredPairingMemory::load()
{
    if (m_loaded) {
        return;
    }
    m_loaded = true;
    using Status = PairingStorage::Loaded::Status;
    PairingStorage::Loaded loaded = m_storage->load();
    switch (loaded.status) {
    case Status::Empty:
        return;
    case Status::Unavailable:
        m_writable = false;
        systemLog(QStringLiteral("Remembered pairings cannot be read from %1 (%2); pairings made now hold "
                                 "for this run only")
                      .arg(m_storage->description(), loaded.why));
        return;
    case Status::Untrusted:
        break;
    case Status::Read: {
        auto records = PairingRecords::decode(loaded.bytes, &loaded.why);
        wipe(loaded.bytes);
        if (records) {
            m_records = std::move(*records);
            systemLog(QStringLiteral("%1 remembered pairing(s) read from %2")
                          .arg(m_records.devices.size())
                          .arg(m_storage->description()));
            return;
        }
        break;
    }
    }
    systemLog(QStringLiteral("The remembered pairings in %1 are not trusted: %2; every Apple TV asks for "
                             "its PIN again")
                  .arg(m_storage->description(), loaded.why));
    m_storage->setAside();
}

bool StoredPairingMemory::save()
{
    if (!m_writable) {
        systemLog(QStringLiteral("Pairings are not written to %1: what it holds could not be read")
                      .arg(m_storage->description()));
        return false;
    }
    QByteArray text = m_records.encode();
    const bool saved = m_storage->save(text);
    wipe(text);
    return saved;
}

std::optional<PairingIdentity> StoredPairingMemory::identity()
{
    load();
    if (!m_records.identity) {
        const auto identifier = randomPairingIdentifier(m_random);
        m_records.identity = identifier ? PairingIdentity::generate(*identifier, m_random) : std::nullopt;
        if (!m_records.identity) {
            systemLog(QStringLiteral("No pairing identity could be made: no random bytes could be had"));
            return std::nullopt;
        }
        save();
    }
    return m_records.identity;
}

std::optional<RememberedPairing> StoredPairingMemory::recall(const std::string& deviceKey)
{
    load();
    const auto found = m_records.devices.find(deviceKey);
    if (found == m_records.devices.end()) {
        return std::nullopt;
    }
    return found->second;
}

bool StoredPairingMemory::remember(const std::string& deviceKey, const RememberedPairing& pairing)
{
    load();
    m_records.devices[deviceKey] = pairing;
    if (!PairingRecords::isKeptKey(deviceKey)) {
        systemLog(QStringLiteral("A pairing under a device key of %1 bytes is kept for this run only")
                      .arg(deviceKey.size()));
        return false;
    }
    return save();
}

bool StoredPairingMemory::forget(const std::string& deviceKey)
{
    load();
    if (m_records.devices.erase(deviceKey) == 0) {
        return false;
    }
    save();
    return true;
}
