#include "web/i18n.h"

#include <algorithm>

namespace vorna::web {

std::string DetectLocale(std::string_view text) {
  if (text.empty()) return "en";
  std::string s(text.substr(0, text.find('.')));
  if (auto u = s.find('_'); u != std::string::npos) s[u] = '-';
  s = s.substr(0, s.find('-'));
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (auto code : kSupportedLocales)
    if (s == code) return s;
  return "en";
}

}  // namespace vorna::web
