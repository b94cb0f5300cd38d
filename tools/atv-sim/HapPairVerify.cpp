#include "HapPairVerify.h"

#include "Crypto.h"

namespace {

constexpr std::size_t keySize = 32;

} // namespace

HapPairVerify::HapPairVerify() = default;

HapPairVerify::~HapPairVerify()
{
    reset();
}

void HapPairVerify::reset()
{
    if (!exchange_)
        return;
    crypto::wipe(exchange_->sharedSecret);
    crypto::wipe(exchange_->key);
    exchange_.reset();
}

HapPairVerify::Answer HapPairVerify::fail(int state, Tlv8::Failure failure, std::string problem)
{
    reset();
    Answer answer;
    answer.state = state;
    answer.body = Tlv8::failed(state, failure);
    answer.failure = failure;
    answer.problem = std::move(problem);
    return answer;
}

HapPairVerify::Answer HapPairVerify::start(const Tlv8& m1, const PairingStore& store, bool spoilSignature)
{
    reset();
    const Bytes* controllerPublic = m1.get(Tlv8::PublicKey);
    if (!controllerPublic || controllerPublic->size() != 32)
        return fail(2, Tlv8::Failure::Unknown, "pair-verify M1 needs a 32-byte PublicKey");
    X25519Key own = X25519Key::generate();
    std::optional<Bytes> shared = own.sharedSecret(*controllerPublic);
    if (!shared)
        return fail(2, Tlv8::Failure::Authentication,
                    "pair-verify M1: the X25519 key gives no shared secret");
    Bytes key = crypto::hkdfSha512(*shared, "Pair-Verify-Encrypt-Salt", "Pair-Verify-Encrypt-Info", keySize);

    const Ed25519Key& identity = store.identity();
    Bytes signature =
        identity.sign(concat({own.publicKey(), asBytes(store.identifier()), *controllerPublic}));
    if (spoilSignature)
        signature[0] ^= 0x01;
    Tlv8 inner;
    inner.add(Tlv8::Identifier, asBytes(store.identifier())).add(Tlv8::Signature, signature);
    Answer answer;
    answer.state = 2;
    answer.body.addByte(Tlv8::State, 2)
        .add(Tlv8::PublicKey, own.publicKey())
        .add(Tlv8::EncryptedData,
             crypto::chachaSeal(key, crypto::labelNonce("PV-Msg02"), {}, inner.serialize()));
    exchange_ = std::make_unique<Exchange>(
        Exchange{*controllerPublic, std::move(own), std::move(*shared), std::move(key)});
    return answer;
}

HapPairVerify::Answer HapPairVerify::finish(const Tlv8& m3, const PairingStore& store)
{
    if (!exchange_)
        return fail(4, Tlv8::Failure::Unknown, "pair-verify M3 without M1 on this connection");
    const Bytes* sealed = m3.get(Tlv8::EncryptedData);
    if (!sealed)
        return fail(4, Tlv8::Failure::Unknown, "pair-verify M3 needs EncryptedData");
    std::optional<Bytes> opened =
        crypto::chachaOpen(exchange_->key, crypto::labelNonce("PV-Msg03"), {}, *sealed);
    if (!opened)
        return fail(4, Tlv8::Failure::Authentication, "pair-verify M3: the tag does not match");
    std::string problem;
    std::optional<Tlv8> inner = Tlv8::parse(*opened, problem);
    const Bytes* identifier = inner ? inner->get(Tlv8::Identifier) : nullptr;
    const Bytes* signature = inner ? inner->get(Tlv8::Signature) : nullptr;
    if (!identifier || !signature)
        return fail(4, Tlv8::Failure::Authentication, "pair-verify M3 needs an Identifier and a Signature");
    std::string controller = asText(*identifier);
    std::optional<Bytes> controllerKey = store.controllerKey(controller);
    if (!controllerKey)
        return fail(4, Tlv8::Failure::Authentication, "pair-verify M3: \"" + controller + "\" is not paired");
    Bytes message = concat({exchange_->controllerPublic, *identifier, exchange_->own.publicKey()});
    if (!crypto::ed25519Verify(*controllerKey, message, *signature))
        return fail(4, Tlv8::Failure::Authentication,
                    "pair-verify M3: the signature of \"" + controller + "\" does not verify");
    Answer answer;
    answer.state = 4;
    answer.body.addByte(Tlv8::State, 4);
    answer.verified = controller;
    answer.sharedSecret = exchange_->sharedSecret;
    reset();
    return answer;
}
