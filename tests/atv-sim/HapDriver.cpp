#include "HapDriver.h"

#include "ClientCrypto.h"
#include "HapClient.h"

std::optional<int> HapDriver::Message::error() const
{
    auto it = items.find(hap::Error);
    if (it == items.end() || it->second.size() != 1)
        return std::nullopt;
    return static_cast<unsigned char>(it->second[0]);
}

HapDriver::HapDriver(SimClient& client, std::string identifier, std::string seed)
    : client_(client), identifier_(std::move(identifier)),
      seed_(seed.empty() ? client::randomBytes(32) : std::move(seed))
{
}

HapDriver::Message HapDriver::post(const std::string& path, const std::string& body, bool named,
                                   const std::string& hkp)
{
    std::vector<std::pair<std::string, std::string>> headers;
    if (!hkp.empty())
        headers.emplace_back("X-Apple-HKP", hkp);
    if (named)
        headers.emplace_back("X-Apple-Client-Name", "Orvanta");
    headers.emplace_back("Content-Type", "application/octet-stream");
    Message message;
    message.reply = client_.exchange(makeRequest("POST", path, headers, body));
    if (auto items = hap::untlv(message.reply.body))
        message.items = *items;
    return message;
}

HapDriver::Message HapDriver::setupStart(bool named, std::uint64_t flags, const std::string& hkp)
{
    transient_ = (flags & 0x10) != 0;
    std::string body = flags == 0 ? hap::tlv({{hap::Method, hap::byte(0)}, {hap::State, hap::byte(1)}})
                                  : hap::tlv({{hap::Method, hap::byte(0)},
                                              {hap::State, hap::byte(1)},
                                              {hap::Flags, hap::byte(static_cast<std::uint8_t>(flags))}});
    Message m2 = post("/pair-setup", body, named, hkp);
    salt_ = m2.items[hap::Salt];
    serverPublic_ = m2.items[hap::PublicKey];
    return m2;
}

HapDriver::Message HapDriver::setupProve(const std::string& pin)
{
    hap::Srp srp = hap::srp(pin, salt_, serverPublic_);
    sessionKey_ = srp.sessionKey;
    expectedServerProof_ = srp.serverProof;
    Message m4 = post("/pair-setup", hap::tlv({{hap::State, hap::byte(3)},
                                               {hap::PublicKey, srp.clientPublic},
                                               {hap::Proof, srp.clientProof}}));
    if (transient_ && m4.reply.status == 200 && !m4.error() && serverProofMatches(m4))
        sessionSecret_ = sessionKey_;
    return m4;
}

bool HapDriver::serverProofMatches(const Message& m4) const
{
    auto it = m4.items.find(hap::Proof);
    return it != m4.items.end() && it->second == expectedServerProof_;
}

HapDriver::Message HapDriver::setupExchange(Spoil spoil)
{
    std::string key = hap::hkdf(sessionKey_, "Pair-Setup-Encrypt-Salt", "Pair-Setup-Encrypt-Info");
    std::string x =
        hap::hkdf(sessionKey_, "Pair-Setup-Controller-Sign-Salt", "Pair-Setup-Controller-Sign-Info");
    std::string publicKey = client::ed25519Public(seed_);
    std::string signature = client::ed25519Sign(seed_, x + identifier_ + publicKey);
    if (spoil == Spoil::Signature)
        signature[3] = static_cast<char>(signature[3] ^ 0x10);
    std::string sealed = hap::seal(
        key, hap::labelNonce("PS-Msg05"), "",
        hap::tlv({{hap::Identifier, identifier_}, {hap::PublicKey, publicKey}, {hap::Signature, signature}}));
    if (spoil == Spoil::Tag)
        sealed.back() = static_cast<char>(sealed.back() ^ 0x01);
    return post("/pair-setup", hap::tlv({{hap::State, hap::byte(5)}, {hap::EncryptedData, sealed}}));
}

