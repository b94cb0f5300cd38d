#pragma once

#include "Bytes.h"
#include "PairSetup.h"
#include "PlayParameters.h"

#include <chrono>
#include <optional>
#include <string>

enum class AuthMode
{
    None,
    Pin,
    Password
};

// The protocol the receiver speaks: the legacy AirPlay control protocol, or that of current
// systems (HomeKit-style pairing, an encrypted connection, a remote-control session).
enum class Protocol
{
    Legacy,
    Modern
};

// How the receiver behaves, as the command line sets it.
struct ReceiverSettings
{
    Protocol protocol = Protocol::Legacy;
    AuthMode auth = AuthMode::None;
    std::optional<std::string> pin; // fixed PIN; none: a random one each time one is shown
    std::string password;
    WrongPinReply wrongPinReply = WrongPinReply::Status470;
    std::optional<Bytes> salt;
    double speed = 1;
    PlayParameterSource playParameters = PlayParameterSource::BodyOrHeaders;
    std::optional<int> playStatus; // every authorized /play gets this status, and nothing plays
    bool fetch = true;             // false: a /play is accepted and its URL never opened
    bool strictFormats = false;    // the player plays only what an Apple TV plays
    bool idlePoll405 = false;      // GET /scrub gets 405 while nothing plays
    bool crlfProgress = false;     // the progress lines end with CR LF
    bool refusePasswords = false;  // every Digest answer is refused, right or wrong
    std::optional<std::size_t> verifyAnswerLength; // pair-verify's first answer cut or padded to this
    bool spoilVerifySignature = false;             // a bit of pair-verify's signature flipped
    bool spoilSetupSignature = false;              // a bit of pair-setup M6's signature flipped

    // Current systems only.
    bool transient = false;   // transient pair-setup (no PIN) is offered
    std::string pairingsPath; // where pairings are remembered across runs; empty: for the run
    bool playbackInfo500 = false;
    std::chrono::milliseconds eventReplyLimit{30000}; // the event connection closes unanswered after this
    std::chrono::milliseconds feedbackLimit{8000};    // FEEDBACK-STOPPED after this without a /feedback
};
