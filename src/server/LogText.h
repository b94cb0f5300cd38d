#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// Text that came from the network (or from a file name) as it may stand in a log line:
// printable ASCII as it is, every other byte as \xHH, and at most about `shown` characters
// of that, so that no request can make a log line long or break it.
inline std::string printable(std::string_view text, std::size_t shown = 200)
{
    std::string out;
    std::size_t used = 0;
    for (; used < text.size() && out.size() < shown; ++used) {
        const auto byte = static_cast<unsigned char>(text[used]);
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            out.push_back(text[used]);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        }
    }
    if (used < text.size()) {
        out += "...";
    }
    return out;
}
