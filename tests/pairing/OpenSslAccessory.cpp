#include "OpenSslAccessory.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/srp.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace test_accessory {

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        throw std::runtime_error(std::string("OpenSslAccessory: ") + what);
    }
}

} // namespace

Bytes encode(const std::vector<std::pair<uint8_t, Bytes>>& items)
{
    Bytes out;
    for (const auto& [type, value] : items) {
        size_t offset = 0;
        do {
            const size_t length = std::min<size_t>(255, value.size() - offset);
            out.push_back(type);
            out.push_back(static_cast<uint8_t>(length));
            out.insert(out.end(), value.begin() + static_cast<long>(offset),
                       value.begin() + static_cast<long>(offset + length));
            offset += length;
        } while (offset < value.size());
    }
    return out;
}

std::optional<std::map<uint8_t, Bytes>> decode(std::span<const uint8_t> bytes)
{
    std::map<uint8_t, Bytes> items;
    int previous = -1;
    size_t offset = 0;
    while (offset < bytes.size()) {
        if (offset + 2 > bytes.size() || offset + 2 + bytes[offset + 1] > bytes.size()) {
            return std::nullopt;
        }
        const uint8_t type = bytes[offset];
        const Bytes value(bytes.begin() + static_cast<long>(offset + 2),
                          bytes.begin() + static_cast<long>(offset + 2 + bytes[offset + 1]));
        offset += 2 + value.size();
        Bytes& slot = items[type];
        if (previous != type) {
            slot.clear();
        }
        slot.insert(slot.end(), value.begin(), value.end());
        previous = type;
    }
    return items;
}

Bytes hkdfSha512(const Bytes& key, const std::string& salt, const std::string& info)
{
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr), &EVP_PKEY_CTX_free);
    Bytes out(32);
    size_t length = out.size();
    require(context && EVP_PKEY_derive_init(context.get()) == 1 &&
                EVP_PKEY_CTX_set_hkdf_md(context.get(), EVP_sha512()) == 1 &&
                EVP_PKEY_CTX_set1_hkdf_salt(context.get(), reinterpret_cast<const uint8_t*>(salt.data()),
                                            static_cast<int>(salt.size())) == 1 &&
                EVP_PKEY_CTX_set1_hkdf_key(context.get(), key.data(), static_cast<int>(key.size())) == 1 &&
                EVP_PKEY_CTX_add1_hkdf_info(context.get(), reinterpret_cast<const uint8_t*>(info.data()),
                                            static_cast<int>(info.size())) == 1 &&
                EVP_PKEY_derive(context.get(), out.data(), &length) == 1,
            "HKDF");
    return out;
}

namespace {

Bytes nonceOf(const char* label)
{
    Bytes nonce(12, 0);
    std::memcpy(nonce.data() + 4, label, 8);
    return nonce;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

} // namespace

Bytes seal(const Bytes& key, const char* label, const Bytes& plaintext)
{
    const Bytes nonce = nonceOf(label);
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    Bytes out(plaintext.size() + 16);
    int written = 0;
    require(
        EVP_EncryptInit_ex(context.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()) == 1 &&
            EVP_EncryptUpdate(context.get(), out.data(), &written, plaintext.data(),
                              static_cast<int>(plaintext.size())) == 1 &&
            EVP_EncryptFinal_ex(context.get(), out.data() + written, &written) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, 16, out.data() + plaintext.size()) == 1,
        "seal");
    return out;
}

std::optional<Bytes> open(const Bytes& key, const char* label, const Bytes& sealed)
{
    if (sealed.size() < 16) {
        return std::nullopt;
    }
    const Bytes nonce = nonceOf(label);
    const size_t length = sealed.size() - 16;
    Bytes tag(sealed.end() - 16, sealed.end());
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    Bytes out(length);
    int written = 0;
    if (EVP_DecryptInit_ex(context.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()) != 1 ||
        EVP_DecryptUpdate(context.get(), out.data(), &written, sealed.data(), static_cast<int>(length)) !=
            1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, 16, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(context.get(), out.data() + written, &written) != 1) {
        return std::nullopt;
    }
    return out;
}

} // namespace test_accessory

