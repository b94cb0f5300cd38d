#pragma once

#include "Bytes.h"
#include "Ed25519Key.h"

#include <map>
#include <optional>
#include <string>

// What a HomeKit-style receiver remembers: its own pairing identifier and long-term Ed25519
// key, and the controllers paired with it (identifier and Ed25519 public key). Kept for the
// run, or in a file that later runs read:
//   accessory <identifier> <seed in hex>
//   controller <identifier in hex> <public key in hex>
// one line each; the file is rewritten whole (through a temporary file and a rename, readable
// by its owner only) after every change. Used on the network thread only.
class PairingStore
{
public:
    // Without a path: a new identity, kept for the run. With one: read from the file, or a new
    // identity written to it when the file does not exist. Throws std::runtime_error, saying
    // why, for a file that cannot be read or written or is not as above.
    explicit PairingStore(std::string path);

    const std::string& identifier() const { return identifier_; }
    const Ed25519Key& identity() const { return identity_; }

    std::optional<Bytes> controllerKey(const std::string& identifier) const;

    enum class Added
    {
        New,
        Replaced, // the identifier was paired already; its key is the new one now
        Full,     // nothing added: maxControllers are paired
    };
    Added add(const std::string& identifier, ByteView publicKey);
    // Whether the identifier was paired.
    bool forget(const std::string& identifier);
    // How many were paired.
    std::size_t forgetAll();

    static constexpr std::size_t maxControllers = 16;
    static constexpr std::size_t maxIdentifier = 128;
    static constexpr std::size_t maxFileSize = 64 * 1024;

private:
    void load();
    void save() const;

    std::string path_;
    std::string identifier_;
    Ed25519Key identity_;
    std::map<std::string, Bytes> controllers_;
};
