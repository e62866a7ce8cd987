#pragma once
// ASCII case for identifiers, codes and phase names: letters A to Z and a to z change, every other
// byte (UTF-8 sequences included) stays as it is, whatever the process's locale.

#include <string>
#include <string_view>

namespace vorna::text {

inline std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

inline std::string asciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace vorna::text
