#pragma once

#include <string>

// Four random decimal digits, each PIN equally likely: what an Apple TV shows to pair with.
std::string randomPin();
