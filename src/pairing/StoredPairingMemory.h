#pragma once

// Pairings kept between runs in a PairingStorage: read on first use, written whole on every
// change. What the storage holds and cannot be trusted is set aside, and memory starts over;
// storage that cannot be read now is left as it is, and pairings made meanwhile hold for this
// run only.

#include "pairing/PairingMemory.h"
#include "pairing/PairingRecords.h"

#include <memory>

class PairingStorage;
class RandomSource;

class StoredPairingMemory : public PairingMemory
{
public:
    StoredPairingMemory(std::unique_ptr<PairingStorage> storage, RandomSource& random);
    ~StoredPairingMemory() override;

    std::optional<PairingIdentity> identity() override;
    std::optional<RememberedPairing> recall(const std::string& deviceKey) override;
    bool remember(const std::string& deviceKey, const RememberedPairing& pairing) override;
    bool forget(const std::string& deviceKey) override;

private:
    void load();
    bool save();

    std::unique_ptr<PairingStorage> m_storage;
    RandomSource& m_random;
    bool m_loaded = false;
    // False once the storage could not be read: it is then not overwritten in this run.
    bool m_writable = true;
    PairingRecords m_records;
};
