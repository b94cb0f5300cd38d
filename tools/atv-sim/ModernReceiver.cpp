#include "ModernReceiver.h"

#include "Crypto.h"
#include "PlistBuilder.h"
#include "PlistDict.h"
#include "RandomPin.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr std::uint64_t transientFlag = 0x10;
constexpr std::size_t saltSize = 16;
// How deep the containers of a request's property list may nest.
constexpr std::size_t plistDepth = 4;

std::string outcome(const std::optional<Tlv8::Failure>& failure)
{
    return failure ? Tlv8::name(*failure) : "ok";
}

// A URL as a property list carries it to be fetched: printable ASCII, no spaces.
bool isUrlText(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

Response pairingAnswer(const Tlv8& body)
{
    Response response = Response::withStatus(200);
    response.contentType = "application/octet-stream";
    response.body = body.serialize();
    return response;
}

} // namespace

ModernReceiver::ModernReceiver(const ReceiverSettings& settings, PlaybackCommands& commands,
                               PairingStore& store, Console& console)
    : settings_(settings), commands_(commands), store_(store), console_(console)
{
}

Response ModernReceiver::refuse(const ConnectionState& connection, int status,
                                const std::string& problem) const
{
    console_.diagnostic("connection " + std::to_string(connection.id) + ": " + problem);
    return Response::withStatus(status);
}

Response ModernReceiver::answer(ConnectionState& connection, const Request& request)
{
    const std::string& m = request.method;
    const std::string& p = request.path;
    if (m == "POST" && p == "/pair-setup")
        return pairSetup(connection, request);
    if (m == "POST" && p == "/pair-verify")
        return pairVerify(connection, request);
    if (m == "POST" && p == "/pair-pin-start")
        return Response::withStatus(200);
    if (!connection.encrypted)
        return refuse(connection, 403, "\"" + request.line + "\" before pair-verify");
    if (m == "SETUP")
        return setup(connection, request);
    if (m == "RECORD")
        return record(connection);
    if (m == "POST" && p == "/feedback") {
        connection.feedbackArrived();
        return Response::withStatus(200);
    }
    if (m == "POST" && p == "/play")
        return play(connection, request);
    if (PlaybackCommands::answers(request))
        return commands_.answer(request);
    return Response::withStatus(404);
}

std::string ModernReceiver::unreadablePairing(const ConnectionState& connection, const Request& request,
                                              std::optional<Tlv8>& body) const
{
    if (connection.encrypted || connection.encryptAfterAnswer)
        return "pairing again on an encrypted connection";
    std::string hkp = request.header("X-Apple-HKP").value_or("");
    if (hkp != "3" && hkp != "4")
        return "a pairing request without X-Apple-HKP: 3 or 4 (it would be taken for the legacy kind)";
    std::string problem;
    body = Tlv8::parse(request.body, problem);
    if (!body)
        return problem;
    if (!body->number(Tlv8::State))
        return "a pairing request without a State item";
    return {};
}

Bytes ModernReceiver::password(const ConnectionState& connection, const Request& request, bool transient)
{
    if (transient) {
        constexpr std::string_view transientPin = "3939";
        return Bytes(transientPin.begin(), transientPin.end());
    }
    if (!request.header("X-Apple-Client-Name")) {
        console_.event("PIN-WITHHELD " + std::to_string(connection.id));
        console_.diagnostic("connection " + std::to_string(connection.id) +
                            ": pair-setup M1 without X-Apple-Client-Name: no PIN is shown");
        return crypto::randomBytes(16);
    }
    std::string pin = settings_.pin.value_or(randomPin());
    console_.event("PIN " + pin);
    return Bytes(pin.begin(), pin.end());
}

Response ModernReceiver::pairSetup(ConnectionState& connection, const Request& request)
{
    std::optional<Tlv8> body;
    if (std::string problem = unreadablePairing(connection, request, body); !problem.empty())
        return refuse(connection, 400, "pair-setup: " + problem);
    std::string id = std::to_string(connection.id);
    HapPairSetup::Answer answer;
    switch (*body->number(Tlv8::State)) {
    case 1: {
        std::optional<std::uint64_t> method = body->number(Tlv8::Method);
        std::uint64_t flags = body->number(Tlv8::Flags).value_or(0);
        bool transient = (flags & transientFlag) != 0;
        console_.event("PAIR-SETUP-M1 " + id + " " + (method ? std::to_string(*method) : "-") + " " +
                       std::to_string(flags));
        if (method != 0u) {
            answer.state = 2;
            answer.failure = Tlv8::Failure::Unknown;
            answer.problem = "pair-setup M1 needs Method 0 (pair-setup)";
        } else if (transient && !settings_.transient) {
            answer.state = 2;
            answer.failure = Tlv8::Failure::Unavailable;
            answer.problem = "transient pair-setup is not offered (no --transient)";
        } else {
            Bytes secret = password(connection, request, transient);
            answer = connection.hapSetup.start(
                secret, transient, settings_.salt ? *settings_.salt : crypto::randomBytes(saltSize));
            crypto::wipe(secret);
        }
        if (answer.failure)
            answer.body = Tlv8::failed(2, *answer.failure);
        break;
    }
    case 3:
        answer = connection.hapSetup.prove(*body);
        break;
    case 5:
        answer = connection.hapSetup.exchange(*body, store_, settings_.spoilSetupSignature);
        break;
    default:
        return refuse(connection, 400,
                      "pair-setup: a controller sends State 1, 3 or 5, not " +
                          std::to_string(*body->number(Tlv8::State)));
    }
    if (!answer.problem.empty())
        console_.diagnostic("connection " + id + ": " + answer.problem);
    console_.event("PAIR-SETUP-M" + std::to_string(answer.state) + " " + id + " " + outcome(answer.failure));
    if (answer.paired)
        console_.event("PAIRED " + id + " " + *answer.paired);
    if (answer.sessionSecret) {
        console_.event("TRANSIENT " + id);
        connection.controller.clear();
        connection.encryptAfterAnswer = std::move(answer.sessionSecret);
    }
    return pairingAnswer(answer.body);
}

