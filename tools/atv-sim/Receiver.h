#pragma once

#include "ConnectionState.h"
#include "Console.h"
#include "Ed25519Key.h"
#include "PlayParameters.h"
#include "Player.h"
#include "Request.h"
#include "Response.h"

#include <optional>
#include <string>
#include <vector>

enum class AuthMode
{
    None,
    Pin,
    Password
};

// The Apple TV's side of the legacy AirPlay control protocol: pairing, Digest authorization
// and the playback commands, with the ways of other receivers met in the wild where asked.
// One receiver serves every connection: the PIN on screen, the registered client keys and the
// player are shared; each connection's authorization is its own. Called on the network
// thread only.
class Receiver
{
public:
    struct Settings
    {
        AuthMode auth = AuthMode::None;
        std::optional<std::string> pin; // fixed PIN; none: a random one per PIN start
        std::string password;
        WrongPinReply wrongPinReply = WrongPinReply::Status470;
        std::optional<Bytes> salt;
        double speed = 1;
        PlayParameterSource playParameters = PlayParameterSource::BodyOrHeaders;
        std::optional<int> playStatus; // every authorized /play gets this status, and nothing plays
        bool fetch = true;             // false: a /play is accepted and its URL never opened
        bool idlePoll405 = false;      // GET /scrub gets 405 while nothing plays
        bool crlfProgress = false;     // the progress lines end with CR LF
        bool refusePasswords = false;  // every Digest answer is refused, right or wrong
        std::optional<std::size_t> verifyAnswerLength; // pair-verify's first answer cut or padded to this
        bool spoilVerifySignature = false;             // a bit of pair-verify's encrypted signature flipped
    };

    Receiver(Settings settings, Console& console);

    Response answer(ConnectionState& connection, const Request& request);
    void stopPlayer();

private:
    Response showPin();
    Response pairSetup(ConnectionState& connection, const Request& request);
    Response pairVerify(ConnectionState& connection, const Request& request);
    std::optional<Response> refusal(ConnectionState& connection, const Request& request);
    Response command(const ConnectionState& connection, const Request& request);
    Response play(const ConnectionState& connection, const Request& request);
    void tamper(Bytes& verifyAnswer) const;
    Response progress();
    Response seek(const Request& request);
    Response rate(const Request& request);
    Response badRequest(const Request& request, const std::string& problem);

    Settings settings_;
    Console& console_;
    Ed25519Key identity_;
    std::optional<std::string> shownPin_;
    std::vector<Bytes> registeredKeys_;
    Player player_;
};
