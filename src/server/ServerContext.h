#pragma once

#include "server/LoopHandOver.h"
#include "server/MediaServer.h"
#include "server/PeerAccess.h"
#include "server/PublishedFiles.h"

#include <memory>

// What the listener and every session of one running server share.
struct ServerContext
{
    std::shared_ptr<const PublishedFiles> published;
    std::shared_ptr<PeerAccess> access;
    MediaServerOptions options;
    // How the threads that prepare responses hand them to the event loop.
    std::shared_ptr<LoopHandOver> handOver;
};
