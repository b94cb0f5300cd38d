#pragma once

#include "Bytes.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

// The TLV8 bodies of HomeKit pairing: items of a type byte, a length byte and that many value
// bytes. A value longer than 255 bytes goes as consecutive items of one type, each of 255
// bytes but the last; a reader joins them. Two values of one type in a row are kept apart by
// a separator item (type FF, no value).
class Tlv8
{
public:
    enum Type : std::uint8_t
    {
        Method = 0x00,
        Identifier = 0x01,
        Salt = 0x02,
        PublicKey = 0x03,
        Proof = 0x04,
        EncryptedData = 0x05,
        State = 0x06,
        Error = 0x07,
        Signature = 0x0A,
        Flags = 0x13,
        Separator = 0xFF,
    };

    // What pairing answers with in an Error item.
    enum class Failure : std::uint8_t
    {
        Unknown = 1,
        Authentication = 2,
        Backoff = 3,
        MaxPeers = 4,
        MaxTries = 5,
        Unavailable = 6,
        Busy = 7,
    };
    static const char* name(Failure failure);
    // The answer of a failed step: {State, Error}.
    static Tlv8 failed(int state, Failure failure);

    // Reads a body of at most maxBody bytes. None, with `problem` saying why, when an item runs
    // past the end, the body is too long, or a type comes back after other items (a value
    // given twice).
    static std::optional<Tlv8> parse(ByteView body, std::string& problem);
    static constexpr std::size_t maxBody = 16 * 1024;

    Tlv8& add(Type type, ByteView value);
    Tlv8& addByte(Type type, std::uint8_t value);
    Bytes serialize() const;

    // The joined value of a type; none when absent.
    const Bytes* get(Type type) const;
    // A value read as an unsigned little-endian number of 1 to 8 bytes; none otherwise.
    std::optional<std::uint64_t> number(Type type) const;

private:
    std::vector<std::pair<std::uint8_t, Bytes>> items_;
};
