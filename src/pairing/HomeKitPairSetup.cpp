#include "pairing/HomeKitPairSetup.h"

#include "pairing/PairingMessages.h"

#include "crypto/ed25519.h"
#include "crypto/hkdf.h"
#include "crypto/srp_client.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr uint8_t kMethodPairSetup = 0;
constexpr uint8_t kFlagTransient = 0x10;
constexpr char kTransientPin[] = "3939";
constexpr char kUsername[] = "Pair-Setup";
constexpr size_t kMaxPinLength = 64;
constexpr size_t kMaxSaltLength = 64;
constexpr size_t kGroupBytes = 384; // the 3072-bit N
constexpr size_t kProofLength = 64; // SHA-512
constexpr size_t kKeyLength = 32;

void wipeBytes(std::vector<uint8_t>& bytes)
{
    OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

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

PairingStep send(std::vector<uint8_t> body)
{
    PairingStep step;
    step.kind = PairingStep::Kind::Send;
    step.body = std::move(body);
    return step;
}

PairingStep ofKind(PairingStep::Kind kind)
{
    PairingStep step;
    step.kind = kind;
    return step;
}

} // namespace

HomeKitPairSetup::HomeKitPairSetup(const PairingIdentity& identity, std::optional<std::string> pin,
                                   RandomSource& random)
    : HomeKitPairSetup(identity, std::move(pin), false, random)
{
}

HomeKitPairSetup HomeKitPairSetup::transient(RandomSource& random)
{
    return HomeKitPairSetup(std::nullopt, std::string(kTransientPin), true, random);
}

HomeKitPairSetup::HomeKitPairSetup(std::optional<PairingIdentity> identity, std::optional<std::string> pin,
                                   bool transient, RandomSource& random)
    : transient_(transient), identity_(std::move(identity)), pin_(std::move(pin)), random_(&random)
{
}

HomeKitPairSetup::~HomeKitPairSetup()
{
    wipe();
    wipeBytes(sessionKey_);
}

std::span<const uint8_t> HomeKitPairSetup::sessionSecret() const
{
    if (!transient_ || state_ != State::Done) {
        return {};
    }
    return sessionKey_;
}

void HomeKitPairSetup::wipe()
{
    srp_client_destroy(srp_);
    srp_ = nullptr;
    if (pin_) {
        OPENSSL_cleanse(pin_->data(), pin_->size());
        pin_.reset();
    }
    identity_.reset();
    wipeBytes(salt_);
    wipeBytes(serverPublic_);
    wipeBytes(encryptionKey_);
}

PairingStep HomeKitPairSetup::fail(PairingFailure failure)
{
    wipe();
    wipeBytes(sessionKey_);
    accessory_.reset();
    state_ = State::Failed;
    PairingStep step = ofKind(PairingStep::Kind::Failed);
    step.failure = failure;
    return step;
}

PairingStep HomeKitPairSetup::fail(PairingError error)
{
    return fail(pairing_messages::failure(error));
}

PairingStep HomeKitPairSetup::start()
{
    if (state_ != State::Idle) {
        return fail(PairingError::OutOfOrder);
    }
    Tlv8 m1;
    m1.addByte(tlv8::Method, kMethodPairSetup);
    m1.addByte(tlv8::State, 1);
    if (transient_) {
        m1.addByte(tlv8::Flags, kFlagTransient);
    }
    state_ = State::AwaitingM2;
    return send(m1.encode());
}

PairingStep HomeKitPairSetup::receive(std::span<const uint8_t> body)
{
    switch (state_) {
    case State::AwaitingM2:
        return answerM2(body);
    case State::AwaitingM4:
        return answerM4(body);
    case State::AwaitingM6:
        return answerM6(body);
    default:
        return fail(PairingError::OutOfOrder);
    }
}

PairingStep HomeKitPairSetup::providePin(std::string_view pin)
{
    if (state_ != State::AwaitingPin) {
        return fail(PairingError::OutOfOrder);
    }
    pin_ = std::string(pin);
    return makeM3();
}

