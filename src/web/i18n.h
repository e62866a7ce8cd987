#pragma once
// Interface languages.

#include <array>
#include <string>
#include <string_view>

namespace vorna::web {

inline constexpr std::array<std::string_view, 7> kSupportedLocales = {"en", "de", "es", "fr", "it", "pt", "nl"};

// Turns a language text such as "de_DE.UTF-8" or "pt-BR" into a supported code; "en" otherwise.
std::string DetectLocale(std::string_view text);

}  // namespace vorna::web
