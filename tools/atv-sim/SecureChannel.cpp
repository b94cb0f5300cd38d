#include "SecureChannel.h"

#include "Crypto.h"

#include <algorithm>

namespace {

constexpr std::size_t keySize = 32;
constexpr std::size_t tagSize = 16;

} // namespace

SecureChannel SecureChannel::control(ByteView secret)
{
    return SecureChannel(crypto::hkdfSha512(secret, "Control-Salt", "Control-Write-Encryption-Key", keySize),
                         crypto::hkdfSha512(secret, "Control-Salt", "Control-Read-Encryption-Key", keySize));
}

SecureChannel SecureChannel::events(ByteView secret)
{
    return SecureChannel(crypto::hkdfSha512(secret, "Events-Salt", "Events-Read-Encryption-Key", keySize),
                         crypto::hkdfSha512(secret, "Events-Salt", "Events-Write-Encryption-Key", keySize));
}

SecureChannel::SecureChannel(Bytes readKey, Bytes writeKey)
    : readKey_(std::move(readKey)), writeKey_(std::move(writeKey))
{
}

SecureChannel::~SecureChannel()
{
    crypto::wipe(readKey_);
    crypto::wipe(writeKey_);
}

SecureChannel::Opened SecureChannel::open(std::string_view wire)
{
    Opened opened;
    if (ended_) {
        opened.problem = "the channel has ended";
        return opened;
    }
    pending_.append(wire);
    std::size_t at = 0;
    while (pending_.size() - at >= 2) {
        ByteView block = asBytes(pending_).subspan(at);
        std::size_t length = block[0] | static_cast<std::size_t>(block[1]) << 8;
        if (length > maxBlock) {
            opened.problem =
                "a block of " + std::to_string(length) + " bytes, more than " + std::to_string(maxBlock);
            break;
        }
        if (block.size() < 2 + length + tagSize)
            break;
        std::optional<Bytes> plaintext = crypto::chachaOpen(
            readKey_, crypto::counterNonce(blocksRead_), block.first(2), block.subspan(2, length + tagSize));
        if (!plaintext) {
            opened.problem = "the tag of block " + std::to_string(blocksRead_) + " does not match";
            break;
        }
        ++blocksRead_;
        opened.plaintext += asText(*plaintext);
        at += 2 + length + tagSize;
    }
    if (!opened.problem.empty()) {
        ended_ = true;
        pending_.clear();
        return opened;
    }
    pending_.erase(0, at);
    return opened;
}

std::string SecureChannel::seal(std::string_view plaintext)
{
    std::string wire;
    for (std::size_t at = 0; at < plaintext.size(); at += maxBlock) {
        std::size_t length = std::min(maxBlock, plaintext.size() - at);
        std::uint8_t header[2] = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8)};
        Bytes sealed = crypto::chachaSeal(writeKey_, crypto::counterNonce(blocksWritten_++), header,
                                          asBytes(plaintext.substr(at, length)));
        wire += asText(header);
        wire += asText(sealed);
    }
    return wire;
}
