#include "HapPairSetup.h"

#include "Crypto.h"

namespace {

constexpr std::size_t keySize = 32;

} // namespace

HapPairSetup::HapPairSetup() = default;

HapPairSetup::~HapPairSetup()
{
    crypto::wipe(sessionKey_);
}

HapPairSetup::Answer HapPairSetup::fail(int state, Tlv8::Failure failure, std::string problem)
{
    srp_.reset();
    crypto::wipe(sessionKey_);
    Answer answer;
    answer.state = state;
    answer.body = Tlv8::failed(state, failure);
    answer.failure = failure;
    answer.problem = std::move(problem);
    return answer;
}

HapPairSetup::Answer HapPairSetup::start(ByteView password, bool transient, ByteView salt)
{
    crypto::wipe(sessionKey_);
    srp_ = std::make_unique<HapSrpServer>(password, salt);
    transient_ = transient;
    Answer answer;
    answer.state = 2;
    answer.body.addByte(Tlv8::State, 2)
        .add(Tlv8::Salt, srp_->salt())
        .add(Tlv8::PublicKey, srp_->publicValue());
    return answer;
}

HapPairSetup::Answer HapPairSetup::prove(const Tlv8& m3)
{
    if (!srp_)
        return fail(4, Tlv8::Failure::Unknown, "pair-setup M3 without M1 on this connection");
    const Bytes* clientValue = m3.get(Tlv8::PublicKey);
    const Bytes* clientProof = m3.get(Tlv8::Proof);
    if (!clientValue || !clientProof)
        return fail(4, Tlv8::Failure::Unknown, "pair-setup M3 needs PublicKey and Proof");
    if (!srp_->receiveClientValue(*clientValue))
        return fail(4, Tlv8::Failure::Authentication,
                    "pair-setup M3: A is longer than N, 0 mod N, or u is 0");
    if (!crypto::equalInConstantTime(*clientProof, srp_->expectedClientProof()))
        return fail(4, Tlv8::Failure::Authentication, "pair-setup M3: the proof does not match (wrong PIN?)");
    Answer answer;
    answer.state = 4;
    answer.body.addByte(Tlv8::State, 4).add(Tlv8::Proof, srp_->serverProof());
    if (transient_)
        answer.sessionSecret = srp_->sessionKey();
    else
        sessionKey_ = srp_->sessionKey();
    srp_.reset();
    return answer;
}

HapPairSetup::Answer HapPairSetup::exchange(const Tlv8& m5, PairingStore& store, bool spoilSignature)
{
    if (sessionKey_.empty())
        return fail(6, Tlv8::Failure::Unknown,
                    "pair-setup M5 before a proof was accepted on this connection");
    const Bytes* sealed = m5.get(Tlv8::EncryptedData);
    if (!sealed)
        return fail(6, Tlv8::Failure::Unknown, "pair-setup M5 needs EncryptedData");
    Bytes key =
        crypto::hkdfSha512(sessionKey_, "Pair-Setup-Encrypt-Salt", "Pair-Setup-Encrypt-Info", keySize);
    std::optional<Bytes> opened = crypto::chachaOpen(key, crypto::labelNonce("PS-Msg05"), {}, *sealed);
    if (!opened) {
        crypto::wipe(key);
        return fail(6, Tlv8::Failure::Authentication, "pair-setup M5: the tag does not match");
    }
    std::string problem;
    std::optional<Tlv8> inner = Tlv8::parse(*opened, problem);
    const Bytes* identifier = inner ? inner->get(Tlv8::Identifier) : nullptr;
    const Bytes* publicKey = inner ? inner->get(Tlv8::PublicKey) : nullptr;
    const Bytes* signature = inner ? inner->get(Tlv8::Signature) : nullptr;
    if (!identifier || identifier->empty() || identifier->size() > PairingStore::maxIdentifier ||
        !publicKey || publicKey->size() != 32 || !signature) {
        crypto::wipe(key);
        return fail(6, Tlv8::Failure::Authentication,
                    "pair-setup M5 needs an identifier of 1 to 128 bytes, a 32-byte key and a signature");
    }
    Bytes controllerX = crypto::hkdfSha512(sessionKey_, "Pair-Setup-Controller-Sign-Salt",
                                           "Pair-Setup-Controller-Sign-Info", keySize);
    bool signedWell =
        crypto::ed25519Verify(*publicKey, concat({controllerX, *identifier, *publicKey}), *signature);
    crypto::wipe(controllerX);
    if (!signedWell) {
        crypto::wipe(key);
        return fail(6, Tlv8::Failure::Authentication,
                    "pair-setup M5: the controller's signature does not verify");
    }
    std::string controller = asText(*identifier);
    if (store.add(controller, *publicKey) == PairingStore::Added::Full) {
        crypto::wipe(key);
        return fail(6, Tlv8::Failure::MaxPeers,
                    "pair-setup M5: " + std::to_string(PairingStore::maxControllers) +
                        " controllers are paired");
    }

    Bytes accessoryX = crypto::hkdfSha512(sessionKey_, "Pair-Setup-Accessory-Sign-Salt",
                                          "Pair-Setup-Accessory-Sign-Info", keySize);
    const Ed25519Key& identity = store.identity();
    Bytes ownSignature =
        identity.sign(concat({accessoryX, asBytes(store.identifier()), identity.publicKey()}));
    crypto::wipe(accessoryX);
    if (spoilSignature)
        ownSignature[0] ^= 0x01;
    Tlv8 own;
    own.add(Tlv8::Identifier, asBytes(store.identifier()))
        .add(Tlv8::PublicKey, identity.publicKey())
        .add(Tlv8::Signature, ownSignature);
    Answer answer;
    answer.state = 6;
    answer.body.addByte(Tlv8::State, 6)
        .add(Tlv8::EncryptedData,
             crypto::chachaSeal(key, crypto::labelNonce("PS-Msg06"), {}, own.serialize()));
    answer.paired = controller;
    crypto::wipe(key);
    crypto::wipe(sessionKey_);
    return answer;
}
