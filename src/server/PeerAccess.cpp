#include "server/PeerAccess.h"

#include "server/LogText.h"

#include <spdlog/spdlog.h>

namespace {

namespace ip = boost::asio::ip;

// "[::1]" and "fe80::1%eth0" as the parser takes them: without brackets, without the zone.
std::string_view bareAddress(std::string_view text)
{
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    }
    return text.substr(0, text.find('%'));
}

} // namespace

PeerAccess::Slot::Slot(std::shared_ptr<PeerAccess> owner, ip::address address, bool appleTv)
    : owner_(std::move(owner)), address_(std::move(address)), appleTv_(appleTv)
{
}

PeerAccess::Slot::Slot(Slot&& other) noexcept
    : owner_(std::move(other.owner_)), address_(other.address_), appleTv_(other.appleTv_)
{
}

PeerAccess::Slot::~Slot()
{
    if (owner_) {
        owner_->release(address_, appleTv_);
    }
}

ip::address PeerAccess::normalized(const ip::address& address)
{
    if (!address.is_v6()) {
        return address;
    }
    ip::address_v6 v6 = address.to_v6();
    if (v6.is_v4_mapped()) {
        return ip::make_address_v4(ip::v4_mapped, v6);
    }
    v6.scope_id(0);
    return v6;
}

void PeerAccess::setAppleTvAddresses(const std::vector<std::string>& addresses)
{
    std::set<ip::address> parsed;
    for (const std::string& text : addresses) {
        boost::system::error_code error;
        const ip::address address = ip::make_address(std::string(bareAddress(text)), error);
        if (error) {
            spdlog::warn("Media server: \"{}\" is not an IP address; not counted as the Apple TV's",
                         printable(text));
            continue;
        }
        parsed.insert(normalized(address));
    }
    std::lock_guard lock(mutex_);
    appleTv_ = std::move(parsed);
}

bool PeerAccess::isAppleTv(const ip::address& address) const
{
    std::lock_guard lock(mutex_);
    return appleTv_.count(normalized(address)) != 0;
}

std::optional<PeerAccess::Slot> PeerAccess::admit(const ip::address& peer, std::string& refusal)
{
    ++arrivals_;
    const ip::address address = normalized(peer);
    std::lock_guard lock(mutex_);
    if (appleTv_.count(address) != 0) {
        if (appleTvConnections_ >= maxAppleTvConnections) {
            refusal = "the Apple TV already holds " + std::to_string(maxAppleTvConnections) + " connections";
            return std::nullopt;
        }
        ++appleTvConnections_;
        return Slot(shared_from_this(), address, true);
    }
    std::size_t& fromHost = perHost_[address];
    if (fromHost >= maxConnectionsPerHost) {
        refusal = "that host already holds " + std::to_string(maxConnectionsPerHost) + " connections";
        return std::nullopt;
    }
    if (otherConnections_ >= maxOtherConnections) {
        if (fromHost == 0) {
            perHost_.erase(address);
        }
        refusal = "other hosts already hold " + std::to_string(maxOtherConnections) + " connections";
        return std::nullopt;
    }
    ++fromHost;
    ++otherConnections_;
    return Slot(shared_from_this(), address, false);
}

void PeerAccess::release(const ip::address& address, bool appleTv)
{
    std::lock_guard lock(mutex_);
    if (appleTv) {
        --appleTvConnections_;
        return;
    }
    --otherConnections_;
    const auto it = perHost_.find(address);
    if (it != perHost_.end() && --it->second == 0) {
        perHost_.erase(it);
    }
}
