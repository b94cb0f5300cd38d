#pragma once

// TLV8, the item format of HomeKit-style pairing messages: type (1 byte), length (1 byte, at
// most 255), value. A longer value is split into consecutive items of the same type and joined
// again when read; two values of one type in a row are kept apart by a separator item (type
// 0xFF, no value).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tlv8 {

// Item types of the pairing messages.
enum Type : uint8_t
{
    Method = 0x00,
    Identifier = 0x01,
    Salt = 0x02,
    PublicKey = 0x03,
    Proof = 0x04,
    EncryptedData = 0x05,
    State = 0x06,
    Error = 0x07,
    RetryDelay = 0x08,
    Signature = 0x0A,
    Flags = 0x13,
    Separator = 0xFF,
};

// Values of the Error item.
enum ErrorCode : uint8_t
{
    ErrorUnknown = 0x01,
    ErrorAuthentication = 0x02, // wrong PIN, or a pairing the Apple TV does not know
    ErrorBackoff = 0x03,        // wait RetryDelay seconds before trying again
    ErrorMaxPeers = 0x04,       // no room for another pairing
    ErrorMaxTries = 0x05,       // too many failed attempts
    ErrorUnavailable = 0x06,    // pairing is not possible now
    ErrorBusy = 0x07,           // another pairing is under way
};

} // namespace tlv8

class Tlv8
{
public:
    // Encoded messages above this size are refused whole; pairing messages are a few hundred
    // bytes.
    static constexpr size_t kMaxEncodedSize = 64 * 1024;

    Tlv8() = default;
    ~Tlv8();
    Tlv8(const Tlv8&) = default;
    Tlv8(Tlv8&&) = default;
    Tlv8& operator=(const Tlv8&) = default;
    Tlv8& operator=(Tlv8&&) = default;

    void add(uint8_t type, std::span<const uint8_t> value);
    void addByte(uint8_t type, uint8_t value);

    // The items in the order added, split where longer than 255 bytes, with a separator between
    // two items of the same type.
    std::vector<uint8_t> encode() const;

    // Reads a whole message; nothing for bytes that end inside an item or exceed
    // kMaxEncodedSize. Unknown types are kept; separators are dropped.
    static std::optional<Tlv8> decode(std::span<const uint8_t> bytes);

    // The value of the only item of that type: null when there is none or more than one.
    const std::vector<uint8_t>* single(uint8_t type) const;

    // The value of the only item of that type when it is exactly one byte long.
    std::optional<uint8_t> singleByte(uint8_t type) const;

    bool contains(uint8_t type) const;

private:
    struct Item
    {
        uint8_t type;
        std::vector<uint8_t> value;
    };
    std::vector<Item> items_;
};
