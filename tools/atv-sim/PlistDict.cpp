#include "PlistDict.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <vector>

void PlistDict::Free::operator()(void* node) const
{
    plist_free(static_cast<plist_t>(node));
}

namespace {

constexpr std::string_view binaryMagic = "bplist00";

// A big-endian unsigned number of `size` bytes (1 to 8) at `at`; none when it runs past `end`.
std::optional<std::uint64_t> bigEndian(ByteView bytes, std::uint64_t at, std::uint64_t size,
                                       std::uint64_t end)
{
    if (size == 0 || size > 8 || at > end || end - at < size)
        return std::nullopt;
    std::uint64_t value = 0;
    for (std::uint64_t i = 0; i < size; ++i)
        value = value << 8 | bytes[at + i];
    return value;
}

// Whether a binary property list's top object is a dictionary, its keys texts, and every
// object reached from it plain (null, boolean, number, date, data, text or uid) or a container
// (array, set, dictionary) no deeper than `maxDepth` containers, every offset and reference in
// bounds. The walk counts every object each time it is reached and stops past maxObjects, so
// that a list that shares its objects over and over, or holds itself, is refused.
bool isBoundedBinaryDictionary(ByteView body, std::size_t maxDepth)
{
    constexpr std::uint64_t trailerSize = 32;
    constexpr std::size_t maxObjects = 512;
    if (body.size() < binaryMagic.size() + trailerSize + 1)
        return false;
    const std::uint64_t trailer = body.size() - trailerSize;
    const std::uint64_t offsetSize = body[trailer + 6];
    const std::uint64_t refSize = body[trailer + 7];
    std::optional<std::uint64_t> objects = bigEndian(body, trailer + 8, 8, body.size());
    std::optional<std::uint64_t> top = bigEndian(body, trailer + 16, 8, body.size());
    std::optional<std::uint64_t> table = bigEndian(body, trailer + 24, 8, body.size());
    if (!objects || !top || !table || *objects == 0 || *objects > body.size() || *top >= *objects ||
        offsetSize == 0 || offsetSize > 8 || refSize == 0 || refSize > 8 || *table > trailer ||
        (trailer - *table) / offsetSize < *objects)
        return false;
    // Where an object starts (its marker byte), or none when that is out of bounds.
    auto objectOffset = [&](std::uint64_t object) -> std::optional<std::uint64_t> {
        if (object >= *objects)
            return std::nullopt;
        std::optional<std::uint64_t> offset =
            bigEndian(body, *table + object * offsetSize, offsetSize, trailer);
        if (!offset || *offset < binaryMagic.size() || *offset >= *table)
            return std::nullopt;
        return *offset;
    };
    struct Visit
    {
        std::uint64_t object;
        std::size_t depth; // containers above it
        bool key;
    };
    std::vector<Visit> toVisit = {{*top, 0, false}};
    std::size_t visited = 0;
    while (!toVisit.empty()) {
        Visit visit = toVisit.back();
        toVisit.pop_back();
        std::optional<std::uint64_t> at = objectOffset(visit.object);
        if (!at || ++visited > maxObjects)
            return false;
        std::uint8_t kind = body[*at] >> 4;
        bool text = kind == 0x5 || kind == 0x6;
        bool plain = text || kind <= 0x4 || kind == 0x8;
        bool container = kind == 0xA || kind == 0xC || kind == 0xD;
        if (visit.key ? !text : (visit.depth == 0 ? kind != 0xD : !plain && !container))
            return false;
        if (!container)
            continue;
        if (visit.depth + 1 > maxDepth)
            return false;
        std::uint64_t count = body[*at] & 0x0F;
        std::uint64_t refs = *at + 1;
        if (count == 0x0F) {
            if (refs >= *table || body[refs] >> 4 != 0x1 || (body[refs] & 0x0F) > 3)
                return false;
            std::uint64_t countSize = 1ull << (body[refs] & 0x0F);
            std::optional<std::uint64_t> longCount = bigEndian(body, refs + 1, countSize, *table);
            if (!longCount)
                return false;
            count = *longCount;
            refs += 1 + countSize;
        }
        std::uint64_t refCount = kind == 0xD ? 2 * count : count;
        if (count > maxObjects || (*table - refs) / refSize < refCount)
            return false;
        for (std::uint64_t i = 0; i < refCount; ++i) {
            std::optional<std::uint64_t> ref = bigEndian(body, refs + i * refSize, refSize, *table);
            if (!ref)
                return false;
            toVisit.push_back({*ref, visit.depth + 1, kind == 0xD && i < count});
        }
    }
    return true;
}

// Whether an XML property list holds so few containers that no nesting can hurt.
bool hasFewContainers(std::string_view text, std::size_t limit)
{
    std::size_t containers = 0;
    for (std::string_view tag : {"<dict", "<array"}) {
        for (std::size_t at = text.find(tag); at != std::string_view::npos; at = text.find(tag, at + 1)) {
            if (++containers > limit)
                return false;
        }
    }
    return true;
}

} // namespace

