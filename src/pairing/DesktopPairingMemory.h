#pragma once

#include <memory>

class PairingMemory;
class RandomSource;

// The pairings of this user's desktop: in the Secret Service when one runs on the session
// bus, else in the file `orvanta/pairings` below $XDG_DATA_HOME; for this run only when
// neither can be had.
std::unique_ptr<PairingMemory> openDesktopPairingMemory(RandomSource& random);
