#include "PairingStore.h"

#include "Crypto.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// A new identifier in the shape of a UUID, upper case.
std::string newIdentifier()
{
    std::string hex = toHex(crypto::randomBytes(16));
    std::string out;
    for (std::size_t i = 0; i < hex.size(); ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20)
            out += '-';
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i])));
    }
    return out;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<Bytes> fromHex(const std::string& text)
{
    if (text.size() % 2 != 0)
        return std::nullopt;
    Bytes out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int high = hexDigit(text[i]);
        int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return out;
}

} // namespace

PairingStore::PairingStore(std::string path) : path_(std::move(path)), identity_(Ed25519Key::generate())
{
    std::FILE* existing = path_.empty() ? nullptr : std::fopen(path_.c_str(), "rb");
    if (existing) {
        std::fclose(existing);
        load();
        return;
    }
    if (!path_.empty() && errno != ENOENT)
        throw std::runtime_error("cannot read " + path_ + ": " + std::strerror(errno));
    identifier_ = newIdentifier();
    save();
}

void PairingStore::load()
{
    std::ifstream file(path_, std::ios::binary);
    std::string text(maxFileSize + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (file.bad())
        throw std::runtime_error("cannot read " + path_);
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (text.size() > maxFileSize)
        throw std::runtime_error(path_ + " is longer than " + std::to_string(maxFileSize) + " bytes");

    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        auto bad = [&](const std::string& why) {
            return std::runtime_error(path_ + ":" + std::to_string(number) + ": " + why);
        };
        std::istringstream fields(line);
        std::string kind, first, second, more;
        fields >> kind >> first >> second;
        if (kind.empty())
            continue;
        if (second.empty() || (fields >> more))
            throw bad("not \"accessory ID SEED\" or \"controller ID KEY\"");
        std::optional<Bytes> value = fromHex(second);
        if (kind == "accessory" && identifier_.empty()) {
            if (!value || value->size() != 32 || first.size() > maxIdentifier)
                throw bad("an accessory line needs an identifier and a 32-byte seed in hex");
            identifier_ = first;
            identity_ = Ed25519Key::fromSeed(*value);
            crypto::wipe(*value);
        } else if (kind == "controller") {
            std::optional<Bytes> name = fromHex(first);
            if (!name || name->empty() || name->size() > maxIdentifier || !value || value->size() != 32)
                throw bad("a controller line needs an identifier and a 32-byte key, both in hex");
            if (controllers_.size() == maxControllers)
                throw bad("more than " + std::to_string(maxControllers) + " controllers");
            controllers_[asText(*name)] = *value;
        } else {
            throw bad("unexpected \"" + kind + "\"");
        }
    }
    if (identifier_.empty())
        throw std::runtime_error(path_ + " has no accessory line");
}

void PairingStore::save() const
{
    if (path_.empty())
        return;
    Bytes seed = identity_.seed();
    std::string text = "accessory " + identifier_ + " " + toHex(seed) + "\n";
    crypto::wipe(seed);
    for (const auto& [identifier, key] : controllers_)
        text += "controller " + toHex(asBytes(identifier)) + " " + toHex(key) + "\n";
    // The file holds the receiver's private key: readable by its owner only.
    std::string temporary = path_ + ".tmp";
    int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::FILE* file = descriptor < 0 ? nullptr : ::fdopen(descriptor, "wb");
    if (descriptor >= 0 && !file)
        ::close(descriptor);
    bool written = file && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    written = file && std::fclose(file) == 0 && written;
    std::fill(text.begin(), text.end(), '\0');
    if (!written || std::rename(temporary.c_str(), path_.c_str()) != 0)
        throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
}

std::optional<Bytes> PairingStore::controllerKey(const std::string& identifier) const
{
    auto it = controllers_.find(identifier);
    if (it == controllers_.end())
        return std::nullopt;
    return it->second;
}

PairingStore::Added PairingStore::add(const std::string& identifier, ByteView publicKey)
{
    bool known = controllers_.count(identifier) != 0;
    if (!known && controllers_.size() == maxControllers)
        return Added::Full;
    controllers_[identifier] = Bytes(publicKey.begin(), publicKey.end());
    save();
    return known ? Added::Replaced : Added::New;
}

bool PairingStore::forget(const std::string& identifier)
{
    if (controllers_.erase(identifier) == 0)
        return false;
    save();
    return true;
}

std::size_t PairingStore::forgetAll()
{
    std::size_t count = controllers_.size();
    controllers_.clear();
    save();
    return count;
}
