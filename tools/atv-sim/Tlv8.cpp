#include "Tlv8.h"

#include <algorithm>

const char* Tlv8::name(Failure failure)
{
    switch (failure) {
    case Failure::Unknown:
        return "unknown";
    case Failure::Authentication:
        return "authentication";
    case Failure::Backoff:
        return "backoff";
    case Failure::MaxPeers:
        return "max-peers";
    case Failure::MaxTries:
        return "max-tries";
    case Failure::Unavailable:
        return "unavailable";
    case Failure::Busy:
        return "busy";
    }
    return "unknown";
}

Tlv8 Tlv8::failed(int state, Failure failure)
{
    Tlv8 tlv;
    tlv.addByte(State, static_cast<std::uint8_t>(state)).addByte(Error, static_cast<std::uint8_t>(failure));
    return tlv;
}

std::optional<Tlv8> Tlv8::parse(ByteView body, std::string& problem)
{
    if (body.size() > maxBody) {
        problem =
            "TLV8 body of " + std::to_string(body.size()) + " bytes, more than " + std::to_string(maxBody);
        return std::nullopt;
    }
    Tlv8 tlv;
    int previous = -1; // the type of the item before, -1 after a separator
    std::size_t at = 0;
    while (at < body.size()) {
        if (body.size() - at < 2 || body.size() - at - 2 < body[at + 1]) {
            problem = "TLV8 item at byte " + std::to_string(at) + " runs past the end";
            return std::nullopt;
        }
        std::uint8_t type = body[at];
        ByteView value = body.subspan(at + 2, body[at + 1]);
        at += 2 + value.size();
        if (type == Separator) {
            previous = -1;
            continue;
        }
        if (previous == type) {
            tlv.items_.back().second.insert(tlv.items_.back().second.end(), value.begin(), value.end());
            continue;
        }
        if (tlv.get(static_cast<Type>(type))) {
            problem = "TLV8 type " + std::to_string(type) + " given twice";
            return std::nullopt;
        }
        tlv.items_.emplace_back(type, Bytes(value.begin(), value.end()));
        previous = type;
    }
    return tlv;
}

Tlv8& Tlv8::add(Type type, ByteView value)
{
    items_.emplace_back(type, Bytes(value.begin(), value.end()));
    return *this;
}

Tlv8& Tlv8::addByte(Type type, std::uint8_t value)
{
    items_.emplace_back(type, Bytes{value});
    return *this;
}

Bytes Tlv8::serialize() const
{
    Bytes out;
    int previous = -1;
    for (const auto& [type, value] : items_) {
        if (previous == type)
            out.insert(out.end(), {Separator, 0});
        std::size_t at = 0;
        do {
            std::size_t piece = std::min<std::size_t>(value.size() - at, 255);
            out.push_back(type);
            out.push_back(static_cast<std::uint8_t>(piece));
            out.insert(out.end(), value.begin() + static_cast<std::ptrdiff_t>(at),
                       value.begin() + static_cast<std::ptrdiff_t>(at + piece));
            at += piece;
        } while (at < value.size());
        previous = type;
    }
    return out;
}

const Bytes* Tlv8::get(Type type) const
{
    for (const auto& [itemType, value] : items_) {
        if (itemType == type)
            return &value;
    }
    return nullptr;
}

std::optional<std::uint64_t> Tlv8::number(Type type) const
{
    const Bytes* value = get(type);
    if (!value || value->empty() || value->size() > 8)
        return std::nullopt;
    std::uint64_t n = 0;
    for (std::size_t i = value->size(); i-- > 0;)
        n = n << 8 | (*value)[i];
    return n;
}
