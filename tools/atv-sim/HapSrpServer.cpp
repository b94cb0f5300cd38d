#include "HapSrpServer.h"

#include "Crypto.h"

#include <openssl/bn.h>

#include <stdexcept>

namespace {

constexpr std::string_view user = "Pair-Setup";
constexpr std::uint8_t generator = 5;

struct Group
{
    Group() : prime(BN_get_rfc3526_prime_3072(nullptr)), base(bignum::fromWord(generator))
    {
        if (!prime)
            throw std::runtime_error("SRP group set-up failed");
    }

    BigNumber prime;
    BigNumber base;
};

} // namespace

HapSrpServer::HapSrpServer(ByteView password, ByteView salt) : salt_(salt.begin(), salt.end())
{
    Group group;
    BignumContext ctx = bignum::context();

    Bytes identity = crypto::sha512(concat({asBytes(user), asBytes(":"), password}));
    Bytes xInput = concat({salt_, identity});
    Bytes xDigest = crypto::sha512(xInput);
    BigNumber x = bignum::fromBytes(xDigest);
    crypto::wipe(identity);
    crypto::wipe(xInput);
    crypto::wipe(xDigest);

    verifier_ = bignum::zero();
    bignum::check(BN_mod_exp(verifier_.get(), group.base.get(), x.get(), group.prime.get(), ctx.get()),
                  "BN_mod_exp v");

    Bytes secretBytes = crypto::randomBytes(32);
    secret_ = bignum::fromBytes(secretBytes);
    crypto::wipe(secretBytes);

    BigNumber k = bignum::fromBytes(crypto::sha512(concat(
        {bignum::padded(group.prime.get(), numberLength), bignum::padded(group.base.get(), numberLength)})));
    BigNumber kv = bignum::zero();
    BigNumber gb = bignum::zero();
    BigNumber publicNumber = bignum::zero();
    bignum::check(BN_mod_mul(kv.get(), k.get(), verifier_.get(), group.prime.get(), ctx.get()),
                  "BN_mod_mul kv");
    bignum::check(BN_mod_exp(gb.get(), group.base.get(), secret_.get(), group.prime.get(), ctx.get()),
                  "BN_mod_exp g^b");
    bignum::check(BN_mod_add(publicNumber.get(), kv.get(), gb.get(), group.prime.get(), ctx.get()),
                  "BN_mod_add B");
    publicValue_ = bignum::padded(publicNumber.get(), numberLength);
}

HapSrpServer::~HapSrpServer()
{
    crypto::wipe(sessionKey_);
    crypto::wipe(expectedClientProof_);
}

bool HapSrpServer::receiveClientValue(ByteView clientValue)
{
    if (clientValue.empty() || clientValue.size() > numberLength)
        return false;
    Group group;
    BignumContext ctx = bignum::context();

    BigNumber a = bignum::fromBytes(clientValue);
    BigNumber aModN = bignum::zero();
    bignum::check(BN_nnmod(aModN.get(), a.get(), group.prime.get(), ctx.get()), "BN_nnmod A");
    if (BN_is_zero(aModN.get()))
        return false;
    clientValue_.assign(clientValue.begin(), clientValue.end());

    BigNumber u =
        bignum::fromBytes(crypto::sha512(concat({bignum::padded(a.get(), numberLength), publicValue_})));
    if (BN_is_zero(u.get()))
        return false;

    // S = (A v^u)^b mod N
    BigNumber vu = bignum::zero();
    BigNumber base = bignum::zero();
    BigNumber s = bignum::zero();
    bignum::check(BN_mod_exp(vu.get(), verifier_.get(), u.get(), group.prime.get(), ctx.get()),
                  "BN_mod_exp v^u");
    bignum::check(BN_mod_mul(base.get(), a.get(), vu.get(), group.prime.get(), ctx.get()),
                  "BN_mod_mul A v^u");
    bignum::check(BN_mod_exp(s.get(), base.get(), secret_.get(), group.prime.get(), ctx.get()),
                  "BN_mod_exp S");

    Bytes premaster = bignum::minimal(s.get());
    sessionKey_ = crypto::sha512(premaster);
    crypto::wipe(premaster);

    Bytes primeDigest = crypto::sha512(bignum::padded(group.prime.get(), numberLength));
    static constexpr std::uint8_t generatorByte[] = {generator};
    Bytes generatorDigest = crypto::sha512(generatorByte);
    for (std::size_t i = 0; i < primeDigest.size(); ++i)
        primeDigest[i] ^= generatorDigest[i];
    expectedClientProof_ = crypto::sha512(
        concat({primeDigest, crypto::sha512(asBytes(user)), salt_, clientValue_, publicValue_, sessionKey_}));
    return true;
}

Bytes HapSrpServer::serverProof() const
{
    return crypto::sha512(concat({clientValue_, expectedClientProof_, sessionKey_}));
}
