#pragma once

#include "Bignum.h"
#include "Bytes.h"

#include <string_view>

// The accessory's side of SRP-6a as HomeKit pair-setup uses it: the 3072-bit group of
// RFC 5054 (the prime of RFC 3526, g = 5), SHA-512, user name "Pair-Setup".
//   x = H(s || H(I ":" P)), s as sent; v = g^x; B = (k v + g^b) mod N, k = H(N || PAD(g))
//   u = H(PAD(A) || PAD(B)); S = (A v^u)^b mod N; K = H(S), S without leading zero bytes
//   M1 = H(H(N) xor H(g) || H(I) || s || A || B || K), A as the client sent it, B as sent
//        here (padded to 384 bytes), H(g) over the one byte 05
//   M2 = H(A || M1 || K)
class HapSrpServer
{
public:
    static constexpr std::size_t numberLength = 384; // bytes of N, and of B as sent

    // Draws b (32 bytes) and computes v and B.
    HapSrpServer(ByteView password, ByteView salt);
    ~HapSrpServer();
    HapSrpServer(const HapSrpServer&) = delete;
    HapSrpServer& operator=(const HapSrpServer&) = delete;

    const Bytes& salt() const { return salt_; }
    // B, padded to 384 bytes.
    const Bytes& publicValue() const { return publicValue_; }

    // Takes the client's A and computes S, K and the proof this side expects. False when A is
    // longer than N, 0 mod N, or u is 0: the exchange cannot go on.
    bool receiveClientValue(ByteView clientValue);

    // The client proof M1 a client with the same password sends.
    const Bytes& expectedClientProof() const { return expectedClientProof_; }
    // M2 = H(A || M1 || K) for the expected M1.
    Bytes serverProof() const;
    // K, 64 bytes.
    const Bytes& sessionKey() const { return sessionKey_; }

private:
    Bytes salt_;
    BigNumber verifier_;
    BigNumber secret_;
    Bytes publicValue_;
    Bytes clientValue_;
    Bytes expectedClientProof_;
    Bytes sessionKey_;
};
