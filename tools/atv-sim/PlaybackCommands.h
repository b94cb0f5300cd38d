#pragma once

#include "Console.h"
#include "Player.h"
#include "ReceiverSettings.h"
#include "Request.h"
#include "Response.h"

#include <string>

// The playback commands that both protocols answer alike, over the receiver's one player:
// GET /scrub (the position as text), POST /scrub?position=, POST /rate?value=, POST /stop, and
// on current systems GET /playback-info. Called on the network thread only.
class PlaybackCommands
{
public:
    PlaybackCommands(const ReceiverSettings& settings, Console& console);

    // Plays a URL from a fraction of its duration, or only stops what plays with --no-fetch.
    void play(const std::string& url, double startFraction);
    void stopPlayer();

    // Whether this is one of the commands answered here.
    static bool answers(const Request& request);
    Response answer(const Request& request);

    // A 400 with the problem written as a diagnostic.
    Response badRequest(const Request& request, const std::string& problem);

private:
    Response progress();
    Response playbackInfo();
    Response seek(const Request& request);
    Response rate(const Request& request);

    const ReceiverSettings& settings_;
    Console& console_;
    Player player_;
};
