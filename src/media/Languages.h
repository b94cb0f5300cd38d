#pragma once

#include <string>
#include <string_view>

// The language of a track as HLS names it (a BCP 47 tag: "en", "pt-BR", "gsw"), from the
// code a container or a file name gives ("eng", "fre", "en", "pt-br"). Empty for none,
// "und" and what is no language code.
std::string languageTag(std::string_view code);

// "English" for "en", "Portuguese (BR)" for "pt-BR"; empty where the language is not one
// we have a name for.
std::string languageName(std::string_view tag);