Response ModernReceiver::pairVerify(ConnectionState& connection, const Request& request)
{
    std::optional<Tlv8> body;
    if (std::string problem = unreadablePairing(connection, request, body); !problem.empty())
        return refuse(connection, 400, "pair-verify: " + problem);
    std::string id = std::to_string(connection.id);
    HapPairVerify::Answer answer;
    switch (*body->number(Tlv8::State)) {
    case 1:
        answer = connection.hapVerify.start(*body, store_, settings_.spoilVerifySignature);
        break;
    case 3:
        answer = connection.hapVerify.finish(*body, store_);
        break;
    default:
        return refuse(connection, 400,
                      "pair-verify: a controller sends State 1 or 3, not " +
                          std::to_string(*body->number(Tlv8::State)));
    }
    if (!answer.problem.empty())
        console_.diagnostic("connection " + id + ": " + answer.problem);
    console_.event("PAIR-VERIFY-M" + std::to_string(answer.state) + " " + id + " " + outcome(answer.failure));
    Response response = pairingAnswer(answer.body);
    if (answer.state == 2 && !answer.failure && settings_.verifyAnswerLength) {
        std::size_t length = *settings_.verifyAnswerLength;
        if (length <= response.body.size())
            response.body.resize(length);
        else
            response.body = concat({response.body, crypto::randomBytes(length - response.body.size())});
    }
    if (answer.verified) {
        console_.event("VERIFIED " + id + " " + *answer.verified);
        connection.controller = *answer.verified;
        connection.encryptAfterAnswer = std::move(answer.sharedSecret);
    }
    return response;
}

Response ModernReceiver::setup(ConnectionState& connection, const Request& request)
{
    std::optional<PlistDict> body = PlistDict::parse(request.body, plistDepth);
    if (!body || body->boolean("isRemoteControlOnly") != true)
        return refuse(connection, 400, "SETUP needs a property list with isRemoteControlOnly true");
    unsigned short port = connection.openEventPort();
    if (port == 0)
        return refuse(connection, 500, "SETUP: the event connection's port cannot be opened");
    connection.sessionSetUp = true;
    console_.event("SETUP " + std::to_string(connection.id) + " " + std::to_string(port));
    Response response = Response::withStatus(200);
    response.contentType = "application/x-apple-binary-plist";
    response.body = PlistBuilder().integer("eventPort", port).binary();
    return response;
}

Response ModernReceiver::record(ConnectionState& connection)
{
    if (!connection.sessionSetUp)
        return refuse(connection, 455, "RECORD before SETUP");
    connection.sessionRunning = true;
    console_.event("SESSION " + std::to_string(connection.id));
    return Response::withStatus(200);
}

Response ModernReceiver::play(ConnectionState& connection, const Request& request)
{
    if (settings_.playStatus) {
        console_.diagnostic("\"" + request.line + "\": answered " + std::to_string(*settings_.playStatus) +
                            " (--play-status)");
        return Response::withStatus(*settings_.playStatus);
    }
    std::string type = request.header("Content-Type").value_or("");
    if (type != "application/x-apple-binary-plist" || !asText(request.body).starts_with("bplist00"))
        return commands_.badRequest(request, "a /play needs a binary property list, not \"" + type + "\"");
    std::optional<PlistDict> body = PlistDict::parse(request.body, plistDepth);
    if (!body)
        return commands_.badRequest(request,
                                    "the /play body is not a property-list dictionary within bounds");
    std::optional<std::string> location = body->text("Content-Location");
    if (!location || !isUrlText(*location))
        return commands_.badRequest(request, "the /play body needs a Content-Location text without spaces");
    std::optional<double> start = body->has("Start-Position") ? body->number("Start-Position") : 0.0;
    if (!start || *start < 0 || *start > 1)
        return commands_.badRequest(request, "Start-Position is a fraction from 0 to 1");
    std::optional<std::string> uuid = body->text("uuid");
    if (!uuid || uuid->empty())
        return commands_.badRequest(request, "the /play body needs a uuid");
    if (!playedUuids_.insert(*uuid).second)
        return commands_.badRequest(request, "uuid " + *uuid + " was played already");
    std::string id = std::to_string(connection.id);
    if (!connection.sessionRunning) {
        // As reported of tvOS 16: a spinner, then back; nothing is fetched.
        console_.event("PLAY-WITHOUT-SESSION " + id + " " + *location);
        commands_.stopPlayer();
        return Response::withStatus(200);
    }
    char startText[32];
    std::snprintf(startText, sizeof startText, "%f", *start);
    console_.event("PLAY-ACCEPTED " + id + " " + *location + " " + startText + " " + *uuid);
    commands_.play(*location, *start);
    return Response::withStatus(200);
}
