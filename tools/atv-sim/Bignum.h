#pragma once

#include "Bytes.h"

#include <memory>

struct bignum_st;
struct bignum_ctx;

// Big numbers for SRP over OpenSSL's BIGNUM: owned values that are cleared when freed, and
// the conversions to and from the byte strings the protocol carries. Each throws
// std::runtime_error when OpenSSL fails.
struct BignumFree
{
    void operator()(bignum_st* n) const;
};
using BigNumber = std::unique_ptr<bignum_st, BignumFree>;

struct BignumContextFree
{
    void operator()(bignum_ctx* ctx) const;
};
using BignumContext = std::unique_ptr<bignum_ctx, BignumContextFree>;

namespace bignum {

BigNumber zero();
BigNumber fromBytes(ByteView bytes);
BigNumber fromHex(const char* hex);
BigNumber fromWord(unsigned long word);
BignumContext context();

// Big-endian, without leading zero bytes.
Bytes minimal(const bignum_st* n);
// Big-endian, left-padded with zero bytes to `length`; throws when the number is longer.
Bytes padded(const bignum_st* n, std::size_t length);

// Throws with `what` unless an OpenSSL call returned 1.
void check(int ok, const char* what);

} // namespace bignum
