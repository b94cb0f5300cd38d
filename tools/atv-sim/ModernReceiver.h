#pragma once

#include "ConnectionState.h"
#include "Console.h"
#include "PairingStore.h"
#include "PlaybackCommands.h"
#include "ReceiverSettings.h"
#include "RequestHandler.h"
#include "Tlv8.h"

#include <set>
#include <string>

// The Apple TV's side of the protocol of current systems. A connection pairs in the HomeKit
// style (POST /pair-setup with a PIN, or transient, then POST /pair-verify with a remembered
// pairing), both with header X-Apple-HKP and TLV8 bodies; after pair-verify (or transient
// pair-setup) the connection is encrypted, and only then are other requests answered: before,
// each gets 403 Forbidden. On the encrypted connection: SETUP (a binary property list with
// isRemoteControlOnly true) answers the port of the event connection, RECORD starts the
// session, POST /feedback keeps it, and POST /play (a binary property list: Content-Location,
// Start-Position as a fraction, a new uuid) plays once the session runs; GET /playback-info,
// GET /scrub, POST /scrub?position=, POST /rate?value= and POST /stop as ever. Called on the
// network thread only.
class ModernReceiver : public RequestHandler
{
public:
    ModernReceiver(const ReceiverSettings& settings, PlaybackCommands& commands, PairingStore& store,
                   Console& console);

    Response answer(ConnectionState& connection, const Request& request) override;

private:
    Response pairSetup(ConnectionState& connection, const Request& request);
    Response pairVerify(ConnectionState& connection, const Request& request);
    // Why a pairing request cannot be read (empty when it can), its TLV8 body then in `body`.
    std::string unreadablePairing(const ConnectionState& connection, const Request& request,
                                  std::optional<Tlv8>& body) const;
    // The password of an M1: "3939" for a transient pairing, else the PIN now shown, or
    // something no PIN matches when the request does not name its client.
    Bytes password(const ConnectionState& connection, const Request& request, bool transient);
    Response setup(ConnectionState& connection, const Request& request);
    Response record(ConnectionState& connection);
    Response play(ConnectionState& connection, const Request& request);
    Response refuse(const ConnectionState& connection, int status, const std::string& problem) const;

    const ReceiverSettings& settings_;
    PlaybackCommands& commands_;
    PairingStore& store_;
    Console& console_;
    std::set<std::string> playedUuids_;
};
