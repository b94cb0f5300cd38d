#pragma once

#include <optional>
#include <string>

class RandomSource;

// A new pairing identifier for this sender: a UUID made of 16 random bytes, upper case;
// nothing when no random bytes could be had.
std::optional<std::string> randomPairingIdentifier(RandomSource& random);
