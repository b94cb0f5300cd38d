#include "pairing/Tlv8.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace {

constexpr size_t kMaxItemLength = 255;

} // namespace

Tlv8::~Tlv8()
{
    for (Item& item : items_) {
        OPENSSL_cleanse(item.value.data(), item.value.size());
    }
}

void Tlv8::add(uint8_t type, std::span<const uint8_t> value)
{
    items_.push_back({type, {value.begin(), value.end()}});
}

void Tlv8::addByte(uint8_t type, uint8_t value)
{
    items_.push_back({type, {value}});
}

std::vector<uint8_t> Tlv8::encode() const
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < items_.size(); ++i) {
        const Item& item = items_[i];
        if (i > 0 && items_[i - 1].type == item.type) {
            bytes.push_back(tlv8::Separator);
            bytes.push_back(0);
        }
        size_t offset = 0;
        do {
            const size_t length = std::min(kMaxItemLength, item.value.size() - offset);
            bytes.push_back(item.type);
            bytes.push_back(static_cast<uint8_t>(length));
            bytes.insert(bytes.end(), item.value.begin() + static_cast<std::ptrdiff_t>(offset),
                         item.value.begin() + static_cast<std::ptrdiff_t>(offset + length));
            offset += length;
        } while (offset < item.value.size());
    }
    return bytes;
}

std::optional<Tlv8> Tlv8::decode(std::span<const uint8_t> bytes)
{
    if (bytes.size() > kMaxEncodedSize) {
        return std::nullopt;
    }
    Tlv8 message;
    bool joinable = false; // the previous item may be continued by one of its type
    size_t offset = 0;
    while (offset < bytes.size()) {
        if (bytes.size() - offset < 2) {
            return std::nullopt;
        }
        const uint8_t type = bytes[offset];
        const size_t length = bytes[offset + 1];
        offset += 2;
        if (bytes.size() - offset < length) {
            return std::nullopt;
        }
        const auto value = bytes.subspan(offset, length);
        offset += length;
        if (type == tlv8::Separator) {
            joinable = false;
        } else if (joinable && message.items_.back().type == type) {
            std::vector<uint8_t>& joined = message.items_.back().value;
            joined.insert(joined.end(), value.begin(), value.end());
        } else {
            message.add(type, value);
            joinable = true;
        }
    }
    return message;
}

const std::vector<uint8_t>* Tlv8::single(uint8_t type) const
{
    const std::vector<uint8_t>* found = nullptr;
    for (const Item& item : items_) {
        if (item.type == type) {
            if (found != nullptr) {
                return nullptr;
            }
            found = &item.value;
        }
    }
    return found;
}

std::optional<uint8_t> Tlv8::singleByte(uint8_t type) const
{
    const std::vector<uint8_t>* value = single(type);
    if (value == nullptr || value->size() != 1) {
        return std::nullopt;
    }
    return value->front();
}

bool Tlv8::contains(uint8_t type) const
{
    return std::any_of(items_.begin(), items_.end(), [type](const Item& item) { return item.type == type; });
}
