#pragma once

#include "ConnectionState.h"
#include "Console.h"
#include "Ed25519Key.h"
#include "PlaybackCommands.h"
#include "ReceiverSettings.h"
#include "Request.h"
#include "RequestHandler.h"
#include "Response.h"

#include <optional>
#include <string>
#include <vector>

// The Apple TV's side of the legacy AirPlay control protocol: pairing, Digest authorization
// and the playback commands, with the ways of other receivers met in the wild where asked.
// One receiver serves every connection: the PIN on screen, the registered client keys and the
// player are shared; each connection's authorization is its own. Called on the network
// thread only.
class Receiver : public RequestHandler
{
public:
    Receiver(const ReceiverSettings& settings, PlaybackCommands& commands, Console& console);

    Response answer(ConnectionState& connection, const Request& request) override;

private:
    Response showPin();
    Response pairSetup(ConnectionState& connection, const Request& request);
    Response pairVerify(ConnectionState& connection, const Request& request);
    std::optional<Response> refusal(ConnectionState& connection, const Request& request);
    Response play(const ConnectionState& connection, const Request& request);
    void tamper(Bytes& verifyAnswer) const;

    const ReceiverSettings& settings_;
    PlaybackCommands& commands_;
    Console& console_;
    Ed25519Key identity_;
    std::optional<std::string> shownPin_;
    std::vector<Bytes> registeredKeys_;
};