namespace {

using Bytes = test_accessory::Bytes;
using BigNumber = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

void require(bool condition, const char* what)
{
    if (!condition) {
        throw std::runtime_error(std::string("OpenSslAccessory: ") + what);
    }
}

Bytes sha512(const Bytes& bytes)
{
    Bytes digest(64);
    require(EVP_Digest(bytes.data(), bytes.size(), digest.data(), nullptr, EVP_sha512(), nullptr) == 1,
            "SHA-512");
    return digest;
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

Bytes text(const std::string& s)
{
    return {s.begin(), s.end()};
}

BigNumber number(const Bytes& bytes)
{
    return BigNumber(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr), &BN_free);
}

Bytes bytesOf(const BIGNUM* value, size_t padTo = 0)
{
    Bytes bytes(std::max(static_cast<size_t>(BN_num_bytes(value)), padTo));
    require(BN_bn2binpad(value, bytes.data(), static_cast<int>(bytes.size())) >= 0, "BN_bn2binpad");
    return bytes;
}

const SRP_gN* group()
{
    const SRP_gN* g = SRP_get_default_gN("3072");
    require(g != nullptr, "3072-bit group");
    return g;
}

Bytes ed25519Public(const Bytes& seed)
{
    Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()),
            &EVP_PKEY_free);
    Bytes publicKey(32);
    size_t length = publicKey.size();
    require(key && EVP_PKEY_get_raw_public_key(key.get(), publicKey.data(), &length) == 1, "Ed25519 key");
    return publicKey;
}

Bytes ed25519Sign(const Bytes& seed, const Bytes& message)
{
    Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()),
            &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    Bytes signature(64);
    size_t length = signature.size();
    require(key && EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) == 1,
            "Ed25519 sign");
    return signature;
}

bool ed25519Verify(const Bytes& publicKey, const Bytes& message, const Bytes& signature)
{
    Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()),
            &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    return key && signature.size() == 64 &&
           EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(context.get(), signature.data(), 64, message.data(), message.size()) == 1;
}

Bytes x25519Public(const Bytes& secret)
{
    Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()),
            &EVP_PKEY_free);
    Bytes publicKey(32);
    size_t length = publicKey.size();
    require(key && EVP_PKEY_get_raw_public_key(key.get(), publicKey.data(), &length) == 1, "X25519 key");
    return publicKey;
}

Bytes x25519Shared(const Bytes& secret, const Bytes& peer)
{
    Key own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()),
            &EVP_PKEY_free);
    Key other(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size()),
              &EVP_PKEY_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(own.get(), nullptr),
                                                                        &EVP_PKEY_CTX_free);
    Bytes shared(32);
    size_t length = shared.size();
    require(other && context && EVP_PKEY_derive_init(context.get()) == 1 &&
                EVP_PKEY_derive_set_peer(context.get(), other.get()) == 1 &&
                EVP_PKEY_derive(context.get(), shared.data(), &length) == 1,
            "X25519");
    return shared;
}

Bytes state(uint8_t value)
{
    return {value};
}

Bytes refusal(uint8_t stateValue)
{
    return test_accessory::encode({{0x06, state(stateValue)}, {0x07, {0x02}}});
}

} // namespace

OpenSslAccessory::OpenSslAccessory(std::string pin, std::string identifier, uint32_t seed)
    : pin_(std::move(pin)), identifier_(std::move(identifier)), generator_(seed)
{
    secretKey_ = randomBytes(32);
    publicKey_ = ed25519Public(secretKey_);
    strangerKey_ = randomBytes(32);
}

OpenSslAccessory::~OpenSslAccessory() = default;

Bytes OpenSslAccessory::randomBytes(size_t length)
{
    Bytes bytes(length);
    for (uint8_t& byte : bytes) {
        byte = static_cast<uint8_t>(generator_());
    }
    return bytes;
}

Bytes OpenSslAccessory::sign(const Bytes& message) const
{
    return ed25519Sign(signWithOtherKey ? strangerKey_ : secretKey_, message);
}

