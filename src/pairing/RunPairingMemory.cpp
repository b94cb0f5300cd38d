#include "pairing/RunPairingMemory.h"

#include "crypto/RandomSource.h"

#include <array>

namespace {

// A pairing identifier in the form of a UUID, from 16 random bytes.
std::optional<std::string> randomIdentifier(RandomSource& random)
{
    std::array<uint8_t, 16> bytes{};
    if (!random.fill(bytes.data(), bytes.size())) {
        return std::nullopt;
    }
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

} // namespace

RunPairingMemory::RunPairingMemory(RandomSource& random) : m_random(random) {}

std::optional<PairingIdentity> RunPairingMemory::identity()
{
    if (!m_identity) {
        if (const auto identifier = randomIdentifier(m_random)) {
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
