#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The controller's side of HomeKit-style pairing and of the encrypted connection, computed
// with OpenSSL straight from the published rules, so that tests can check the simulator's
// receiver byte for byte. Byte strings are std::string.
namespace hap {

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
};

// TLV8: values over 255 bytes split into items of 255, the reader joining consecutive items of
// one type.
std::string tlv(std::initializer_list<std::pair<std::uint8_t, std::string>> items);
// None when an item runs past the end.
std::optional<std::map<std::uint8_t, std::string>> untlv(std::string_view body);
std::string byte(std::uint8_t value);

// HKDF-SHA-512, 32 bytes.
std::string hkdf(std::string_view key, std::string_view salt, std::string_view info);
// ChaCha20-Poly1305: ciphertext and 16-byte tag.
std::string seal(std::string_view key, std::string_view nonce, std::string_view aad,
                 std::string_view plaintext);
std::optional<std::string> open(std::string_view key, std::string_view nonce, std::string_view aad,
                                std::string_view sealed);
// Four zero bytes and an eight-byte label ("PS-Msg05").
std::string labelNonce(std::string_view label);
// Four zero bytes and a 64-bit little-endian counter.
std::string counterNonce(std::uint64_t counter);

// SRP-6a of HomeKit pair-setup, the client's side: 3072-bit group (OpenSSL's copy of RFC
// 5054's), g = 5, SHA-512, user "Pair-Setup". A is sent padded to 384 bytes.
struct Srp
{
    std::string clientPublic; // A, 384 bytes
    std::string clientProof;  // M1
    std::string sessionKey;   // K = H(S)
    std::string serverProof;  // the M2 the accessory must send
};
Srp srp(std::string_view pin, std::string_view salt, std::string_view serverPublic);

} // namespace hap
