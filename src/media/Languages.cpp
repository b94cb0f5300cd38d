#include "media/Languages.h"

#include <array>
#include <cctype>

namespace {

struct Language
{
    const char* two;      // ISO 639-1
    const char* three;    // ISO 639-2/T
    const char* threeAlt; // ISO 639-2/B where it differs
    const char* name;
};

constexpr std::array<Language, 46> languages{{
    {"ar", "ara", "", "Arabic"},       {"bg", "bul", "", "Bulgarian"},
    {"ca", "cat", "", "Catalan"},      {"cs", "ces", "cze", "Czech"},
    {"da", "dan", "", "Danish"},       {"de", "deu", "ger", "German"},
    {"el", "ell", "gre", "Greek"},     {"en", "eng", "", "English"},
    {"es", "spa", "", "Spanish"},      {"et", "est", "", "Estonian"},
    {"fa", "fas", "per", "Persian"},   {"fi", "fin", "", "Finnish"},
    {"fr", "fra", "fre", "French"},    {"he", "heb", "", "Hebrew"},
    {"hi", "hin", "", "Hindi"},        {"hr", "hrv", "", "Croatian"},
    {"hu", "hun", "", "Hungarian"},    {"id", "ind", "", "Indonesian"},
    {"is", "isl", "ice", "Icelandic"}, {"it", "ita", "", "Italian"},
    {"ja", "jpn", "", "Japanese"},     {"ko", "kor", "", "Korean"},
    {"lt", "lit", "", "Lithuanian"},   {"lv", "lav", "", "Latvian"},
    {"ms", "msa", "may", "Malay"},     {"nb", "nob", "", "Norwegian Bokmål"},
    {"nl", "nld", "dut", "Dutch"},     {"no", "nor", "", "Norwegian"},
    {"pl", "pol", "", "Polish"},       {"pt", "por", "", "Portuguese"},
    {"ro", "ron", "rum", "Romanian"},  {"ru", "rus", "", "Russian"},
    {"sk", "slk", "slo", "Slovak"},    {"sl", "slv", "", "Slovenian"},
    {"sr", "srp", "", "Serbian"},      {"sv", "swe", "", "Swedish"},
    {"ta", "tam", "", "Tamil"},        {"th", "tha", "", "Thai"},
    {"tr", "tur", "", "Turkish"},      {"uk", "ukr", "", "Ukrainian"},
    {"vi", "vie", "", "Vietnamese"},   {"zh", "zho", "chi", "Chinese"},
    {"cy", "cym", "wel", "Welsh"},     {"ga", "gle", "", "Irish"},
    {"eu", "eus", "baq", "Basque"},    {"gl", "glg", "", "Galician"},
}};

std::string lower(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return out;
}

bool allLetters(std::string_view text)
{
    for (const char c : text) {
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return !text.empty();
}

bool allAlphanumeric(std::string_view text)
{
    for (const char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return !text.empty();
}

} // namespace

std::string languageTag(std::string_view code)
{
    const std::size_t dash = code.find_first_of("-_");
    const std::string primary = lower(code.substr(0, dash));
    std::string region;
    if (dash != std::string_view::npos) {
        const std::string_view rest = code.substr(dash + 1);
        if (rest.size() < 2 || rest.size() > 8 || !allAlphanumeric(rest)) {
            return {};
        }
        for (const char c : rest) {
            region.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        }
    }
    if ((primary.size() != 2 && primary.size() != 3) || !allLetters(primary) || primary == "und" ||
        primary == "mul" || primary == "zxx" || primary == "mis") {
        return {};
    }
    std::string tag = primary;
    for (const Language& language : languages) {
        if (primary == language.three || primary == language.threeAlt) {
            tag = language.two;
        }
    }
    return region.empty() ? tag : tag + "-" + region;
}

std::string languageName(std::string_view tag)
{
    const std::size_t dash = tag.find('-');
    const std::string_view primary = tag.substr(0, dash);
    for (const Language& language : languages) {
        if (primary == language.two) {
            std::string name = language.name;
            if (dash != std::string_view::npos) {
                name += " (" + std::string(tag.substr(dash + 1)) + ")";
            }
            return name;
        }
    }
    return {};
}
