#include "Options.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

namespace {

constexpr std::size_t maxVerifyAnswerLength = 65536;

constexpr const char* helpText = R"(Usage: atv-sim [OPTION]...
A simulated Apple TV, for tests and demonstrations: the receiver's side of the legacy AirPlay
control protocol, or (--protocol modern) of the protocol of current systems. Header names are
read in any case, with or without a space after the colon; requests may be HTTP/1.x or
RTSP/1.0, and an answer speaks the request's protocol and carries its CSeq.

The legacy protocol answers POST /play, GET /scrub, POST /scrub?position=, POST
/rate?value=, POST /stop, POST /pair-pin-start, /pair-setup-pin and /pair-verify; anything
else is 404. /play takes Content-Location and Start-Position (a fraction of the duration)
from a body of Content-Type text/parameters ("Content-Location: URL\nStart-Position: 0\n",
LF or CR LF line ends), and what the body lacks from header lines of the same names. A URL
holding spaces or control characters gets 400; the player opens http and https URLs only. A
/pair-setup-pin body that is not one property-list dictionary of plain values gets 400.
Pairing and authorization belong to a connection: with --auth pin a new connection gets 403
until it has run pair-verify itself. An Ed25519 key registered by pair-setup on any
connection may pair-verify on a later one, with no new PIN or pair-setup; its signature is
checked against that key.

The protocol of current systems (--protocol modern): a connection pairs in the HomeKit style
and is then encrypted; until then every request but pairing gets 403 Forbidden, no body.
  POST /pair-setup, POST /pair-verify: header X-Apple-HKP 3 or 4 (else 400), TLV8 bodies,
    answered 200 application/octet-stream with TLV8. Pair-setup M1 (State 1, Method 0)
    shows a PIN (a PIN line) only when the request carries X-Apple-Client-Name; without it no
    PIN is shown and none can pair. SRP-6a (3072-bit group of RFC 5054, g 5, SHA-512, user
    "Pair-Setup"), M2 salt and B, M4 proof, M5/M6 the Ed25519 identities under
    ChaCha20-Poly1305 with keys from HKDF-SHA-512. Transient pair-setup (M1 Flags 0x10, PIN
    3939, M1 to M4 only) when --transient is given, else M2 carries Error 6. Pair-verify
    M1 to M4 (X25519, both signatures checked) with a controller paired before, on any
    connection and, with --pairings, in any later run. A wrong PIN, a bad tag or signature,
    an unknown controller or a message out of order gets the next State and an Error item
    (1 unknown, 2 authentication, 4 max peers, 6 unavailable), and ends the exchange.
  After pair-verify M4 (or transient M4) both directions go in blocks: 2-byte little-endian
    length (at most 1024), ChaCha20-Poly1305 ciphertext, 16-byte tag, the length the
    additional data, the nonce four zero bytes and then the direction's count of blocks
    from 0 in eight little-endian bytes; keys HKDF-SHA-512 of the
    shared secret, salt "Control-Salt", the receiver reading with
    "Control-Write-Encryption-Key" and writing with "Control-Read-Encryption-Key". A block
    longer than 1024 or whose tag does not match closes the connection at once.
  SETUP with a binary property list holding isRemoteControlOnly true answers {eventPort};
    the sender connects there from its own address, encrypted with salt "Events-Salt", the
    receiver writing with "Events-Write-Encryption-Key" and reading with
    "Events-Read-Encryption-Key". The receiver sends POST /command (RTSP/1.0, a binary
    property list {type: updateInfo, value: {...}}) and closes the event connection unless
    it is answered 200 in time. RECORD (455 before SETUP) starts the session; POST
    /feedback is answered 200 and expected every 2 s.
  POST /play: Content-Type application/x-apple-binary-plist, a dictionary with
    Content-Location, Start-Position (a fraction 0 to 1; 0 when absent) and a uuid not
    played before; else 400. Before RECORD it is answered 200 and nothing plays.
  GET /playback-info: an XML property list; while loading {duration 0, position 0, rate 1,
    readyToPlay false}; playing or paused {duration, position, rate 1 or 0, readyToPlay
    true, loadedTimeRanges, seekableTimeRanges, ...}; before a play, after a stop, an error
    or the end {readyToPlay false} alone. GET /scrub, POST /scrub?position=, POST
    /rate?value=, POST /stop as in the legacy protocol. /pair-pin-start is answered 200
    and shows nothing.

The receiver:
  --listen ADDRESS:PORT   where to listen (default 127.0.0.1:7000; [::1]:PORT for IPv6;
                          port 0 lets the system choose)
  --protocol NAME         legacy (default) or modern, as above
  --auth MODE             legacy only. none (default): every command is answered;
                          pin: commands get 403 Forbidden until the connection has
                          paired (PIN pair-setup, then pair-verify);
                          password: commands get 401 with a Digest challenge until the
                          connection sends a correct Digest Authorization
  --pin DDDD              the PIN shown (default: a new random one each time)
  --password TEXT         the password of --auth password (user and realm "AirPlay")
  --wrong-pin-reply KIND  legacy only: the answer to a pair-setup proof made with a wrong
                          PIN: 470 (default): 470 Connection Authorization Required, no
                          body, as a real Apple TV answers;
                          500: 500 Internal Server Error, no body;
                          proof: 200 with a server proof that the client must refuse
  --salt HEX              the SRP salt, as hexadecimal (default: 16 random bytes per
                          pairing)
  --speed N               the playback clock runs N times faster (default 1; may be
                          fractional)
  --strict-formats        play only what an Apple TV plays, judged by ffprobe (which
                          must be on PATH): MP4, MOV, M4V and MP3 files and HLS streams;
                          video H.264 or HEVC (tagged hvc1, never hev1); audio AAC, MP3,
                          ALAC, AC-3 or E-AC-3. A file is probed before it is read. HLS
                          plays as a player plays it: the master playlist (its first
                          variant and that variant's default audio rendition), the
                          media playlists, then each segment in order from the one that
                          holds the position, each probed, at most two target durations
                          ahead of the position, which waits where the segments fetched
                          end; a seek goes on from the segment that holds it. Segments
                          are MPEG-TS, fragmented MP4 or packed audio; HEVC only in
                          fragmented MP4 behind a master playlist whose CODECS declares
                          it; CODECS, where given, declares every codec of the segments.
                          A playlist may hold 1 MiB, 65536 lines and 10000 segments, a
                          segment 64 MiB; only whole (VOD) streams are played. Anything
                          else ends the play with PLAY-ERROR <url> refused: <reason>
  --transient             modern only: offer transient pair-setup
  --pairings FILE         modern only: remember the receiver's identity and the paired
                          controllers in FILE across runs (created when missing);
                          default: for this run only
  --playback-info-500     modern only: answer GET /playback-info with 500, as tvOS 18
                          is reported to, so that the client falls back to GET /scrub
  --event-reply-limit MS  modern only: how long an updateInfo on the event connection
                          waits for its 200 before the connection is closed (default
                          30000)
  --feedback-limit MS     modern only: how long without a POST /feedback before
                          FEEDBACK-STOPPED (default 8000)

Receivers met in the wild:
  --play-parameters FROM  legacy only: where /play's parameters are read: any (default):
                          as above; body: from the text/parameters body only, and a
                          /play without a Content-Location there gets 501 Not
                          Implemented (as Kodi)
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
                          exact bytes of FILE, a whole raw response written as is (never
                          encrypted), before any authorization; may be given for several
                          paths
  --send-on-accept FILE   write the bytes of FILE on each connection as soon as it is
                          accepted, before any request
  --verify-answer-length N
                          cut pair-verify's first answer (legacy: 96 bytes; modern: M2)
                          to N bytes, or pad it with random bytes to N (0 to 65536); its
                          Content-Type stays application/octet-stream
  --spoil-verify-signature
                          flip one bit of the receiver's signature in pair-verify's first
                          answer (legacy: byte 40 of the answer; modern: inside M2's
                          encrypted data, which still opens)
  --spoil-setup-signature modern only: flip one bit of the receiver's signature inside
                          pair-setup M6's encrypted data, which still opens
  --refuse-passwords      with --auth password: refuse every Digest answer, right or
                          wrong, with a new challenge
Files are read as they are written, 64 KiB at a time, without --fragment, --coalesce or
--garbage; add --close-after 1 to end the connection after an answer without a length.

Faults and records:
  --record FILE           write every request received to FILE, one JSON line each:
                          {"connection":C,"index":I,"method":M,"target":T,"line":L,
                          "bytes":B}, I counting the connection's requests from 1, L the
                          request line, B the exact request bytes (body included; after
                          decryption on an encrypted connection) in base64
  --log                   write each request and answer readably to standard error
  --fragment N            write every answer in N pieces, 20 ms apart
  --coalesce              hold each answer back and write it together with the next one
                          (alone after 1 s when no other follows)
  --close-after N         close a connection once its N-th request has been answered
  --drop-answer PATH      read requests for PATH (the target up to "?") and neither act
                          on them nor answer them; may be given more than once
  --garbage               replace the first answer of the run by random bytes
  --stdin-lifetime        exit when standard input closes, and take commands there, one a
                          line: "forget IDENTIFIER" drops that controller's pairing and
                          closes the connections it verified; "forget-all" drops all
  --help                  show this text and exit

Standard output, one line each, flushed at once:
  LISTENING <port>               first, once listening
  PIN <DDDD>                     a PIN is on screen (legacy: at a PIN start; modern: at
                                 pair-setup M1)
  PAIR-SETUP <connection> <step> <status>
                                 legacy: a /pair-setup-pin was answered; step 1, 2 or 3,
                                 "-" when the body named none
  PAIR-VERIFY <connection> <step> <status>
                                 legacy: a /pair-verify was answered; step 1 or 2, or "-"
  PAIRED <connection>            legacy: a connection completed pair-verify
  AUTHORIZED <connection>        a connection gave a correct Digest answer
  DIGEST-REFUSED <connection>    a request's Authorization was refused (a 401 follows)
  PAIR-SETUP-M1 <connection> <method> <flags>
                                 modern: pair-setup M1 arrived ("-" for no method)
  PIN-WITHHELD <connection>      modern: M1 without X-Apple-Client-Name; no PIN shown
  PAIR-SETUP-M<n> <connection> <outcome>
                                 modern: M2, M4 or M6 was answered; outcome ok or the
                                 error (unknown, authentication, max-peers, unavailable)
  PAIR-VERIFY-M<n> <connection> <outcome>
                                 modern: M2 or M4 was answered, as above
  PAIRED <connection> <identifier>
                                 modern: pair-setup M6 paired that controller
  TRANSIENT <connection>         modern: transient pair-setup M4 was answered
  VERIFIED <connection> <identifier>
                                 modern: pair-verify M4 verified that controller
  ENCRYPTED <connection>         modern: the connection is encrypted from now on
  BAD-BLOCK <connection>         modern: a block did not open; the connection is closed
  SETUP <connection> <port>      modern: SETUP answered with the event port
  EVENTS <connection>            modern: the sender connected to the event port
  EVENTS-ANSWERED <connection>   modern: the sender answered updateInfo with 200
  EVENTS-CLOSED <connection> <reason>
                                 modern: the event connection ended: unanswered,
                                 refused-<status>, peer-closed, bad-block, malformed,
                                 unasked, write-failed,
                                 accept-failed
  SESSION <connection>           modern: RECORD answered; the session runs
  FEEDBACK <connection>          modern: a POST /feedback was answered
  FEEDBACK-STOPPED <connection>  modern: no POST /feedback within the limit
  FORGOTTEN <identifier>         modern: a pairing was dropped ("*" for all)
  PLAY-ACCEPTED <connection> <url> <start>
                                 a /play was answered 200; start as a fraction (%f);
                                 modern adds the play's uuid
  PLAY-WITHOUT-SESSION <connection> <url>
                                 modern: a /play before RECORD; nothing plays
  PLAYING <url> <duration>       a played URL was opened; its duration in seconds (%f)
  READ-THROUGH <url> <packets>   the player read the stream to its end (HLS: the count of
                                 segments fetched since the start or the last seek)
  SEEKED <url> <position>        the player went on from a seek (%f seconds)
  SEGMENT <url> <index> <start> <end>
                                 --strict-formats: an HLS segment was fetched and plays;
                                 its place in its media playlist, its span in seconds (%f)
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

std::chrono::milliseconds milliseconds(const std::string& flag, const std::string& text)
{
    constexpr std::size_t maxMilliseconds = 24 * 60 * 60 * 1000;
    std::size_t value = count(flag, text, 1);
    if (value > maxMilliseconds)
        usageError(flag + " is at most " + std::to_string(maxMilliseconds) + " ms");
    return std::chrono::milliseconds(value);
}

} // namespace

Options parseOptions(int argc, char** argv)
{
    Options options;
    std::vector<std::string> legacyOnly;
    std::vector<std::string> modernOnly;
    using Setter = std::function<void(const std::string&)>;
    const std::map<std::string, Setter> valued = {
        {"--listen", [&](const std::string& v) { parseListen(v, options); }},
        {"--protocol",
         [&](const std::string& v) {
             if (v == "legacy")
                 options.receiver.protocol = Protocol::Legacy;
             else if (v == "modern")
                 options.receiver.protocol = Protocol::Modern;
             else
                 usageError("--protocol is legacy or modern, not \"" + v + "\"");
         }},
        {"--pairings",
         [&](const std::string& v) {
             if (v.empty())
                 usageError("--pairings needs a file");
             options.receiver.pairingsPath = v;
             modernOnly.push_back("--pairings");
         }},
        {"--event-reply-limit",
         [&](const std::string& v) {
             options.receiver.eventReplyLimit = milliseconds("--event-reply-limit", v);
             modernOnly.push_back("--event-reply-limit");
         }},
        {"--feedback-limit",
         [&](const std::string& v) {
             options.receiver.feedbackLimit = milliseconds("--feedback-limit", v);
             modernOnly.push_back("--feedback-limit");
         }},
        {"--auth",
         [&](const std::string& v) {
             legacyOnly.push_back("--auth");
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
             legacyOnly.push_back("--wrong-pin-reply");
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
             legacyOnly.push_back("--play-parameters");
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
        {"--strict-formats", [&] { options.receiver.strictFormats = true; }},
        {"--idle-poll-405", [&] { options.receiver.idlePoll405 = true; }},
        {"--crlf-progress", [&] { options.receiver.crlfProgress = true; }},
        {"--refuse-passwords", [&] { options.receiver.refusePasswords = true; }},
        {"--spoil-verify-signature", [&] { options.receiver.spoilVerifySignature = true; }},
        {"--spoil-setup-signature",
         [&] {
             options.receiver.spoilSetupSignature = true;
             modernOnly.push_back("--spoil-setup-signature");
         }},
        {"--transient",
         [&] {
             options.receiver.transient = true;
             modernOnly.push_back("--transient");
         }},
        {"--playback-info-500",
         [&] {
             options.receiver.playbackInfo500 = true;
             modernOnly.push_back("--playback-info-500");
         }},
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
    bool modern = options.receiver.protocol == Protocol::Modern;
    for (const std::string& flag : modern ? legacyOnly : modernOnly)
        usageError(flag + " is for --protocol " + (modern ? "legacy" : "modern"));
    if (options.receiver.auth == AuthMode::Password && options.receiver.password.empty())
        usageError("--auth password needs --password");
    if (options.receiver.refusePasswords && options.receiver.auth != AuthMode::Password)
        usageError("--refuse-passwords needs --auth password");
    return options;
}