Bytes OpenSslAccessory::pairSetup(std::span<const uint8_t> request)
{
    const auto items = test_accessory::decode(request);
    require(items && items->count(0x06) == 1 && items->at(0x06).size() == 1, "pair-setup request state");
    switch (items->at(0x06)[0]) {
    case 1:
        return answerSetupM1(*items);
    case 3:
        return answerSetupM3(*items);
    case 5:
        return answerSetupM5(*items);
    default:
        throw std::runtime_error("OpenSslAccessory: unexpected pair-setup state");
    }
}

Bytes OpenSslAccessory::answerSetupM1(const std::map<uint8_t, Bytes>& request)
{
    require(request.count(0x00) == 1 && request.at(0x00) == Bytes{0}, "method 0");
    transient_ = request.count(0x13) == 1 && request.at(0x13) == Bytes{0x10};
    const SRP_gN* g = group();
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> context(BN_CTX_new(), &BN_CTX_free);
    salt_ = randomBytes(16);
    b_ = randomBytes(32);
    const BigNumber x = number(sha512(join({salt_, sha512(text("Pair-Setup:" + pin_))})));
    const BigNumber k = number(sha512(join({bytesOf(g->N), bytesOf(g->g, 384)})));
    BigNumber v(BN_new(), &BN_free), gb(BN_new(), &BN_free), B(BN_new(), &BN_free);
    require(BN_mod_exp(v.get(), g->g, x.get(), g->N, context.get()) == 1 &&
                BN_mod_exp(gb.get(), g->g, number(b_).get(), g->N, context.get()) == 1 &&
                BN_mod_mul(B.get(), k.get(), v.get(), g->N, context.get()) == 1 &&
                BN_mod_add(B.get(), B.get(), gb.get(), g->N, context.get()) == 1,
            "B");
    B_ = bytesOf(B.get(), sendShortB ? 0 : 384);
    return test_accessory::encode({{0x06, state(2)}, {0x02, salt_}, {0x03, B_}});
}

Bytes OpenSslAccessory::answerSetupM3(const std::map<uint8_t, Bytes>& request)
{
    require(request.count(0x03) == 1 && request.count(0x04) == 1, "A and proof");
    const Bytes& A = request.at(0x03);
    const SRP_gN* g = group();
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> context(BN_CTX_new(), &BN_CTX_free);
    const BigNumber x = number(sha512(join({salt_, sha512(text("Pair-Setup:" + pin_))})));
    const BigNumber u = number(sha512(join({bytesOf(number(A).get(), 384), bytesOf(number(B_).get(), 384)})));
    BigNumber v(BN_new(), &BN_free), S(BN_new(), &BN_free);
    require(BN_mod_exp(v.get(), g->g, x.get(), g->N, context.get()) == 1 &&
                BN_mod_exp(S.get(), v.get(), u.get(), g->N, context.get()) == 1 &&
                BN_mod_mul(S.get(), S.get(), number(A).get(), g->N, context.get()) == 1 &&
                BN_mod_exp(S.get(), S.get(), number(b_).get(), g->N, context.get()) == 1,
            "S");
    const Bytes K = sha512(bytesOf(S.get()));
    Bytes hashNxorG = sha512(bytesOf(g->N));
    const Bytes hashG = sha512(bytesOf(g->g));
    for (size_t i = 0; i < hashNxorG.size(); ++i) {
        hashNxorG[i] ^= hashG[i];
    }
    const Bytes expectedM1 = sha512(join({hashNxorG, sha512(text("Pair-Setup")), salt_, A, B_, K}));
    if (request.at(0x04) != expectedM1) {
        return refusal(4);
    }
    sessionKey_ = K;
    setupEncryptionKey_ = test_accessory::hkdfSha512(K, "Pair-Setup-Encrypt-Salt", "Pair-Setup-Encrypt-Info");
    Bytes M2 = sha512(join({A, expectedM1, K}));
    if (sendWrongProof) {
        M2[10] ^= 0x04;
    }
    return test_accessory::encode({{0x06, state(4)}, {0x04, M2}});
}

