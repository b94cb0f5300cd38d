#include "Options.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

namespace {

constexpr std::size_t maxVerifyAnswerLength = 65536;

constexpr const char* helpText = R"(Usage: atv-sim [OPTION]...
A simulated Apple TV: the receiver's side of the legacy AirPlay control protocol, for tests
and demonstrations. It answers POST /play, GET /scrub, POST /scrub?position=, POST /rate?value=,
POST /stop, POST /pair-pin-start, /pair-setup-pin and /pair-verify; anything else is 404.
Header names are read in any case, with or without a space after the colon.

/play takes Content-Location and Start-Position (a fraction of the duration) from a body of
Content-Type text/parameters ("Content-Location: URL\nStart-Position: 0\n", LF or CR LF
line ends), and what the body lacks from header lines of the same names. A URL holding
spaces or control characters gets 400; the player opens http and https URLs only. A
/pair-setup-pin body that is not one property-list dictionary of plain values gets 400.

Pairing and authorization belong to a connection, as on a real Apple TV: with --auth pin a
new connection gets 403 until it has run pair-verify itself. An Ed25519 key registered by
pair-setup on any connection may pair-verify on a later one, with no new PIN or pair-setup;
its signature is checked against that key.

The receiver:
  --listen ADDRESS:PORT   where to listen (default 127.0.0.1:7000; [::1]:PORT for IPv6;
                          port 0 lets the system choose)
  --auth MODE             none (default): every command is answered;
                          pin: commands get 403 Forbidden until the connection has
                          paired (PIN pair-setup, then pair-verify);
                          password: commands get 401 with a Digest challenge until the
                          connection sends a correct Digest Authorization
  --pin DDDD              the PIN shown at each POST /pair-pin-start (default: a new
                          random one each time)
  --password TEXT         the password of --auth password (user and realm "AirPlay")
  --wrong-pin-reply KIND  the answer to a pair-setup proof made with a wrong PIN:
                          470 (default): 470 Connection Authorization Required, no body,
                          as a real Apple TV answers;
                          500: 500 Internal Server Error, no body;
                          proof: 200 with a server proof that the client must refuse
  --salt HEX              the SRP salt, as hexadecimal (default: 16 random bytes per
                          pairing)
  --speed N               the playback clock runs N times faster (default 1; may be
                          fractional)

Receivers met in the wild:
  --play-parameters FROM  where /play's parameters are read: any (default): as above;
                          body: from the text/parameters body only, and a /play without
                          a Content-Location there gets 501 Not Implemented (as Kodi)
  --play-status CODE      answer every authorized /play with CODE (400 to 599), no body,
                          and play nothing (404, 500, 501 are met in the wild)
  --no-fetch              accept every /play (200, PLAY-ACCEPTED) and never open its URL
  --idle-poll-405         answer GET /scrub with 405 Method Not Allowed while nothing
                          plays: before a play's duration is known, after a stop or a
                          play error (as Kodi)
  --crlf-progress         end both lines of the GET /scrub body with CR LF:
                          "duration: D\r\nposition: P\r\n" (as Kodi)

A hostile receiver:
  --answer-file PATH=FILE answer every request for PATH (the target up to "?") with the
                          exact bytes of FILE, a whole raw response written as is, before
                          any authorization; may be given for several paths
  --send-on-accept FILE   write the bytes of FILE on each connection as soon as it is
                          accepted, before any request
  --verify-answer-length N
                          cut pair-verify's 96-byte first answer to N bytes, or pad it
                          with random bytes to N (0 to 65536); its Content-Type stays
                          application/octet-stream
  --spoil-verify-signature
                          flip one bit of the encrypted signature (byte 40) in
                          pair-verify's first answer
  --refuse-passwords      with --auth password: refuse every Digest answer, right or
                          wrong, with a new challenge
Files are read as they are written, 64 KiB at a time, without --fragment, --coalesce or
--garbage; add --close-after 1 to end the connection after an answer without a length.

Faults and records:
  --record FILE           write every request received to FILE, one JSON line each:
                          {"connection":C,"index":I,"method":M,"target":T,"line":L,
                          "bytes":B}, I counting the connection's requests from 1, L the
                          request line, B the exact request bytes (body included) in base64
  --log                   write each request and answer readably to standard error
  --fragment N            write every answer in N pieces, 20 ms apart
  --coalesce              hold each answer back and write it together with the next one
                          (alone after 1 s when no other follows)
  --close-after N         close a connection once its N-th request has been answered
  --drop-answer PATH      read requests for PATH (the target up to "?") and neither act
                          on them nor answer them; may be given more than once
  --garbage               replace the first answer of the run by random bytes
  --stdin-lifetime        exit when standard input closes
  --help                  show this text and exit

Standard output, one line each, flushed at once:
  LISTENING <port>               first, once listening
  PIN <DDDD>                     a PIN start request was answered; the PIN on screen
  PAIR-SETUP <connection> <step> <status>
                                 a /pair-setup-pin was answered; step 1, 2 or 3, "-" when
                                 the body named none
  PAIR-VERIFY <connection> <step> <status>
                                 a /pair-verify was answered; step 1 or 2, or "-"
  PAIRED <connection>            a connection completed pair-verify
  AUTHORIZED <connection>        a connection gave a correct Digest answer
  DIGEST-REFUSED <connection>    a request's Authorization was refused (a 401 follows)
  PLAY-ACCEPTED <connection> <url> <start>
                                 a /play was answered 200; start as a fraction (%f)
  PLAYING <url> <duration>       a played URL was opened; its duration in seconds (%f)
  READ-THROUGH <url> <packets>   the player read the stream to its end
  PLAY-ERROR <url> <error>       opening or reading a played URL failed
  FILE-SENT <connection> <bytes> a file of --answer-file or --send-on-accept was written
                                 whole
  FILE-CUT <connection> <bytes>  writing such a file stopped after <bytes> (the peer
                                 closed, or the program ended)
Connections are numbered from 1 in the order they are accepted. Diagnostics go to standard
error. SIGTERM and SIGINT end the program with status 0.
)";

