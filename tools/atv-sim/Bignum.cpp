#include "Bignum.h"

#include <openssl/bn.h>

#include <stdexcept>

void BignumFree::operator()(bignum_st* n) const
{
    BN_clear_free(n);
}

void BignumContextFree::operator()(bignum_ctx* ctx) const
{
    BN_CTX_free(ctx);
}

namespace bignum {

BigNumber zero()
{
    BigNumber n(BN_new());
    if (!n)
        throw std::runtime_error("BN_new failed");
    return n;
}

BigNumber fromBytes(ByteView bytes)
{
    BigNumber n(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    if (!n)
        throw std::runtime_error("BN_bin2bn failed");
    return n;
}

BigNumber fromHex(const char* hex)
{
    BIGNUM* n = nullptr;
    if (BN_hex2bn(&n, hex) == 0)
        throw std::runtime_error("BN_hex2bn failed");
    return BigNumber(n);
}

BigNumber fromWord(unsigned long word)
{
    BigNumber n = zero();
    check(BN_set_word(n.get(), word), "BN_set_word failed");
    return n;
}

BignumContext context()
{
    BignumContext ctx(BN_CTX_new());
    if (!ctx)
        throw std::runtime_error("BN_CTX_new failed");
    return ctx;
}

Bytes minimal(const bignum_st* n)
{
    Bytes out(static_cast<std::size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, out.data());
    return out;
}

Bytes padded(const bignum_st* n, std::size_t length)
{
    Bytes out(length);
    if (BN_bn2binpad(n, out.data(), static_cast<int>(length)) < 0)
        throw std::runtime_error("number longer than " + std::to_string(length) + " bytes");
    return out;
}

void check(int ok, const char* what)
{
    if (ok != 1)
        throw std::runtime_error(what);
}

} // namespace bignum
