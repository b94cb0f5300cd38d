#include "media/SidecarSubtitles.h"

#include "media/Languages.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace {

constexpr std::size_t maxSidecars = 16;

std::string lower(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return out;
}

// A language code in a file name: a two-letter code, a three-letter code we know, either
// with a region; so that a word like "the" is not taken for one.
std::string languageOfNamePart(std::string_view part)
{
    const std::string tag = languageTag(part);
    if (tag.empty()) {
        return {};
    }
    const std::size_t primaryLength = std::min(part.find_first_of("-_"), part.size());
    if (primaryLength == 2 || tag.size() == 2 || tag.find('-') == 2 || !languageName(tag).empty()) {
        return tag;
    }
    return {};
}

} // namespace

std::vector<SidecarSubtitle> findSidecarSubtitles(const std::string& mediaPath)
{
    const std::filesystem::path media(mediaPath);
    const std::string base = media.stem().string();
    std::vector<SidecarSubtitle> found;
    std::error_code error;
    std::filesystem::directory_iterator entries(media.parent_path(), error);
    if (error) {
        return found;
    }
    for (const std::filesystem::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        const std::string extension = lower(entry.path().extension().string());
        if ((extension != ".srt" && extension != ".vtt") || name.size() < base.size() + extension.size() ||
            name.compare(0, base.size(), base) != 0) {
            continue;
        }
        const std::string_view middle =
            std::string_view(name).substr(base.size(), name.size() - base.size() - extension.size());
        if (!middle.empty() && middle.front() != '.') {
            continue; // "film2.srt" belongs to another file
        }
        std::error_code typeError;
        if (!entry.is_regular_file(typeError)) {
            continue;
        }
        SidecarSubtitle sidecar;
        sidecar.path = entry.path().string();
        sidecar.format = extension.substr(1);
        std::string label;
        std::size_t at = middle.empty() ? std::string_view::npos : 1;
        while (at != std::string_view::npos && at <= middle.size()) {
            const std::size_t dot = middle.find('.', at);
            const std::string_view part = middle.substr(at, dot == std::string_view::npos ? dot : dot - at);
            const std::string language = sidecar.language.empty() ? languageOfNamePart(part) : "";
            if (!language.empty()) {
                sidecar.language = language;
            } else if (lower(part) == "forced") {
                sidecar.forced = true;
            } else if (!part.empty()) {
                label += (label.empty() ? "" : " ") + std::string(part);
            }
            at = dot == std::string_view::npos ? dot : dot + 1;
        }
        sidecar.label = label;
        found.push_back(std::move(sidecar));
    }
    std::sort(found.begin(), found.end(),
              [](const SidecarSubtitle& a, const SidecarSubtitle& b) { return a.path < b.path; });
    if (found.size() > maxSidecars) {
        found.resize(maxSidecars);
    }
    return found;
}
