#pragma once

// The framing of an encrypted HomeKit-style session: the AirPlay control connection after
// pair-verify (or a transient pair-setup), and the event connection. Each direction is a run of
// blocks, each
//     length (2 bytes, little-endian) | ChaCha20-Poly1305 ciphertext (length bytes) | tag (16 bytes)
// with the two length bytes as additional data and, as nonce, four zero bytes followed by the
// block's number as a 64-bit little-endian counter, counted from 0 in each direction.

#include <cstddef>
#include <cstdint>
#include <vector>

struct SessionKeys
{
    uint8_t write[32]; // what we send
    uint8_t read[32];  // what we receive
};

// From the shared secret of pair-verify (or the SRP key of a transient pair-setup), with
// HKDF-SHA-512 and salt "Control-Salt": we write with "Control-Write-Encryption-Key" and read
// with "Control-Read-Encryption-Key". False when the derivation fails (keys wiped).
[[nodiscard]] bool session_keys_for_control(const uint8_t* secret, size_t secretLength, SessionKeys* keys);

// The event connection, salt "Events-Salt". The Apple TV counts it as its own outgoing
// connection although we open it, so the names are the other way round: we write with
// "Events-Read-Encryption-Key" and read with "Events-Write-Encryption-Key".
[[nodiscard]] bool session_keys_for_events(const uint8_t* secret, size_t secretLength, SessionKeys* keys);

void session_keys_wipe(SessionKeys* keys);

// One connection's two directions. Not copyable; wipes its keys when destroyed.
class SessionCipher
{
public:
    static constexpr size_t kLengthSize = 2;
    static constexpr size_t kTagSize = 16;
    // Plaintext bytes we put in one block (HomeKit's limit; the Apple TV accepts it). Blocks we
    // receive may carry up to 65535 bytes, the most the length field can say.
    static constexpr size_t kMaxOutgoingBlock = 1024;

    explicit SessionCipher(const SessionKeys& keys);
    ~SessionCipher();
    SessionCipher(const SessionCipher&) = delete;
    SessionCipher& operator=(const SessionCipher&) = delete;

    // Appends the blocks that carry length bytes of data to out (none for no data). False when
    // the cipher fails or the counter is used up; every later call then fails too.
    [[nodiscard]] bool encrypt(const uint8_t* data, size_t length, std::vector<uint8_t>& out);

    // Takes received bytes in pieces of any size; appends the plaintext of every block they
    // complete to out and keeps an incomplete block for the next call. False for a block whose
    // tag does not match: nothing after it can be trusted, the connection is to be closed, and
    // every later call fails too. The plaintext of blocks before the bad one stays in out.
    [[nodiscard]] bool decrypt(const uint8_t* data, size_t length, std::vector<uint8_t>& out);

    // Bytes of an incomplete incoming block held back (at most one block's worth).
    size_t pendingBytes() const { return pending_.size(); }

    // True after a failed encrypt or decrypt.
    bool broken() const { return broken_; }

private:
    SessionKeys keys_;
    uint64_t sent_ = 0;
    uint64_t received_ = 0;
    std::vector<uint8_t> pending_;
    bool broken_ = false;
};
