#pragma once

// Pairings kept for this run only: what the tests use, and what a desktop without a Secret
// Service or a writable data folder falls back to.

#include "pairing/PairingMemory.h"

#include <map>

class RandomSource;

class RunPairingMemory : public PairingMemory
{
public:
    explicit RunPairingMemory(RandomSource& random);

    std::optional<PairingIdentity> identity() override;
    std::optional<RememberedPairing> recall(const std::string& deviceKey) override;
    bool remember(const std::string& deviceKey, const RememberedPairing& pairing) override;
    bool forget(const std::string& deviceKey) override;

private:
    RandomSource& m_random;
    std::optional<PairingIdentity> m_identity;
    std::map<std::string, RememberedPairing> m_pairings;
};
