#include "HostilePlists.h"

#include <cstdint>
#include <vector>

namespace {

void appendBigEndian(std::string& out, std::uint64_t value, std::size_t size)
{
    for (std::size_t i = size; i-- > 0;)
        out += static_cast<char>(value >> (8 * i) & 0xff);
}

// Object 0 is the top dictionary {key: object 2}, object 1 the key; objects 2 and on are
// arrays, array i holding the objects children[i] names; the last object is true. Offsets and
// references are 4 bytes wide.
std::string dictionaryOverArrays(const std::string& key,
                                 const std::vector<std::vector<std::uint32_t>>& children)
{
    constexpr std::size_t width = 4;
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    offsets.push_back(out.size());
    out += '\xd1';
    appendBigEndian(out, 1, width);
    appendBigEndian(out, 2, width);
    offsets.push_back(out.size());
    out += static_cast<char>(0x50 | key.size());
    out += key;
    for (const std::vector<std::uint32_t>& refs : children) {
        offsets.push_back(out.size());
        out += static_cast<char>(0xa0 | refs.size());
        for (std::uint32_t ref : refs)
            appendBigEndian(out, ref, width);
    }
    offsets.push_back(out.size());
    out += '\x09';
    std::uint64_t table = out.size();
    for (std::uint64_t offset : offsets)
        appendBigEndian(out, offset, width);
    out += std::string(6, '\0');
    out += static_cast<char>(width);
    out += static_cast<char>(width);
    appendBigEndian(out, offsets.size(), 8);
    appendBigEndian(out, 0, 8);
    appendBigEndian(out, table, 8);
    return out;
}

} // namespace

namespace hostile {

std::string nestedPlist(std::size_t depth, const std::string& key)
{
    std::vector<std::vector<std::uint32_t>> children(depth);
    for (std::size_t i = 0; i < depth; ++i)
        children[i] = {static_cast<std::uint32_t>(3 + i)};
    return dictionaryOverArrays(key, children);
}

std::string doublingPlist(std::size_t levels, const std::string& key)
{
    std::vector<std::vector<std::uint32_t>> children(levels);
    for (std::size_t i = 0; i < levels; ++i)
        children[i] = {static_cast<std::uint32_t>(3 + i), static_cast<std::uint32_t>(3 + i)};
    return dictionaryOverArrays(key, children);
}

std::string selfContainingPlist(const std::string& key)
{
    return dictionaryOverArrays(key, {{2}});
}

} // namespace hostile
