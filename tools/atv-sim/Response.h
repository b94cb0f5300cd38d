#pragma once

#include "Bytes.h"

#include <string>
#include <utility>
#include <vector>

// One answer. Serialised as "<version> <status> <reason>", a Date header, an exact
// Content-Length (0 without a body), Content-Type when set, then the extra headers.
struct Response
{
    std::string version = "HTTP/1.1"; // or RTSP/1.0, as the request was
    int status = 200;
    std::string contentType;
    Bytes body;
    std::vector<std::pair<std::string, std::string>> extraHeaders;

    static Response withStatus(int status);
    std::string statusLine() const;
    std::string serialize() const;
};
