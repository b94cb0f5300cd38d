#include "Receiver.h"

#include "Crypto.h"
#include "RandomPin.h"

#include <algorithm>
#include <cstdio>

namespace {

// A URL as a header or parameter line carries it: printable ASCII, no spaces.
bool isUrlText(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

std::string stepName(int step)
{
    return step == 0 ? "-" : std::to_string(step);
}

} // namespace

Receiver::Receiver(const ReceiverSettings& settings, PlaybackCommands& commands, Console& console)
    : settings_(settings), commands_(commands), console_(console), identity_(Ed25519Key::generate()),
      shownPin_(settings_.pin)
{
}

Response Receiver::answer(ConnectionState& connection, const Request& request)
{
    if (request.method == "POST" && request.path == "/pair-pin-start")
        return showPin();
    if (request.method == "POST" && request.path == "/pair-setup-pin")
        return pairSetup(connection, request);
    if (request.method == "POST" && request.path == "/pair-verify")
        return pairVerify(connection, request);
    bool isPlay = request.method == "POST" && request.path == "/play";
    if (!isPlay && (!PlaybackCommands::answers(request) || request.path == "/playback-info"))
        return Response::withStatus(404);
    if (std::optional<Response> refused = refusal(connection, request))
        return *refused;
    return isPlay ? play(connection, request) : commands_.answer(request);
}

Response Receiver::showPin()
{
    if (!settings_.pin)
        shownPin_ = randomPin();
    console_.event("PIN " + *shownPin_);
    return Response::withStatus(200);
}

Response Receiver::pairSetup(ConnectionState& connection, const Request& request)
{
    std::optional<PlistDict> body = PlistDict::parse(request.body);
    PairSetup::Answer answer;
    if (body) {
        answer = connection.setup.handle(
            *body, {shownPin_, settings_.wrongPinReply, settings_.salt, identity_.publicKey()});
    } else {
        answer.status = 400;
        answer.problem = "pair-setup body is not a property-list dictionary of plain values";
    }
    if (!answer.problem.empty())
        console_.diagnostic("connection " + std::to_string(connection.id) + ": " + answer.problem);
    if (answer.clientKey &&
        std::find(registeredKeys_.begin(), registeredKeys_.end(), *answer.clientKey) == registeredKeys_.end())
        registeredKeys_.push_back(*answer.clientKey);
    console_.event("PAIR-SETUP " + std::to_string(connection.id) + " " + stepName(answer.step) + " " +
                   std::to_string(answer.status));
    Response response = Response::withStatus(answer.status);
    if (answer.status == 200) {
        response.contentType = "application/x-apple-binary-plist";
        response.body = std::move(answer.body);
    }
    return response;
}

Response Receiver::pairVerify(ConnectionState& connection, const Request& request)
{
    PairVerify::Answer answer = connection.verify.handle(request.body, identity_, registeredKeys_);
    if (!answer.problem.empty())
        console_.diagnostic("connection " + std::to_string(connection.id) + ": " + answer.problem);
    bool firstAnswer = answer.step == 1 && answer.status == 200;
    if (firstAnswer)
        tamper(answer.body);
    console_.event("PAIR-VERIFY " + std::to_string(connection.id) + " " + stepName(answer.step) + " " +
                   std::to_string(answer.status));
    if (answer.verified) {
        connection.paired = true;
        console_.event("PAIRED " + std::to_string(connection.id));
    }
    Response response = Response::withStatus(answer.status);
    if (firstAnswer)
        response.contentType = "application/octet-stream";
    response.body = std::move(answer.body);
    return response;
}

void Receiver::tamper(Bytes& verifyAnswer) const
{
    constexpr std::size_t signatureByte = 40; // inside the encrypted signature, bytes 32 to 95
    if (settings_.spoilVerifySignature && verifyAnswer.size() > signatureByte)
        verifyAnswer[signatureByte] ^= 0x01;
    if (!settings_.verifyAnswerLength)
        return;
    std::size_t length = *settings_.verifyAnswerLength;
    if (length <= verifyAnswer.size())
        verifyAnswer.resize(length);
    else
        verifyAnswer = concat({verifyAnswer, crypto::randomBytes(length - verifyAnswer.size())});
}

std::optional<Response> Receiver::refusal(ConnectionState& connection, const Request& request)
{
    if (settings_.auth == AuthMode::Pin && !connection.paired)
        return Response::withStatus(403);
    if (settings_.auth != AuthMode::Password || connection.authorized)
        return std::nullopt;
    std::optional<std::string> authorization = request.header("Authorization");
    std::string problem = connection.digest.problem(authorization.value_or(""), request.method,
                                                    request.target, settings_.password);
    if (problem.empty() && settings_.refusePasswords)
        problem = "a correct answer, refused all the same (--refuse-passwords)";
    if (problem.empty()) {
        connection.authorized = true;
        console_.event("AUTHORIZED " + std::to_string(connection.id));
        return std::nullopt;
    }
    if (authorization) {
        console_.diagnostic("connection " + std::to_string(connection.id) + ": Digest refused: " + problem);
        console_.event("DIGEST-REFUSED " + std::to_string(connection.id));
    }
    Response challenge = Response::withStatus(401);
    challenge.extraHeaders.emplace_back("WWW-Authenticate", connection.digest.challenge());
    return challenge;
}

Response Receiver::play(const ConnectionState& connection, const Request& request)
{
    if (settings_.playStatus) {
        console_.diagnostic("\"" + request.line + "\": answered " + std::to_string(*settings_.playStatus) +
                            " (--play-status)");
        return Response::withStatus(*settings_.playStatus);
    }
    PlayParameters parameters = PlayParameters::read(request, settings_.playParameters);
    if (!parameters.location && settings_.playParameters == PlayParameterSource::BodyOnly) {
        console_.diagnostic("\"" + request.line + "\": no Content-Location in a text/parameters body");
        return Response::withStatus(501);
    }
    if (!parameters.location || parameters.location->empty())
        return commands_.badRequest(request, "no Content-Location");
    if (!isUrlText(*parameters.location))
        return commands_.badRequest(request, "Content-Location holds spaces or control characters");
    std::optional<double> start = parameters.startPosition ? decimalNumber(parameters.startPosition) : 0.0;
    if (!start)
        return commands_.badRequest(request,
                                    "Start-Position \"" + *parameters.startPosition + "\" is not a number");
    double fraction = std::clamp(*start, 0.0, 1.0);
    char startText[32];
    std::snprintf(startText, sizeof startText, "%f", fraction);
    console_.event("PLAY-ACCEPTED " + std::to_string(connection.id) + " " + *parameters.location + " " +
                   startText);
    commands_.play(*parameters.location, fraction);
    return Response::withStatus(200);
}
