/*
 * Trims, upper-cases and checks text byte by byte, with no use of the locale. trimSpace peels
 * white space off each end with the small byte tests, while isValidUtf8 and toValidUtf8 both walk
 * the text through sequenceLength and so agree on what is well formed. No state is kept between
 * calls.
 */
#include "aviation/text.h"

#include <cstdint>

namespace vorna::aviation::text {
namespace {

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
  // 0xC2 can only be a lead byte, so in well-formed text these two bytes are a whole character and
  // not the tail of a longer one.
  if (n >= 2 && static_cast<unsigned char>(s[n - 2]) == 0xC2 &&
      (static_cast<unsigned char>(s[n - 1]) == 0x85 || static_cast<unsigned char>(s[n - 1]) == 0xA0)) {
    return 2;
  }
  return 0;
}

// Length of the well-formed UTF-8 sequence starting at s[i], or 0 if the bytes there are not one.
std::size_t sequenceLength(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  std::size_t need;
  std::uint32_t min;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4, min = 0x10000;
  } else {
    return 0;
  }
  if (i + need > s.size()) return 0;
  // Keeps the payload bits of the lead byte: for need 3 the mask is 0xFF >> 4 = 0x0F, so 0xE2
  // gives 2.
  std::uint32_t cp = c & (0xFF >> (need + 1));
  for (std::size_t k = 1; k < need; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // The bit pattern alone is not enough: E0 80 80 passes the loop but decodes to 0, below the
  // minimum of 0x800 for three bytes.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return need;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  // Loops because ASCII and two-byte blanks may alternate.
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
      // é is C3 A9 and becomes C3 89, so the length never changes.
      if (next >= 0xA0 && next <= 0xBE && next != 0xB7) out[i + 1] = static_cast<char>(next - 0x20);
      ++i;
    }
  }
  return out;
}

bool isValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = sequenceLength(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string toValidUtf8(std::string_view s) {
  if (isValidUtf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = sequenceLength(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Steps one byte only, so a valid character after a broken one survives: E2 82 41 gives two
      // U+FFFD and then "A".
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace vorna::aviation::text
