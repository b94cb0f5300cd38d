#include "PlayParameters.h"

#include <strings.h>

namespace {

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool hasParameterBody(const Request& request)
{
    std::string type = request.header("Content-Type").value_or("");
    return !request.body.empty() &&
           sameName(trim(std::string_view(type).substr(0, type.find(';'))), "text/parameters");
}

// The value of the first "name: value" line of the body.
std::optional<std::string> bodyValue(std::string_view body, std::string_view name)
{
    while (!body.empty()) {
        std::size_t end = body.find('\n');
        std::string_view line = body.substr(0, end);
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && sameName(trim(line.substr(0, colon)), name))
            return std::string(trim(line.substr(colon + 1)));
        if (end == std::string_view::npos)
            break;
        body.remove_prefix(end + 1);
    }
    return std::nullopt;
}

} // namespace

PlayParameters PlayParameters::read(const Request& request, PlayParameterSource source)
{
    PlayParameters parameters;
    if (hasParameterBody(request)) {
        std::string body = asText(request.body);
        parameters.location = bodyValue(body, "Content-Location");
        parameters.startPosition = bodyValue(body, "Start-Position");
    }
    if (source == PlayParameterSource::BodyOrHeaders) {
        if (!parameters.location)
            parameters.location = request.header("Content-Location");
        if (!parameters.startPosition)
            parameters.startPosition = request.header("Start-Position");
    }
    return parameters;
}