std::optional<HapDriver::Accessory> HapDriver::accessory(const Message& m6) const
{
    auto sealed = m6.items.find(hap::EncryptedData);
    if (sealed == m6.items.end())
        return std::nullopt;
    std::string key = hap::hkdf(sessionKey_, "Pair-Setup-Encrypt-Salt", "Pair-Setup-Encrypt-Info");
    std::optional<std::string> opened = hap::open(key, hap::labelNonce("PS-Msg06"), "", sealed->second);
    std::optional<std::map<std::uint8_t, std::string>> inner = opened ? hap::untlv(*opened) : std::nullopt;
    if (!inner)
        return std::nullopt;
    Accessory accessory{(*inner)[hap::Identifier], (*inner)[hap::PublicKey], false};
    std::string x =
        hap::hkdf(sessionKey_, "Pair-Setup-Accessory-Sign-Salt", "Pair-Setup-Accessory-Sign-Info");
    accessory.signatureValid = client::ed25519Verify(
        accessory.publicKey, x + accessory.identifier + accessory.publicKey, (*inner)[hap::Signature]);
    return accessory;
}

std::optional<HapDriver::Accessory> HapDriver::pairSetup(const std::string& pin)
{
    Message m2 = setupStart();
    if (m2.reply.status != 200 || m2.error())
        return std::nullopt;
    Message m4 = setupProve(pin);
    if (m4.reply.status != 200 || m4.error() || !serverProofMatches(m4))
        return std::nullopt;
    Message m6 = setupExchange();
    std::optional<Accessory> receiver = accessory(m6);
    if (m6.reply.status != 200 || m6.error() || !receiver || !receiver->signatureValid)
        return std::nullopt;
    return receiver;
}

HapDriver::Message HapDriver::verifyStart()
{
    xSecret_ = client::randomBytes(32);
    xPublic_ = client::x25519Public(xSecret_);
    Message m2 = post("/pair-verify", hap::tlv({{hap::State, hap::byte(1)}, {hap::PublicKey, xPublic_}}));
    receiverX_ = m2.items[hap::PublicKey];
    if (receiverX_.size() == 32) {
        verifyShared_ = client::x25519Shared(xSecret_, receiverX_);
        verifyKey_ = hap::hkdf(verifyShared_, "Pair-Verify-Encrypt-Salt", "Pair-Verify-Encrypt-Info");
    }
    return m2;
}

std::optional<HapDriver::Accessory> HapDriver::verifyingAccessory(const Message& m2,
                                                                  const std::string& publicKey) const
{
    auto sealed = m2.items.find(hap::EncryptedData);
    if (sealed == m2.items.end() || verifyKey_.empty())
        return std::nullopt;
    std::optional<std::string> opened =
        hap::open(verifyKey_, hap::labelNonce("PV-Msg02"), "", sealed->second);
    std::optional<std::map<std::uint8_t, std::string>> inner = opened ? hap::untlv(*opened) : std::nullopt;
    if (!inner)
        return std::nullopt;
    Accessory accessory{(*inner)[hap::Identifier], publicKey, false};
    accessory.signatureValid = client::ed25519Verify(publicKey, receiverX_ + accessory.identifier + xPublic_,
                                                     (*inner)[hap::Signature]);
    return accessory;
}

HapDriver::Message HapDriver::verifyFinish(Spoil spoil)
{
    std::string signature = client::ed25519Sign(seed_, xPublic_ + identifier_ + receiverX_);
    if (spoil == Spoil::Signature)
        signature[7] = static_cast<char>(signature[7] ^ 0x04);
    // Before M2 there is no key; zeros stand in for a message sent out of order.
    std::string key = verifyKey_.empty() ? std::string(32, '\0') : verifyKey_;
    std::string sealed = hap::seal(key, hap::labelNonce("PV-Msg03"), "",
                                   hap::tlv({{hap::Identifier, identifier_}, {hap::Signature, signature}}));
    if (spoil == Spoil::Tag)
        sealed.back() = static_cast<char>(sealed.back() ^ 0x01);
    Message m4 = post("/pair-verify", hap::tlv({{hap::State, hap::byte(3)}, {hap::EncryptedData, sealed}}));
    if (m4.reply.status == 200 && !m4.error() && m4.items[hap::State] == hap::byte(4))
        sessionSecret_ = verifyShared_;
    return m4;
}

bool HapDriver::pairVerify(const std::string& publicKey)
{
    Message m2 = verifyStart();
    std::optional<Accessory> receiver = verifyingAccessory(m2, publicKey);
    if (m2.reply.status != 200 || m2.error() || !receiver || !receiver->signatureValid)
        return false;
    Message m4 = verifyFinish();
    return m4.reply.status == 200 && !m4.error() && !sessionSecret_.empty();
}
