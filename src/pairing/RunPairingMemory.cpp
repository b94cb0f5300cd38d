#include "pairing/RunPairingMemory.h"

#include "pairing/PairingIdentifier.h"

RunPairingMemory::RunPairingMemory(RandomSource& random) : m_random(random) {}

std::optional<PairingIdentity> RunPairingMemory::identity()
{
    if (!m_identity) {
        if (const auto identifier = randomPairingIdentifier(m_random)) {
            m_identity = PairingIdentity::generate(*identifier, m_random);
        }
    }
    return m_identity;
}

std::optional<RememberedPairing> RunPairingMemory::recall(const std::string& deviceKey)
{
    const auto found = m_pairings.find(deviceKey);
    if (found == m_pairings.end()) {
        return std::nullopt;
    }
    return found->second;
}

bool RunPairingMemory::remember(const std::string& deviceKey, const RememberedPairing& pairing)
{
    m_pairings[deviceKey] = pairing;
    return true;
}

bool RunPairingMemory::forget(const std::string& deviceKey)
{
    return m_pairings.erase(deviceKey) > 0;
}