PlistDict::PlistDict(void* root) : root_(root) {}

std::optional<PlistDict> PlistDict::parse(ByteView body, std::size_t maxDepth)
{
    // A dictionary of plain values in XML holds one container; more are allowed as nesting is.
    constexpr std::size_t flatXmlContainers = 4;
    constexpr std::size_t nestedXmlContainers = 64;
    if (body.empty() || body.size() > UINT32_MAX)
        return std::nullopt;
    bool binary = asText(body.first(std::min(body.size(), binaryMagic.size()))) == binaryMagic;
    if (binary ? !isBoundedBinaryDictionary(body, maxDepth)
               : !hasFewContainers(asText(body), maxDepth <= 1 ? flatXmlContainers : nestedXmlContainers))
        return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(body.data()), static_cast<std::uint32_t>(body.size()),
                      &root);
    if (!root)
        return std::nullopt;
    if (plist_get_node_type(root) != PLIST_DICT) {
        plist_free(root);
        return std::nullopt;
    }
    return PlistDict(root);
}

bool PlistDict::has(const char* key) const
{
    return plist_dict_get_item(root_.get(), key) != nullptr;
}

std::optional<Bytes> PlistDict::data(const char* key) const
{
    plist_t node = plist_dict_get_item(root_.get(), key);
    if (!node || plist_get_node_type(node) != PLIST_DATA)
        return std::nullopt;
    char* value = nullptr;
    std::uint64_t length = 0;
    plist_get_data_val(node, &value, &length);
    Bytes out(reinterpret_cast<std::uint8_t*>(value), reinterpret_cast<std::uint8_t*>(value) + length);
    std::free(value);
    return out;
}

std::optional<std::string> PlistDict::text(const char* key) const
{
    plist_t node = plist_dict_get_item(root_.get(), key);
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return std::nullopt;
    char* value = nullptr;
    plist_get_string_val(node, &value);
    std::string out = value ? value : "";
    std::free(value);
    return out;
}

std::optional<bool> PlistDict::boolean(const char* key) const
{
    plist_t node = plist_dict_get_item(root_.get(), key);
    if (!node || plist_get_node_type(node) != PLIST_BOOLEAN)
        return std::nullopt;
    std::uint8_t value = 0;
    plist_get_bool_val(node, &value);
    return value != 0;
}

std::optional<double> PlistDict::number(const char* key) const
{
    plist_t node = plist_dict_get_item(root_.get(), key);
    if (node && plist_get_node_type(node) == PLIST_REAL) {
        double value = 0;
        plist_get_real_val(node, &value);
        return value;
    }
    if (node && plist_get_node_type(node) == PLIST_UINT) {
        std::uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return static_cast<double>(value);
    }
    return std::nullopt;
}
