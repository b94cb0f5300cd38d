#include "PlaybackCommands.h"

#include "PlistBuilder.h"

#include <cstdio>

PlaybackCommands::PlaybackCommands(const ReceiverSettings& settings, Console& console)
    : settings_(settings), console_(console), player_(settings.speed, settings.strictFormats, console)
{
}

void PlaybackCommands::play(const std::string& url, double startFraction)
{
    if (settings_.fetch)
        player_.play(url, startFraction);
    else
        player_.stop();
}

void PlaybackCommands::stopPlayer()
{
    player_.stop();
}

bool PlaybackCommands::answers(const Request& request)
{
    const std::string& m = request.method;
    const std::string& p = request.path;
    return (m == "POST" && (p == "/scrub" || p == "/rate" || p == "/stop")) ||
           (m == "GET" && (p == "/scrub" || p == "/playback-info"));
}

Response PlaybackCommands::answer(const Request& request)
{
    if (request.path == "/playback-info")
        return playbackInfo();
    if (request.path == "/scrub")
        return request.method == "GET" ? progress() : seek(request);
    if (request.path == "/rate")
        return rate(request);
    player_.stop();
    return Response::withStatus(200);
}

Response PlaybackCommands::progress()
{
    Player::Progress now = player_.progress();
    if (settings_.idlePoll405 && !now.started)
        return Response::withStatus(405);
    char text[128];
    if (settings_.crlfProgress)
        std::snprintf(text, sizeof text, "duration: %f\r\nposition: %f\r\n", now.duration, now.position);
    else
        std::snprintf(text, sizeof text, "duration: %f\nposition: %f", now.duration, now.position);
    Response response = Response::withStatus(200);
    response.contentType = "text/parameters";
    response.body = Bytes(text, text + std::char_traits<char>::length(text));
    return response;
}

// What an Apple TV's player tells of itself, as an XML property list: while a play loads, rate
// 1 and not ready; while it plays or is paused, the duration, position, rate (1 or 0), ready,
// and the whole media loaded and seekable; once it has ended, been stopped or failed, or before
// anything played, only "not ready" (no rate).
Response PlaybackCommands::playbackInfo()
{
    if (settings_.playbackInfo500) {
        console_.diagnostic("GET /playback-info answered 500 (--playback-info-500)");
        return Response::withStatus(500);
    }
    Player::Progress now = player_.progress();
    bool ended = now.started && now.running && now.position >= now.duration;
    PlistBuilder info;
    if (now.loading) {
        info.real("duration", 0).real("position", 0).real("rate", 1).boolean("readyToPlay", false);
    } else if (now.started && !ended) {
        auto whole = [&] {
            std::vector<PlistBuilder> ranges(1);
            ranges.front().real("duration", now.duration).real("start", 0);
            return ranges;
        };
        info.real("duration", now.duration)
            .real("position", now.position)
            .real("rate", now.running ? 1 : 0)
            .boolean("readyToPlay", true)
            .boolean("playbackBufferEmpty", false)
            .boolean("playbackBufferFull", true)
            .boolean("playbackLikelyToKeepUp", true)
            .array("loadedTimeRanges", whole())
            .array("seekableTimeRanges", whole());
    } else {
        info.boolean("readyToPlay", false);
    }
    Response response = Response::withStatus(200);
    response.contentType = "text/x-apple-plist+xml";
    std::string xml = info.xml();
    response.body.assign(xml.begin(), xml.end());
    return response;
}

Response PlaybackCommands::seek(const Request& request)
{
    std::optional<double> position = decimalNumber(request.queryValue("position"));
    if (!position)
        return badRequest(request, "seek needs a numeric position parameter");
    player_.seek(*position);
    return Response::withStatus(200);
}

Response PlaybackCommands::rate(const Request& request)
{
    std::optional<double> value = decimalNumber(request.queryValue("value"));
    if (!value)
        return badRequest(request, "rate needs a numeric value parameter");
    player_.setRate(*value);
    return Response::withStatus(200);
}

Response PlaybackCommands::badRequest(const Request& request, const std::string& problem)
{
    console_.diagnostic("\"" + request.line + "\": " + problem);
    return Response::withStatus(400);
}
