#include "SecureLink.h"

#include "HapClient.h"

SecureLink SecureLink::control(SimClient& client, std::string_view secret)
{
    return SecureLink(client, hap::hkdf(secret, "Control-Salt", "Control-Write-Encryption-Key"),
                      hap::hkdf(secret, "Control-Salt", "Control-Read-Encryption-Key"));
}

SecureLink SecureLink::events(SimClient& client, std::string_view secret)
{
    return SecureLink(client, hap::hkdf(secret, "Events-Salt", "Events-Read-Encryption-Key"),
                      hap::hkdf(secret, "Events-Salt", "Events-Write-Encryption-Key"));
}

SecureLink::SecureLink(SimClient& client, std::string writeKey, std::string readKey)
    : client_(client), writeKey_(std::move(writeKey)), readKey_(std::move(readKey))
{
}

std::string SecureLink::seal(std::string_view plaintext, std::size_t blockSize)
{
    std::string wire;
    for (std::size_t at = 0; at < plaintext.size(); at += blockSize) {
        std::string_view piece = plaintext.substr(at, blockSize);
        std::string length = {static_cast<char>(piece.size() & 0xFF), static_cast<char>(piece.size() >> 8)};
        wire += length + hap::seal(writeKey_, hap::counterNonce(written_++), length, piece);
    }
    return wire;
}

bool SecureLink::readBlock(std::chrono::milliseconds timeout)
{
    std::optional<std::string> length = client_.readBytes(2, timeout);
    if (!length)
        return false;
    std::size_t size = static_cast<unsigned char>((*length)[0]) | static_cast<unsigned char>((*length)[1])
                                                                      << 8;
    std::optional<std::string> sealed = client_.readBytes(size + 16, timeout);
    if (!sealed)
        return false;
    std::optional<std::string> opened = hap::open(readKey_, hap::counterNonce(read_++), *length, *sealed);
    if (!opened)
        return false;
    longestBlock_ = std::max(longestBlock_, size);
    plaintext_ += *opened;
    return true;
}

std::optional<HttpReply> SecureLink::read(std::chrono::milliseconds timeout)
{
    while (true) {
        if (std::optional<HttpReply> reply = takeReply(plaintext_))
            return reply;
        if (!readBlock(timeout))
            return std::nullopt;
    }
}

HttpReply SecureLink::exchange(std::string_view request)
{
    send(request);
    return read().value_or(HttpReply());
}
