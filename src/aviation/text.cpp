/*
 * Trims and upper-cases UTF-8 text by looking at raw bytes, independent of the locale. Beyond
 * ASCII it recognises only a few two-byte sequences.
 */
#include "aviation/text.h"

namespace vorna::aviation::text {
namespace {

// The range from tab to carriage return covers the five ASCII control blanks.
bool asciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the two-byte white space at the front (U+0085, U+00A0) or 0.
std::size_t leadingWideSpace(std::string_view s) {
  if (s.size() >= 2 && static_cast<unsigned char>(s[0]) == 0xC2 &&
      (static_cast<unsigned char>(s[1]) == 0x85 || static_cast<unsigned char>(s[1]) == 0xA0)) {
    return 2;
  }
  return 0;
}

std::size_t trailingWideSpace(std::string_view s) {
  std::size_t n = s.size();
  if (n >= 2 && static_cast<unsigned char>(s[n - 2]) == 0xC2 &&
      (static_cast<unsigned char>(s[n - 1]) == 0x85 || static_cast<unsigned char>(s[n - 1]) == 0xA0)) {
    return 2;
  }
  return 0;
}

}  // namespace

// Each loop retests both kinds of space after every removal, so mixed runs go completely. The
// result points into the caller's buffer and must not outlive it.
std::string_view trimSpace(std::string_view s) {
  for (;;) {
    if (!s.empty() && asciiSpace(static_cast<unsigned char>(s.front()))) {
      s.remove_prefix(1);
    } else if (std::size_t n = leadingWideSpace(s)) {
      s.remove_prefix(n);
    } else {
      break;
    }
  }
  for (;;) {
    if (!s.empty() && asciiSpace(static_cast<unsigned char>(s.back()))) {
      s.remove_suffix(1);
    } else if (std::size_t n = trailingWideSpace(s)) {
      s.remove_suffix(n);
    } else {
      break;
    }
  }
  return s;
}

std::string toUpper(std::string_view s) {
  std::string out(s);
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto c = static_cast<unsigned char>(out[i]);
    if (c >= 'a' && c <= 'z') {
      out[i] = static_cast<char>(c - 'a' + 'A');
    } else if (c == 0xC3 && i + 1 < out.size()) {
      // U+00E0..U+00FE are the lower-case Latin-1 letters (U+00F7 is the division sign).
      auto next = static_cast<unsigned char>(out[i + 1]);
      // é is C3 A9, and subtracting 0x20 gives C3 89, É. The length never changes; ÿ stays, as its
      // capital lies outside Latin-1.
      if (next >= 0xA0 && next <= 0xBE && next != 0xB7) out[i + 1] = static_cast<char>(next - 0x20);
      ++i;
    }
  }
  return out;
}

}  // namespace vorna::aviation::text
