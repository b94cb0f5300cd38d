#pragma once

#include "Bytes.h"

#include <memory>

struct evp_pkey_st;

// An Ed25519 signing key: the receiver's long-term identity.
class Ed25519Key
{
public:
    static Ed25519Key generate();
    // The key of a 32-byte seed (RFC 8032's private key); throws for another length.
    static Ed25519Key fromSeed(ByteView seed);

    // The 32-byte seed, for keeping the identity across runs.
    Bytes seed() const;

    const Bytes& publicKey() const { return publicKey_; }
    Bytes sign(ByteView message) const;

private:
    struct Free
    {
        void operator()(evp_pkey_st* key) const;
    };
    explicit Ed25519Key(evp_pkey_st* key);

    std::unique_ptr<evp_pkey_st, Free> key_;
    Bytes publicKey_;
};
