// The 3072-bit SRP group is read from OpenSSL's own SRP table (its SRP API is deprecated but
// present), a copy apart from the one the simulator takes.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "HapClient.h"

#include "ClientCrypto.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/srp.h>

#include <memory>
#include <stdexcept>

namespace hap {
namespace {

const unsigned char* bytes(std::string_view s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

struct BnFree
{
    void operator()(BIGNUM* n) const { BN_free(n); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn number(std::string_view data)
{
    return Bn(BN_bin2bn(bytes(data), static_cast<int>(data.size()), nullptr));
}

std::string padded(const BIGNUM* n, std::size_t length)
{
    std::string out(length, '\0');
    BN_bn2binpad(n, reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(length));
    return out;
}

std::string minimal(const BIGNUM* n)
{
    std::string out(static_cast<std::size_t>(BN_num_bytes(n)), '\0');
    BN_bn2bin(n, reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext chacha(std::string_view key, std::string_view nonce, std::string_view aad, int encrypt)
{
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int ignored = 0;
    if (key.size() != 32 || nonce.size() != 12 ||
        EVP_CipherInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, bytes(key), bytes(nonce), encrypt) !=
            1 ||
        (!aad.empty() &&
         EVP_CipherUpdate(ctx.get(), nullptr, &ignored, bytes(aad), static_cast<int>(aad.size())) != 1))
        throw std::runtime_error("ChaCha20-Poly1305 set-up failed");
    return ctx;
}

} // namespace

std::string byte(std::uint8_t value)
{
    return std::string(1, static_cast<char>(value));
}

std::string tlv(std::initializer_list<std::pair<std::uint8_t, std::string>> items)
{
    std::string out;
    for (const auto& [type, value] : items) {
        std::size_t at = 0;
        do {
            std::size_t piece = std::min<std::size_t>(value.size() - at, 255);
            out += static_cast<char>(type);
            out += static_cast<char>(piece);
            out += value.substr(at, piece);
            at += piece;
        } while (at < value.size());
    }
    return out;
}

std::optional<std::map<std::uint8_t, std::string>> untlv(std::string_view body)
{
    std::map<std::uint8_t, std::string> out;
    int previous = -1;
    while (!body.empty()) {
        if (body.size() < 2 || body.size() - 2 < static_cast<unsigned char>(body[1]))
            return std::nullopt;
        auto type = static_cast<std::uint8_t>(body[0]);
        std::string_view value = body.substr(2, static_cast<unsigned char>(body[1]));
        body.remove_prefix(2 + value.size());
        if (type == 0xFF) {
            previous = -1;
            continue;
        }
        if (previous == type)
            out[type] += value;
        else
            out[type] = value;
        previous = type;
    }
    return out;
}

std::string hkdf(std::string_view key, std::string_view salt, std::string_view info)
{
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr), EVP_PKEY_CTX_free);
    std::string out(32, '\0');
    std::size_t length = out.size();
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha512()) != 1 ||
        EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), bytes(salt), static_cast<int>(salt.size())) != 1 ||
        EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), bytes(key), static_cast<int>(key.size())) != 1 ||
        EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), bytes(info), static_cast<int>(info.size())) != 1 ||
        EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length) != 1)
        throw std::runtime_error("HKDF failed");
    return out;
}

std::string seal(std::string_view key, std::string_view nonce, std::string_view aad,
                 std::string_view plaintext)
{
    CipherContext ctx = chacha(key, nonce, aad, 1);
    std::string out(plaintext.size() + 16, '\0');
    int length = 0;
    auto* data = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_EncryptUpdate(ctx.get(), data, &length, bytes(plaintext), static_cast<int>(plaintext.size())) !=
            1 ||
        EVP_EncryptFinal_ex(ctx.get(), data + length, &length) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, data + plaintext.size()) != 1)
        throw std::runtime_error("ChaCha20-Poly1305 encryption failed");
    return out;
}

std::optional<std::string> open(std::string_view key, std::string_view nonce, std::string_view aad,
                                std::string_view sealed)
{
    if (sealed.size() < 16)
        return std::nullopt;
    CipherContext ctx = chacha(key, nonce, aad, 0);
    std::string out(sealed.size() - 16, '\0');
    std::string tag(sealed.substr(out.size()));
    int length = 0;
    auto* data = reinterpret_cast<unsigned char*>(out.data());
    EVP_DecryptUpdate(ctx.get(), data, &length, bytes(sealed), static_cast<int>(out.size()));
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 16, tag.data());
    if (EVP_DecryptFinal_ex(ctx.get(), data + length, &length) != 1)
        return std::nullopt;
    return out;
}

std::string labelNonce(std::string_view label)
{
    return std::string(4, '\0') + std::string(label);
}

std::string counterNonce(std::uint64_t counter)
{
    std::string nonce(12, '\0');
    for (int i = 0; i < 8; ++i)
        nonce[4 + i] = static_cast<char>(counter >> (8 * i));
    return nonce;
}

Srp srp(std::string_view pin, std::string_view salt, std::string_view serverPublic)
{
    SRP_gN* group = SRP_get_default_gN("3072");
    const BIGNUM* n = group->N;
    const BIGNUM* g = group->g;
    const std::size_t length = 384;
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
    const std::string user = "Pair-Setup";

    Bn a = number(client::randomBytes(32));
    Bn bigA(BN_new());
    BN_mod_exp(bigA.get(), g, a.get(), n, ctx.get());
    Srp out;
    out.clientPublic = padded(bigA.get(), length);
    std::string bigB = padded(number(serverPublic).get(), length);

    Bn u = number(client::sha512(out.clientPublic + bigB));
    Bn x = number(client::sha512(std::string(salt) + client::sha512(user + ":" + std::string(pin))));
    Bn k = number(client::sha512(padded(n, length) + padded(g, length)));

    // S = (B - k g^x) ^ (a + u x) mod N
    Bn gx(BN_new()), kgx(BN_new()), base(BN_new()), ux(BN_new()), exponent(BN_new()), s(BN_new());
    BN_mod_exp(gx.get(), g, x.get(), n, ctx.get());
    BN_mod_mul(kgx.get(), k.get(), gx.get(), n, ctx.get());
    BN_mod_sub(base.get(), number(serverPublic).get(), kgx.get(), n, ctx.get());
    BN_mul(ux.get(), u.get(), x.get(), ctx.get());
    BN_add(exponent.get(), a.get(), ux.get());
    BN_mod_exp(s.get(), base.get(), exponent.get(), n, ctx.get());

    out.sessionKey = client::sha512(minimal(s.get()));
    std::string hn = client::sha512(padded(n, length));
    std::string hg = client::sha512(minimal(g));
    for (std::size_t i = 0; i < hn.size(); ++i)
        hn[i] = static_cast<char>(hn[i] ^ hg[i]);
    out.clientProof = client::sha512(hn + client::sha512(user) + std::string(salt) + out.clientPublic +
                                     std::string(serverPublic) + out.sessionKey);
    out.serverProof = client::sha512(out.clientPublic + out.clientProof + out.sessionKey);
    return out;
}

} // namespace hap