[[noreturn]] void usageError(const std::string& problem)
{
    std::fprintf(stderr, "atv-sim: %s\nTry 'atv-sim --help'.\n", problem.c_str());
    std::exit(2);
}

std::size_t count(const std::string& flag, const std::string& text, std::size_t minimum)
{
    std::size_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < minimum)
        usageError(flag + " needs a whole number of at least " + std::to_string(minimum) + ", not \"" + text +
                   "\"");
    return value;
}

void parseListen(const std::string& text, Options& options)
{
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        usageError("--listen needs ADDRESS:PORT, not \"" + text + "\"");
    std::string address = text.substr(0, colon);
    if (address.front() == '[') {
        if (address.back() != ']')
            usageError("--listen needs [IPV6]:PORT, not \"" + text + "\"");
        address = address.substr(1, address.size() - 2);
    }
    std::size_t port = count("--listen", text.substr(colon + 1), 0);
    if (port > 65535)
        usageError("--listen port " + std::to_string(port) + " is above 65535");
    options.listenAddress = address;
    options.listenPort = static_cast<unsigned short>(port);
}

// The path itself, once it is known that the file can be read.
std::string readableFile(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        usageError("cannot read \"" + path + "\": " + std::strerror(errno));
    std::fclose(file);
    return path;
}

void parseAnswerFile(const std::string& text, Options& options)
{
    std::size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0 || text.front() != '/' || equals + 1 == text.size())
        usageError("--answer-file needs PATH=FILE with a path starting with \"/\", not \"" + text + "\"");
    std::string path = text.substr(0, equals);
    for (const auto& [known, file] : options.faults.answerFiles) {
        if (known == path)
            usageError("--answer-file names " + path + " twice");
    }
    options.faults.answerFiles.emplace_back(path, readableFile(text.substr(equals + 1)));
}

Bytes parseHex(const std::string& text)
{
    if (text.empty() || text.size() % 2 != 0)
        usageError("--salt needs an even number of hexadecimal digits");
    Bytes out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        std::uint8_t byte = 0;
        auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
        if (error != std::errc() || end != text.data() + i + 2)
            usageError("--salt needs hexadecimal digits, not \"" + text + "\"");
        out.push_back(byte);
    }
    return out;
}

} // namespace

