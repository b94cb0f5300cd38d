#include "PlistBuilder.h"

#include <plist/plist.h>

#include <stdexcept>

void PlistBuilder::Free::operator()(void* node) const
{
    plist_free(static_cast<plist_t>(node));
}

PlistBuilder::PlistBuilder() : root_(plist_new_dict()) {}

void* PlistBuilder::release()
{
    return root_.release();
}

PlistBuilder& PlistBuilder::text(const char* key, const std::string& value)
{
    plist_dict_set_item(root_.get(), key, plist_new_string(value.c_str()));
    return *this;
}

PlistBuilder& PlistBuilder::integer(const char* key, std::uint64_t value)
{
    plist_dict_set_item(root_.get(), key, plist_new_uint(value));
    return *this;
}

PlistBuilder& PlistBuilder::real(const char* key, double value)
{
    plist_dict_set_item(root_.get(), key, plist_new_real(value));
    return *this;
}

PlistBuilder& PlistBuilder::boolean(const char* key, bool value)
{
    plist_dict_set_item(root_.get(), key, plist_new_bool(value ? 1 : 0));
    return *this;
}

PlistBuilder& PlistBuilder::data(const char* key, ByteView value)
{
    plist_dict_set_item(root_.get(), key,
                        plist_new_data(reinterpret_cast<const char*>(value.data()), value.size()));
    return *this;
}

PlistBuilder& PlistBuilder::dictionary(const char* key, PlistBuilder&& value)
{
    plist_dict_set_item(root_.get(), key, static_cast<plist_t>(value.release()));
    return *this;
}

PlistBuilder& PlistBuilder::array(const char* key, std::vector<PlistBuilder>&& dictionaries)
{
    plist_t array = plist_new_array();
    for (PlistBuilder& dictionary : dictionaries)
        plist_array_append_item(array, static_cast<plist_t>(dictionary.release()));
    plist_dict_set_item(root_.get(), key, array);
    return *this;
}

Bytes PlistBuilder::binary() const
{
    char* bin = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(static_cast<plist_t>(root_.get()), &bin, &length);
    if (!bin)
        throw std::runtime_error("plist_to_bin failed");
    Bytes out(reinterpret_cast<std::uint8_t*>(bin), reinterpret_cast<std::uint8_t*>(bin) + length);
    plist_to_bin_free(bin);
    return out;
}

std::string PlistBuilder::xml() const
{
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(static_cast<plist_t>(root_.get()), &xml, &length);
    if (!xml)
        throw std::runtime_error("plist_to_xml failed");
    std::string out(xml, length);
    plist_to_xml_free(xml);
    return out;
}