PairingStep HomeKitPairSetup::answerM2(std::span<const uint8_t> body)
{
    auto checked = pairing_messages::checkAnswer(body, 2);
    if (auto* failure = std::get_if<PairingFailure>(&checked)) {
        return fail(*failure);
    }
    const Tlv8& m2 = std::get<Tlv8>(checked);
    const std::vector<uint8_t>* salt = pairing_messages::item(m2, tlv8::Salt, 1, kMaxSaltLength);
    const std::vector<uint8_t>* serverPublic = pairing_messages::item(m2, tlv8::PublicKey, 1, kGroupBytes);
    if (salt == nullptr || serverPublic == nullptr) {
        return fail(PairingError::Malformed);
    }
    salt_ = *salt;
    serverPublic_ = *serverPublic;
    if (!pin_) {
        state_ = State::AwaitingPin;
        return ofKind(PairingStep::Kind::NeedPin);
    }
    return makeM3();
}

PairingStep HomeKitPairSetup::makeM3()
{
    if (pin_->empty() || pin_->size() > kMaxPinLength) {
        return fail(PairingError::UnusablePin);
    }
    srp_ = srp_client_create_variant(SRPVariantRFC5054, SRPHashSHA512, SRPGroup3072, kUsername,
                                     reinterpret_cast<const uint8_t*>(pin_->data()),
                                     static_cast<int>(pin_->size()), nullptr, nullptr);
    const char* username = nullptr;
    const uint8_t* clientPublic = nullptr;
    int clientPublicLength = 0;
    srp_client_begin(srp_, &username, &clientPublic, &clientPublicLength, random_);
    if (clientPublic == nullptr) {
        return fail(PairingError::Internal);
    }
    const uint8_t* proof = nullptr;
    int proofLength = 0;
    srp_client_respond(srp_, salt_.data(), static_cast<int>(salt_.size()), serverPublic_.data(),
                       static_cast<int>(serverPublic_.size()), &proof, &proofLength);
    if (proof == nullptr) {
        // B was zero modulo N or not below N: no honest Apple TV sends that.
        return fail(PairingError::Malformed);
    }
    Tlv8 m3;
    m3.addByte(tlv8::State, 3);
    m3.add(tlv8::PublicKey, {clientPublic, static_cast<size_t>(clientPublicLength)});
    m3.add(tlv8::Proof, {proof, static_cast<size_t>(proofLength)});
    state_ = State::AwaitingM4;
    return send(m3.encode());
}

PairingStep HomeKitPairSetup::answerM4(std::span<const uint8_t> body)
{
    auto checked = pairing_messages::checkAnswer(body, 4);
    if (auto* failure = std::get_if<PairingFailure>(&checked)) {
        return fail(*failure);
    }
    const std::vector<uint8_t>* proof =
        pairing_messages::item(std::get<Tlv8>(checked), tlv8::Proof, kProofLength, kProofLength);
    if (proof == nullptr) {
        return fail(PairingError::Malformed);
    }
    srp_client_check_server(srp_, proof->data(), static_cast<int>(proof->size()));
    if (srp_client_is_authenticated(srp_) != 1) {
        return fail(PairingError::WrongProof);
    }
    int keyLength = 0;
    const uint8_t* key = srp_client_shared_key(srp_, &keyLength);
    if (key == nullptr || keyLength != static_cast<int>(kSessionSecretSize)) {
        return fail(PairingError::Internal);
    }
    sessionKey_.assign(key, key + keyLength);

    if (transient_) {
        wipe();
        state_ = State::Done;
        return ofKind(PairingStep::Kind::Done);
    }

    // M5: our identifier, key and the signature of HKDF(K, controller sign) || identifier || key.
    encryptionKey_.resize(kKeyLength);
    uint8_t controllerX[kKeyLength];
    if (!hkdf_sha512(sessionKey_.data(), sessionKey_.size(), "Pair-Setup-Encrypt-Salt",
                     "Pair-Setup-Encrypt-Info", encryptionKey_.data(), encryptionKey_.size()) ||
        !hkdf_sha512(sessionKey_.data(), sessionKey_.size(), "Pair-Setup-Controller-Sign-Salt",
                     "Pair-Setup-Controller-Sign-Info", controllerX, sizeof controllerX)) {
        OPENSSL_cleanse(controllerX, sizeof controllerX);
        return fail(PairingError::Internal);
    }
    const std::vector<uint8_t> signedInfo =
        join({controllerX, bytesOf(identity_->identifier()), identity_->publicKey()});
    OPENSSL_cleanse(controllerX, sizeof controllerX);
    uint8_t signature[kEd25519SignatureSize];
    identity_->sign(signedInfo, signature);

    Tlv8 inner;
    inner.add(tlv8::Identifier, bytesOf(identity_->identifier()));
    inner.add(tlv8::PublicKey, identity_->publicKey());
    inner.add(tlv8::Signature, signature);
    const std::vector<uint8_t> sealed = pairing_messages::seal(encryptionKey_.data(), "PS-Msg05", inner);
    if (sealed.empty()) {
        return fail(PairingError::Internal);
    }
    Tlv8 m5;
    m5.addByte(tlv8::State, 5);
    m5.add(tlv8::EncryptedData, sealed);
    state_ = State::AwaitingM6;
    return send(m5.encode());
}

