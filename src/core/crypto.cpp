/*
 * Turns 16 random bytes into the text of a version 4 UUID and passes a failure of the random
 * source on.
 */
#include "core/crypto.h"

#include <fmt/format.h>

namespace vorna::crypto {

std::string uuidFromBytes(std::array<unsigned char, 16> b) {
  // The low bits stay random: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF below.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::string s;
  s.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s += fmt::format("{:02x}", b[i]);
  }
  return s;
}

Result<std::string> randomUuid() {
  std::array<unsigned char, 16> b{};
  if (auto r = randomBytes(b); !r) return fail(r.error());
  return uuidFromBytes(b);
}

}  // namespace vorna::crypto
