#pragma once

#include "server/PublishedFiles.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PeerAccess;

struct MediaServerOptions
{
    // How long a line of a request head may take to arrive, and the whole head.
    std::chrono::milliseconds lineTimeout = std::chrono::seconds(30);
    std::chrono::milliseconds headTimeout = std::chrono::seconds(60);
    // How long a response may be prepared or written without a byte going out before the
    // connection is reset.
    std::chrono::milliseconds progressTimeout = std::chrono::seconds(30);
    // The address to listen on: the local address of the control connection, the one the
    // Apple TV reaches this machine on; loopback until told. "::" or "0.0.0.0" listen on every
    // interface.
    std::string listenAddress = "127.0.0.1";
    // The port to listen on; when it is taken, a port the system picks (logged). 0: the
    // system picks at once.
    std::uint16_t port = 0;
};

// The local HTTP/1.1 server from which the Apple TV fetches the published resources, with
// byte ranges. It serves only the Apple TV's addresses (404 to anyone else), on threads of
// its own. Stopping or destroying it returns at once whatever those threads are doing: the
// listening socket refuses connections from then on, and the threads close every connection,
// a transfer in progress included, and end by themselves.
class MediaServer
{
public:
    explicit MediaServer(std::shared_ptr<const PublishedFiles> published, MediaServerOptions options = {});
    ~MediaServer();
    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;

    // Starts listening and serving. Nothing on success, otherwise why it failed.
    std::optional<std::string> start();
    void stop();

    // The listening port; 0 while not running. Safe from any thread.
    std::uint16_t port() const { return port_.load(); }

    // The Apple TV's addresses as text: the peer of the control connection and every address
    // its service resolved to (IPv4, IPv6 with or without a zone, IPv4-mapped IPv6). Only they
    // are served, and they have 64 connection slots of their own that no other host can take.
    // Replaces the addresses given before; safe from any thread, before or after start().
    void setAppleTvAddresses(const std::vector<std::string>& addresses);

    // How many connections have reached the server so far, from anyone: none while a firewall
    // keeps the Apple TV out. Safe from any thread.
    std::uint64_t connectionsReached() const;

private:
    class Running;

    std::shared_ptr<const PublishedFiles> published_;
    MediaServerOptions options_;
    std::shared_ptr<PeerAccess> access_;
    std::unique_ptr<Running> running_;
    std::atomic<std::uint16_t> port_{0};
};