Options parseOptions(int argc, char** argv)
{
    Options options;
    using Setter = std::function<void(const std::string&)>;
    const std::map<std::string, Setter> valued = {
        {"--listen", [&](const std::string& v) { parseListen(v, options); }},
        {"--auth",
         [&](const std::string& v) {
             if (v == "none")
                 options.receiver.auth = AuthMode::None;
             else if (v == "pin")
                 options.receiver.auth = AuthMode::Pin;
             else if (v == "password")
                 options.receiver.auth = AuthMode::Password;
             else
                 usageError("--auth is none, pin or password, not \"" + v + "\"");
         }},
        {"--pin",
         [&](const std::string& v) {
             if (v.size() != 4 || v.find_first_not_of("0123456789") != std::string::npos)
                 usageError("--pin needs four digits, not \"" + v + "\"");
             options.receiver.pin = v;
         }},
        {"--password", [&](const std::string& v) { options.receiver.password = v; }},
        {"--wrong-pin-reply",
         [&](const std::string& v) {
             if (v == "470")
                 options.receiver.wrongPinReply = WrongPinReply::Status470;
             else if (v == "500")
                 options.receiver.wrongPinReply = WrongPinReply::Status500;
             else if (v == "proof")
                 options.receiver.wrongPinReply = WrongPinReply::Proof;
             else
                 usageError("--wrong-pin-reply is 470, 500 or proof, not \"" + v + "\"");
         }},
        {"--salt", [&](const std::string& v) { options.receiver.salt = parseHex(v); }},
        {"--speed",
         [&](const std::string& v) {
             char* end = nullptr;
             double speed = std::strtod(v.c_str(), &end);
             if (v.empty() || end != v.c_str() + v.size() || !(speed > 0) || speed > 1e6)
                 usageError("--speed needs a number above 0, not \"" + v + "\"");
             options.receiver.speed = speed;
         }},
        {"--play-parameters",
         [&](const std::string& v) {
             if (v == "any")
                 options.receiver.playParameters = PlayParameterSource::BodyOrHeaders;
             else if (v == "body")
                 options.receiver.playParameters = PlayParameterSource::BodyOnly;
             else
                 usageError("--play-parameters is any or body, not \"" + v + "\"");
         }},
        {"--play-status",
         [&](const std::string& v) {
             std::size_t status = count("--play-status", v, 400);
             if (status > 599)
                 usageError("--play-status needs a status from 400 to 599, not " + v);
             options.receiver.playStatus = static_cast<int>(status);
         }},
        {"--verify-answer-length",
         [&](const std::string& v) {
             std::size_t length = count("--verify-answer-length", v, 0);
             if (length > maxVerifyAnswerLength)
                 usageError("--verify-answer-length is at most " + std::to_string(maxVerifyAnswerLength));
             options.receiver.verifyAnswerLength = length;
         }},
        {"--answer-file", [&](const std::string& v) { parseAnswerFile(v, options); }},
        {"--send-on-accept", [&](const std::string& v) { options.faults.acceptFile = readableFile(v); }},
        {"--record", [&](const std::string& v) { options.recordPath = v; }},
        {"--fragment", [&](const std::string& v) { options.faults.fragments = count("--fragment", v, 1); }},
        {"--close-after",
         [&](const std::string& v) { options.faults.closeAfter = count("--close-after", v, 1); }},
        {"--drop-answer",
         [&](const std::string& v) {
             if (v.empty() || v.front() != '/')
                 usageError("--drop-answer needs a path starting with \"/\", not \"" + v + "\"");
             options.faults.dropPaths.push_back(v);
         }},
    };
    const std::map<std::string, std::function<void()>> switches = {
        {"--log", [&] { options.log = true; }},
        {"--coalesce", [&] { options.faults.coalesce = true; }},
        {"--garbage", [&] { options.faults.garbage = true; }},
        {"--no-fetch", [&] { options.receiver.fetch = false; }},
        {"--idle-poll-405", [&] { options.receiver.idlePoll405 = true; }},
        {"--crlf-progress", [&] { options.receiver.crlfProgress = true; }},
        {"--refuse-passwords", [&] { options.receiver.refusePasswords = true; }},
        {"--spoil-verify-signature", [&] { options.receiver.spoilVerifySignature = true; }},
        {"--stdin-lifetime", [&] { options.stdinLifetime = true; }},
        {"--help",
         [] {
             std::fputs(helpText, stdout);
             std::exit(0);
         }},
    };

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::optional<std::string> inlineValue;
        if (std::size_t equals = arg.find('='); arg.starts_with("--") && equals != std::string::npos) {
            inlineValue = arg.substr(equals + 1);
            arg.resize(equals);
        }
        if (auto it = switches.find(arg); it != switches.end()) {
            if (inlineValue)
                usageError(arg + " takes no value");
            it->second();
        } else if (auto setter = valued.find(arg); setter != valued.end()) {
            if (!inlineValue && i + 1 == argc)
                usageError(arg + " needs a value");
            setter->second(inlineValue ? *inlineValue : std::string(argv[++i]));
        } else {
            usageError("unknown option \"" + arg + "\"");
        }
    }
    if (options.receiver.auth == AuthMode::Password && options.receiver.password.empty())
        usageError("--auth password needs --password");
    if (options.receiver.refusePasswords && options.receiver.auth != AuthMode::Password)
        usageError("--refuse-passwords needs --auth password");
    return options;
}
