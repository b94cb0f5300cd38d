#pragma once

#include "server/FileDescriptor.h"
#include "server/PublishedFiles.h"
#include "server/Response.h"

#include <ctime>
#include <memory>
#include <optional>
#include <string>

// A request for a published resource, as a session hands it over to be prepared.
struct ResourceRequest
{
    PublishedResource resource;
    bool headOnly = false;
    std::optional<std::string> range;
    Persistence persistence = Persistence::Close;
    std::string description; // how log lines name the request: its target and its peer, printable
};

// A response ready to be sent, with the source of its body: the open file, or the generated
// bytes.
struct PreparedResponse
{
    Response response;
    FileDescriptor file;
    std::shared_ptr<const std::string> bytes;
};

// Opens the file and checks that it is still the regular file that was published (a symbolic
// link, a FIFO or another file in its place is not served), or asks the provider for the
// body; then composes the response, 404 when there is nothing to send. Blocks as long as the
// file system or the provider takes: never called on an I/O thread.
PreparedResponse prepareResponse(const ResourceRequest& request, std::time_t now);
