#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

// Who the media server serves and how many connections each host may hold. Only the Apple
// TV's addresses are served. They have connection slots of their own, so that no other host
// can crowd them out; every other host may hold a few connections, and all of them together
// at most 64. Safe from any thread.
class PeerAccess : public std::enable_shared_from_this<PeerAccess>
{
public:
    // Connections from the Apple TV's addresses, all together.
    static constexpr std::size_t maxAppleTvConnections = 64;
    // Connections from all other hosts together.
    static constexpr std::size_t maxOtherConnections = 64;
    // Connections from one other host. A player holds two or three at once (the stream, the
    // index at the end of a file, a seek that overlaps the request it replaces); four leave
    // room for that, and it takes sixteen hosts to fill the 64.
    static constexpr std::size_t maxConnectionsPerHost = 4;

    // The place of one admitted connection, given back when the slot is destroyed.
    class Slot
    {
    public:
        Slot(Slot&& other) noexcept;
        Slot& operator=(Slot&&) = delete;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot();

    private:
        friend class PeerAccess;
        Slot(std::shared_ptr<PeerAccess> owner, boost::asio::ip::address address, bool appleTv);

        std::shared_ptr<PeerAccess> owner_;
        boost::asio::ip::address address_;
        bool appleTv_ = false;
    };

    // An address as the server compares them: an IPv4-mapped IPv6 address as IPv4, an IPv6
    // address without its zone.
    static boost::asio::ip::address normalized(const boost::asio::ip::address& address);

    // Replaces the Apple TV's addresses, given as text ("192.168.1.20", "fe80::1%eth0",
    // "[::1]"); one that is no IP address is logged and left out.
    void setAppleTvAddresses(const std::vector<std::string>& addresses);
    bool isAppleTv(const boost::asio::ip::address& address) const;

    // A slot for a new connection from `address`; nothing when its limit is reached, with
    // the reason in `refusal`.
    std::optional<Slot> admit(const boost::asio::ip::address& address, std::string& refusal);

    // How many connections have reached the server, admitted or not.
    std::uint64_t arrivals() const { return arrivals_.load(); }

private:
    void release(const boost::asio::ip::address& address, bool appleTv);

    std::atomic<std::uint64_t> arrivals_{0};
    mutable std::mutex mutex_;
    std::set<boost::asio::ip::address> appleTv_;
    std::map<boost::asio::ip::address, std::size_t> perHost_;
    std::size_t appleTvConnections_ = 0;
    std::size_t otherConnections_ = 0;
};
