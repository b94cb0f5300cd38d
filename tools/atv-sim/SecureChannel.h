#pragma once

#include "Bytes.h"

#include <cstdint>
#include <string>
#include <string_view>

// The encryption of a connection after pairing, both directions: each is a run of blocks of a
// 2-byte little-endian length N, N bytes of ChaCha20-Poly1305 ciphertext and its 16-byte tag,
// the two length bytes being the additional data and the nonce the direction's own count of
// blocks from 0. Blocks written here carry at most maxBlock bytes; a block read that declares
// more, or whose tag does not match, ends the channel: nothing more is read from it.
//
// The keys are HKDF-SHA-512 of the pairing's secret. On the control connection the sender
// writes with "Control-Write-Encryption-Key" and the receiver with
// "Control-Read-Encryption-Key" (salt "Control-Salt"); the event connection is the receiver's
// own, so there the receiver writes with "Events-Write-Encryption-Key" and reads with
// "Events-Read-Encryption-Key" (salt "Events-Salt").
class SecureChannel
{
public:
    static SecureChannel control(ByteView secret);
    static SecureChannel events(ByteView secret);

    SecureChannel(Bytes readKey, Bytes writeKey);
    ~SecureChannel();
    SecureChannel(SecureChannel&&) = default;
    SecureChannel& operator=(SecureChannel&&) = default;

    // Takes bytes as they come off the wire and gives the plaintext of every block now whole.
    // A non-empty `problem` says why the channel has ended.
    struct Opened
    {
        std::string plaintext;
        std::string problem;
    };
    Opened open(std::string_view wire);

    // The blocks that carry `plaintext`.
    std::string seal(std::string_view plaintext);

    static constexpr std::size_t maxBlock = 1024;

private:
    Bytes readKey_;
    Bytes writeKey_;
    std::uint64_t blocksRead_ = 0;
    std::uint64_t blocksWritten_ = 0;
    std::string pending_; // the start of a block not yet whole
    bool ended_ = false;
};
