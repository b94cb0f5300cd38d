#include "pairing/Tlv8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> values)
{
    std::vector<uint8_t> out;
    for (int value : values) {
        out.push_back(static_cast<uint8_t>(value));
    }
    return out;
}

std::vector<uint8_t> filled(size_t length, uint8_t first)
{
    std::vector<uint8_t> out(length);
    for (size_t i = 0; i < length; ++i) {
        out[i] = static_cast<uint8_t>(first + i);
    }
    return out;
}

TEST(Tlv8, EncodesItemsInOrder)
{
    Tlv8 message;
    message.addByte(tlv8::Method, 0);
    message.addByte(tlv8::State, 1);
    message.add(tlv8::Identifier, std::vector<uint8_t>{'a', 'b'});
    message.add(tlv8::Proof, std::vector<uint8_t>{});
    EXPECT_EQ(message.encode(), bytes({0x00, 1, 0, 0x06, 1, 1, 0x01, 2, 'a', 'b', 0x04, 0}));
}

TEST(Tlv8, SplitsLongValuesAndJoinsThemAgain)
{
    for (size_t length : {size_t{254}, size_t{255}, size_t{256}, size_t{384}, size_t{510}, size_t{511}}) {
        SCOPED_TRACE(length);
        const std::vector<uint8_t> value = filled(length, 7);
        Tlv8 message;
        message.addByte(tlv8::State, 3);
        message.add(tlv8::PublicKey, value);
        message.addByte(tlv8::Error, 2);
        const std::vector<uint8_t> encoded = message.encode();

        // Pieces of 255 bytes and then the rest, all of the same type.
        const size_t pieces = (length + 254) / 255;
        EXPECT_EQ(encoded.size(), 3 + 2 * pieces + length + 3);
        EXPECT_EQ(encoded[3], tlv8::PublicKey);
        EXPECT_EQ(encoded[4], std::min<size_t>(255, length));

        const std::optional<Tlv8> decoded = Tlv8::decode(encoded);
        ASSERT_TRUE(decoded);
        ASSERT_NE(decoded->single(tlv8::PublicKey), nullptr);
        EXPECT_EQ(*decoded->single(tlv8::PublicKey), value);
        EXPECT_EQ(decoded->singleByte(tlv8::State), 3);
        EXPECT_EQ(decoded->singleByte(tlv8::Error), 2);
    }
}

TEST(Tlv8, SeparatorsKeepValuesOfOneTypeApart)
{
    Tlv8 message;
    message.add(tlv8::Identifier, filled(255, 0));
    message.add(tlv8::Identifier, filled(3, 9));
    const std::vector<uint8_t> encoded = message.encode();
    ASSERT_EQ(encoded.size(), 2 + 255 + 2 + 2 + 3);
    EXPECT_EQ(encoded[257], tlv8::Separator);
    EXPECT_EQ(encoded[258], 0);

    const std::optional<Tlv8> decoded = Tlv8::decode(encoded);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->contains(tlv8::Identifier));
    EXPECT_EQ(decoded->single(tlv8::Identifier), nullptr) << "two values: no single one";
    EXPECT_FALSE(decoded->contains(tlv8::Separator));
}

TEST(Tlv8, ReadsWhatOthersMayWrite)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> encoded;
        uint8_t type;
        std::optional<std::vector<uint8_t>> single;
    };
    const Case cases[] = {
        {"short pieces still join", bytes({0x03, 1, 0xaa, 0x03, 2, 0xbb, 0xcc}), tlv8::PublicKey,
         bytes({0xaa, 0xbb, 0xcc})},
        {"an empty piece ends nothing", bytes({0x03, 0, 0x03, 1, 0xaa}), tlv8::PublicKey, bytes({0xaa})},
        {"repeated apart: not single", bytes({0x03, 1, 1, 0x06, 1, 2, 0x03, 1, 3}), tlv8::PublicKey,
         std::nullopt},
        {"unknown types are kept and ignored", bytes({0x1b, 1, 1, 0x06, 1, 2}), tlv8::State, bytes({2})},
        {"empty message", {}, tlv8::State, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Tlv8> decoded = Tlv8::decode(c.encoded);
        ASSERT_TRUE(decoded);
        const std::vector<uint8_t>* value = decoded->single(c.type);
        EXPECT_EQ(value != nullptr, c.single.has_value());
        if (value != nullptr && c.single) {
            EXPECT_EQ(*value, *c.single);
        }
    }
    const std::optional<Tlv8> twoBytes = Tlv8::decode(bytes({0x06, 2, 1, 0}));
    ASSERT_TRUE(twoBytes);
    EXPECT_EQ(twoBytes->singleByte(tlv8::State), std::nullopt) << "a state must be one byte";
}

TEST(Tlv8, RefusesTruncatedAndOversizedInput)
{
    const std::vector<uint8_t> good = bytes({0x06, 1, 2, 0x02, 3, 1, 2, 3});
    for (size_t cut = 1; cut < good.size(); ++cut) {
        const std::vector<uint8_t> prefix(good.begin(), good.begin() + static_cast<long>(cut));
        const bool endsOnItem = cut == 3;
        EXPECT_EQ(Tlv8::decode(prefix).has_value(), endsOnItem) << "cut at " << cut;
    }
    EXPECT_FALSE(Tlv8::decode(bytes({0x05, 255})));

    // 256 items of 254 bytes each fill the limit exactly.
    std::vector<uint8_t> largest;
    while (largest.size() < Tlv8::kMaxEncodedSize) {
        largest.push_back(0x05);
        largest.push_back(254);
        largest.resize(largest.size() + 254, 0x11);
    }
    ASSERT_EQ(largest.size(), Tlv8::kMaxEncodedSize);
    EXPECT_TRUE(Tlv8::decode(largest));
    largest.push_back(0x06);
    largest.push_back(0);
    EXPECT_FALSE(Tlv8::decode(largest)) << "one item more is too much";
}

// Random bytes never crash the reader, and whatever it reads encodes back to something it reads
// the same way.
TEST(Tlv8, HostileBytesAreReadSafely)
{
    std::mt19937 generator(8);
    for (int run = 0; run < 5000; ++run) {
        std::vector<uint8_t> input(generator() % 600);
        for (uint8_t& byte : input) {
            byte = static_cast<uint8_t>(generator() % 4 == 0 ? generator() % 8 : generator());
        }
        const std::optional<Tlv8> decoded = Tlv8::decode(input);
        if (!decoded) {
            continue;
        }
        const std::optional<Tlv8> again = Tlv8::decode(decoded->encode());
        ASSERT_TRUE(again);
        for (int type = 0; type < 256; ++type) {
            const std::vector<uint8_t>* first = decoded->single(static_cast<uint8_t>(type));
            const std::vector<uint8_t>* second = again->single(static_cast<uint8_t>(type));
            ASSERT_EQ(first != nullptr, second != nullptr) << "type " << type;
            if (first != nullptr) {
                ASSERT_EQ(*first, *second);
            }
        }
    }
}

} // namespace
