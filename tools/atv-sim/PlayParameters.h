#pragma once

#include "Request.h"

#include <optional>
#include <string>

// Where /play's parameters may come from.
enum class PlayParameterSource
{
    BodyOrHeaders, // the body first, then header lines of the same names
    BodyOnly       // the body alone, as Kodi reads them
};

// Content-Location and Start-Position of a /play. The body is read when its Content-Type is
// text/parameters: "Name: value" lines, LF or CR LF ends, names in any case, the first of a
// name counting; other lines are passed over.
struct PlayParameters
{
    std::optional<std::string> location;
    std::optional<std::string> startPosition;

    static PlayParameters read(const Request& request, PlayParameterSource source);
};