PairingStep HomeKitPairSetup::answerM6(std::span<const uint8_t> body)
{
    auto checked = pairing_messages::checkAnswer(body, 6);
    if (auto* failure = std::get_if<PairingFailure>(&checked)) {
        return fail(*failure);
    }
    const std::vector<uint8_t>* encrypted =
        pairing_messages::item(std::get<Tlv8>(checked), tlv8::EncryptedData, 1, Tlv8::kMaxEncodedSize);
    if (encrypted == nullptr) {
        return fail(PairingError::Malformed);
    }
    const std::optional<Tlv8> inner = pairing_messages::open(encryptionKey_.data(), "PS-Msg06", *encrypted);
    if (!inner) {
        return fail(PairingError::DecryptionFailed);
    }
    const std::vector<uint8_t>* identifier =
        pairing_messages::item(*inner, tlv8::Identifier, 1, PairingIdentity::kMaxIdentifierLength);
    const std::vector<uint8_t>* publicKey =
        pairing_messages::item(*inner, tlv8::PublicKey, kEd25519PublicKeySize, kEd25519PublicKeySize);
    const std::vector<uint8_t>* signature =
        pairing_messages::item(*inner, tlv8::Signature, kEd25519SignatureSize, kEd25519SignatureSize);
    if (identifier == nullptr || publicKey == nullptr || signature == nullptr) {
        return fail(PairingError::Malformed);
    }

    // The Apple TV signs HKDF(K, accessory sign) || its identifier || its key.
    uint8_t accessoryX[kKeyLength];
    if (!hkdf_sha512(sessionKey_.data(), sessionKey_.size(), "Pair-Setup-Accessory-Sign-Salt",
                     "Pair-Setup-Accessory-Sign-Info", accessoryX, sizeof accessoryX)) {
        return fail(PairingError::Internal);
    }
    const std::vector<uint8_t> signedInfo = join({accessoryX, *identifier, *publicKey});
    OPENSSL_cleanse(accessoryX, sizeof accessoryX);
    if (!ed25519_verify_signature(signature->data(), signedInfo.data(), signedInfo.size(),
                                  publicKey->data())) {
        return fail(PairingError::BadSignature);
    }

    AccessoryPairing paired;
    paired.identifier.assign(identifier->begin(), identifier->end());
    std::copy(publicKey->begin(), publicKey->end(), paired.publicKey.begin());
    accessory_ = std::move(paired);
    wipe();
    wipeBytes(sessionKey_);
    state_ = State::Done;
    return ofKind(PairingStep::Kind::Done);
}
