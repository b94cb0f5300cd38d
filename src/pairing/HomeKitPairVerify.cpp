#include "pairing/HomeKitPairVerify.h"

#include "pairing/PairingMessages.h"

#include "crypto/ed25519.h"
#include "crypto/hkdf.h"

#include <openssl/crypto.h>

#include <cstring>
#include <utility>

namespace {

constexpr size_t kKeyLength = 32;

std::vector<uint8_t> join(std::initializer_list<std::span<const uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (const auto part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

std::span<const uint8_t> bytesOf(const std::string& text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

PairingStep ofKind(PairingStep::Kind kind)
{
    PairingStep step;
    step.kind = kind;
    return step;
}

PairingStep send(std::vector<uint8_t> body)
{
    PairingStep step = ofKind(PairingStep::Kind::Send);
    step.body = std::move(body);
    return step;
}

} // namespace

HomeKitPairVerify::HomeKitPairVerify(const PairingIdentity& identity, AccessoryPairing accessory,
                                     RandomSource& random)
    : identity_(identity), accessory_(std::move(accessory)), random_(random)
{
}

HomeKitPairVerify::~HomeKitPairVerify()
{
    wipe();
    OPENSSL_cleanse(sharedSecret_, sizeof sharedSecret_);
}

std::span<const uint8_t> HomeKitPairVerify::sharedSecret() const
{
    if (state_ != State::Done) {
        return {};
    }
    return sharedSecret_;
}

void HomeKitPairVerify::wipe()
{
    identity_.reset();
    OPENSSL_cleanse(ephemeralSecret_, sizeof ephemeralSecret_);
}

PairingStep HomeKitPairVerify::fail(PairingFailure failure)
{
    wipe();
    OPENSSL_cleanse(sharedSecret_, sizeof sharedSecret_);
    state_ = State::Failed;
    PairingStep step = ofKind(PairingStep::Kind::Failed);
    step.failure = failure;
    return step;
}

PairingStep HomeKitPairVerify::fail(PairingError error)
{
    return fail(pairing_messages::failure(error));
}

PairingStep HomeKitPairVerify::start()
{
    if (state_ != State::Idle) {
        return fail(PairingError::OutOfOrder);
    }
    if (!random_.fill(ephemeralSecret_, sizeof ephemeralSecret_)) {
        return fail(PairingError::Internal);
    }
    x25519_multiply(ephemeralPublic_, ephemeralSecret_, kX25519BasePoint);
    Tlv8 m1;
    m1.addByte(tlv8::State, 1);
    m1.add(tlv8::PublicKey, ephemeralPublic_);
    state_ = State::AwaitingM2;
    return send(m1.encode());
}

PairingStep HomeKitPairVerify::receive(std::span<const uint8_t> body)
{
    switch (state_) {
    case State::AwaitingM2:
        return answerM2(body);
    case State::AwaitingM4:
        return answerM4(body);
    default:
        return fail(PairingError::OutOfOrder);
    }
}

PairingStep HomeKitPairVerify::answerM2(std::span<const uint8_t> body)
{
    auto checked = pairing_messages::checkAnswer(body, 2);
    if (auto* failure = std::get_if<PairingFailure>(&checked)) {
        return fail(*failure);
    }
    const Tlv8& m2 = std::get<Tlv8>(checked);
    const std::vector<uint8_t>* peerPublic =
        pairing_messages::item(m2, tlv8::PublicKey, kX25519Size, kX25519Size);
    const std::vector<uint8_t>* encrypted =
        pairing_messages::item(m2, tlv8::EncryptedData, 1, Tlv8::kMaxEncodedSize);
    if (peerPublic == nullptr || encrypted == nullptr) {
        return fail(PairingError::Malformed);
    }

    // A public key of small order gives an all-zero secret that anyone could know.
    x25519_multiply(sharedSecret_, ephemeralSecret_, peerPublic->data());
    uint8_t anyBit = 0;
    for (uint8_t byte : sharedSecret_) {
        anyBit |= byte;
    }
    if (anyBit == 0) {
        return fail(PairingError::Malformed);
    }
    uint8_t encryptionKey[kKeyLength];
    if (!hkdf_sha512(sharedSecret_, sizeof sharedSecret_, "Pair-Verify-Encrypt-Salt",
                     "Pair-Verify-Encrypt-Info", encryptionKey, sizeof encryptionKey)) {
        return fail(PairingError::Internal);
    }
    const std::optional<Tlv8> inner = pairing_messages::open(encryptionKey, "PV-Msg02", *encrypted);
    if (!inner) {
        OPENSSL_cleanse(encryptionKey, sizeof encryptionKey);
        return fail(PairingError::DecryptionFailed);
    }
    const std::vector<uint8_t>* identifier =
        pairing_messages::item(*inner, tlv8::Identifier, 1, PairingIdentity::kMaxIdentifierLength);
    const std::vector<uint8_t>* signature =
        pairing_messages::item(*inner, tlv8::Signature, kEd25519SignatureSize, kEd25519SignatureSize);
    if (identifier == nullptr || signature == nullptr) {
        OPENSSL_cleanse(encryptionKey, sizeof encryptionKey);
        return fail(PairingError::Malformed);
    }
    const std::span<const uint8_t> expectedIdentifier = bytesOf(accessory_.identifier);
    if (identifier->size() != expectedIdentifier.size() ||
        std::memcmp(identifier->data(), expectedIdentifier.data(), expectedIdentifier.size()) != 0) {
        OPENSSL_cleanse(encryptionKey, sizeof encryptionKey);
        return fail(PairingError::UnexpectedAccessory);
    }
    const std::vector<uint8_t> accessoryInfo = join({*peerPublic, *identifier, ephemeralPublic_});
    if (!ed25519_verify_signature(signature->data(), accessoryInfo.data(), accessoryInfo.size(),
                                  accessory_.publicKey.data())) {
        OPENSSL_cleanse(encryptionKey, sizeof encryptionKey);
        return fail(PairingError::BadSignature);
    }

    const std::vector<uint8_t> ourInfo =
        join({ephemeralPublic_, bytesOf(identity_->identifier()), *peerPublic});
    uint8_t ourSignature[kEd25519SignatureSize];
    identity_->sign(ourInfo, ourSignature);
    Tlv8 inner3;
    inner3.add(tlv8::Identifier, bytesOf(identity_->identifier()));
    inner3.add(tlv8::Signature, ourSignature);
    const std::vector<uint8_t> sealed = pairing_messages::seal(encryptionKey, "PV-Msg03", inner3);
    OPENSSL_cleanse(encryptionKey, sizeof encryptionKey);
    if (sealed.empty()) {
        return fail(PairingError::Internal);
    }
    Tlv8 m3;
    m3.addByte(tlv8::State, 3);
    m3.add(tlv8::EncryptedData, sealed);
    wipe();
    state_ = State::AwaitingM4;
    return send(m3.encode());
}

PairingStep HomeKitPairVerify::answerM4(std::span<const uint8_t> body)
{
    auto checked = pairing_messages::checkAnswer(body, 4);
    if (auto* failure = std::get_if<PairingFailure>(&checked)) {
        return fail(*failure);
    }
    state_ = State::Done;
    return ofKind(PairingStep::Kind::Done);
}