Bytes OpenSslAccessory::answerSetupM5(const std::map<uint8_t, Bytes>& request)
{
    require(request.count(0x05) == 1, "encrypted data");
    const auto plaintext = test_accessory::open(setupEncryptionKey_, "PS-Msg05", request.at(0x05));
    require(plaintext.has_value(), "M5 decrypts");
    const auto inner = test_accessory::decode(*plaintext);
    require(inner && inner->count(0x01) && inner->count(0x03) && inner->count(0x0A), "M5 items");
    const Bytes controllerX = test_accessory::hkdfSha512(sessionKey_, "Pair-Setup-Controller-Sign-Salt",
                                                         "Pair-Setup-Controller-Sign-Info");
    const Bytes signedInfo = join({controllerX, inner->at(0x01), inner->at(0x03)});
    if (!ed25519Verify(inner->at(0x03), signedInfo, inner->at(0x0A))) {
        return refusal(6);
    }
    controllerIdentifier_ = std::string(inner->at(0x01).begin(), inner->at(0x01).end());
    controllerPublicKey_ = inner->at(0x03);

    const std::string claimed = claimedIdentifier.value_or(identifier_);
    const Bytes accessoryX = test_accessory::hkdfSha512(sessionKey_, "Pair-Setup-Accessory-Sign-Salt",
                                                        "Pair-Setup-Accessory-Sign-Info");
    const Bytes signature = sign(join({accessoryX, text(claimed), publicKey_}));
    const Bytes sealed = test_accessory::seal(
        setupEncryptionKey_, "PS-Msg06",
        test_accessory::encode({{0x01, text(claimed)}, {0x03, publicKey_}, {0x0A, signature}}));
    return test_accessory::encode({{0x06, state(6)}, {0x05, sealed}});
}

Bytes OpenSslAccessory::pairVerify(std::span<const uint8_t> request)
{
    const auto items = test_accessory::decode(request);
    require(items && items->count(0x06) == 1 && items->at(0x06).size() == 1, "pair-verify request state");
    switch (items->at(0x06)[0]) {
    case 1:
        return answerVerifyM1(*items);
    case 3:
        return answerVerifyM3(*items);
    default:
        throw std::runtime_error("OpenSslAccessory: unexpected pair-verify state");
    }
}

Bytes OpenSslAccessory::answerVerifyM1(const std::map<uint8_t, Bytes>& request)
{
    require(request.count(0x03) == 1 && request.at(0x03).size() == 32, "public key");
    verifyPeerPublic_ = request.at(0x03);
    verifyEphemeral_ = randomBytes(32);
    verifyOwnPublic_ = x25519Public(verifyEphemeral_);
    verifySecret_ = x25519Shared(verifyEphemeral_, verifyPeerPublic_);
    const std::string claimed = claimedIdentifier.value_or(identifier_);
    const Bytes signature = sign(join({verifyOwnPublic_, text(claimed), verifyPeerPublic_}));
    const Bytes key =
        test_accessory::hkdfSha512(verifySecret_, "Pair-Verify-Encrypt-Salt", "Pair-Verify-Encrypt-Info");
    const Bytes sealed = test_accessory::seal(
        key, "PV-Msg02", test_accessory::encode({{0x01, text(claimed)}, {0x0A, signature}}));
    return test_accessory::encode({{0x06, state(2)}, {0x03, verifyOwnPublic_}, {0x05, sealed}});
}

Bytes OpenSslAccessory::answerVerifyM3(const std::map<uint8_t, Bytes>& request)
{
    require(request.count(0x05) == 1, "encrypted data");
    const Bytes key =
        test_accessory::hkdfSha512(verifySecret_, "Pair-Verify-Encrypt-Salt", "Pair-Verify-Encrypt-Info");
    const auto plaintext = test_accessory::open(key, "PV-Msg03", request.at(0x05));
    const auto inner = plaintext ? test_accessory::decode(*plaintext) : std::nullopt;
    const bool known = inner && inner->count(0x01) && inner->count(0x0A) && controllerIdentifier_ &&
                       inner->at(0x01) == text(*controllerIdentifier_);
    if (!known ||
        !ed25519Verify(controllerPublicKey_, join({verifyPeerPublic_, inner->at(0x01), verifyOwnPublic_}),
                       inner->at(0x0A))) {
        return refusal(4);
    }
    verified_ = true;
    return test_accessory::encode({{0x06, state(4)}});
}
