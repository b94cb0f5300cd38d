#include "RandomPin.h"

#include "Crypto.h"

#include <cstdio>

std::string randomPin()
{
    std::uint32_t value = 0;
    do {
        Bytes random = crypto::randomBytes(2);
        value = static_cast<std::uint32_t>(random[0] << 8 | random[1]);
    } while (value >= 60000); // a multiple of 10000, so every PIN is equally likely
    char text[8];
    std::snprintf(text, sizeof text, "%04u", value % 10000);
    return text;
}
