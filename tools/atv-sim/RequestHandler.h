#pragma once

#include "ConnectionState.h"
#include "Request.h"
#include "Response.h"

// The side of the receiver that answers a connection's requests, one protocol's way.
class RequestHandler
{
public:
    virtual ~RequestHandler() = default;
    virtual Response answer(ConnectionState& connection, const Request& request) = 0;
};
