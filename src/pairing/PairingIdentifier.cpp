#include "pairing/PairingIdentifier.h"

#include "crypto/RandomSource.h"

#include <array>
#include <cstdint>

std::optional<std::string> randomPairingIdentifier(RandomSource& random)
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
