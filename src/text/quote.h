#pragma once
// Double-quoted text with backslash escapes, the form Go's strconv.Quote gives: how log values
// and the option parsers' complaints show outside text. Header-only: vorna-setup uses it too.

#include <string>
#include <string_view>

#include "text/utf8.h"

namespace vorna::text {
namespace detail {

// Printable as it is. Not the full Unicode table: controls, separators that break lines and
// invisible format characters are what would garble a log line.
inline bool printableRune(char32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp < 0xA0) return false;  // C1 controls
  if (cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) return false;
  return true;
}

inline void appendHexEscape(std::string& out, char kind, unsigned value, int digits) {
  constexpr std::string_view hex = "0123456789abcdef";
  out += '\\';
  out += kind;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(value >> shift) & 0xF];
}

}  // namespace detail

// Invalid UTF-8 bytes come out as \xNN, other unprintable characters as \a-style, \uNNNN or
// \UNNNNNNNN escapes; everything else as it is.
inline std::string goQuote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const DecodedRune r = decodeUtf8(s, i);
    if (r.length == 0) {
      detail::appendHexEscape(out, 'x', static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    if (r.length == 1) {
      switch (s[i]) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (detail::printableRune(r.cp)) out += s[i];
          else detail::appendHexEscape(out, 'x', static_cast<unsigned char>(s[i]), 2);
      }
    } else if (detail::printableRune(r.cp)) {
      out.append(s.substr(i, r.length));
    } else if (r.cp < 0x10000) {
      detail::appendHexEscape(out, 'u', r.cp, 4);
    } else {
      detail::appendHexEscape(out, 'U', r.cp, 8);
    }
    i += r.length;
  }
  out += '"';
  return out;
}

}  // namespace vorna::text
