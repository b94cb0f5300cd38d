#pragma once

#include <cstddef>
#include <string>

// Binary property lists that a careless reader cannot survive, for tests of what a peer does
// with them. Each is one dictionary {key: value}; the value is what makes it hostile.
namespace hostile {

// The value is an array nested `depth` deep, the innermost holding true.
std::string nestedPlist(std::size_t depth, const std::string& key = "pk");
// The value is an array holding the next array twice, `levels` times over: small on the wire,
// 2^levels leaves to a reader that copies shared references ("billion laughs").
std::string doublingPlist(std::size_t levels, const std::string& key = "pk");
// The value is an array that holds itself.
std::string selfContainingPlist(const std::string& key = "pk");

} // namespace hostile
