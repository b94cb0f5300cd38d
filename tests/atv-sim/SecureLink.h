#pragma once

#include "SimClient.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The sender's side of an encrypted connection: blocks of a 2-byte little-endian length, the
// ChaCha20-Poly1305 ciphertext and tag, the length as additional data, a nonce counting each
// direction's blocks from 0. On the control connection the sender writes with
// "Control-Write-Encryption-Key" and reads with "Control-Read-Encryption-Key"; on the event
// connection, which is the receiver's, the other way round with the "Events-" keys.
class SecureLink
{
public:
    static SecureLink control(SimClient& client, std::string_view secret);
    static SecureLink events(SimClient& client, std::string_view secret);

    // The blocks of `plaintext`, at most `blockSize` bytes each, the write count advancing.
    std::string seal(std::string_view plaintext, std::size_t blockSize = 1024);
    void send(std::string_view plaintext) { client_.send(seal(plaintext)); }
    // The next whole message (an answer, or a request: its line is then in statusLine); none
    // on time-out, close, or a block that does not open.
    std::optional<HttpReply> read(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    HttpReply exchange(std::string_view request);

    // The longest block read so far.
    std::size_t longestBlock() const { return longestBlock_; }

private:
    SecureLink(SimClient& client, std::string writeKey, std::string readKey);
    bool readBlock(std::chrono::milliseconds timeout);

    SimClient& client_;
    std::string writeKey_;
    std::string readKey_;
    std::uint64_t written_ = 0;
    std::uint64_t read_ = 0;
    std::string plaintext_;
    std::size_t longestBlock_ = 0;
};
