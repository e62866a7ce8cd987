/*
 * Turns subscription requests into bytes and RREF answers back into values, using fixed offsets
 * and explicit little-endian helpers. An incoming datagram is meant to pass classify first; an
 * answer then goes to applyAnswer, which writes into the caller's Values, while prologue gives the
 * log text for the rest. Nothing is kept between calls.
 */
#include "xplane/rref.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vorna::xplane::rref {
namespace {

// Shifting instead of copying memory fixes the byte order on any host: 258 becomes 02 01 00 00.
void putInt32(std::uint8_t* out, std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

std::uint32_t getUint32(const std::uint8_t* in) {
  return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
         static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

constexpr std::uint8_t kAnswerHeader[kHeaderSize] = {'R', 'R', 'E', 'F', ','};

}  // namespace

Request encodeRequest(std::int32_t frequency, std::int32_t index, std::string_view path) {
  Request r{};
  std::memcpy(r.data(), "RREF", 4);  // r[4] stays NUL
  putInt32(r.data() + 5, frequency);
  putInt32(r.data() + 9, index);
  // The zero-filled array supplies the padding; a path of exactly 400 bytes leaves no NUL after
  // it.
  std::memcpy(r.data() + 13, path.data(), std::min(path.size(), kPathSize));
  return r;
}

DatagramKind classify(std::span<const std::uint8_t> datagram) {
  if (datagram.size() <= 4) return DatagramKind::TooShort;
  if (datagram.size() >= kHeaderSize && std::memcmp(datagram.data(), kAnswerHeader, kHeaderSize) == 0)
    return DatagramKind::Answer;
  return DatagramKind::Other;
}

ApplyResult applyAnswer(std::span<const std::uint8_t> datagram, Values& into) {
  ApplyResult r;
  if (datagram.size() < kHeaderSize) return r;
  // Cannot wrap after the size check. A 26-byte datagram has a body of 21: two records and 5
  // trailing bytes.
  const std::size_t body = datagram.size() - kHeaderSize;
  const std::size_t records = body / kRecordSize;
  r.trailing = body % kRecordSize;
  const std::uint8_t* p = datagram.data() + kHeaderSize;
  for (std::size_t i = 0; i < records; ++i, p += kRecordSize) {
    const auto index = static_cast<std::int32_t>(getUint32(p));
    const float value = std::bit_cast<float>(getUint32(p + 4));
    if (index < 0 || static_cast<std::size_t>(index) >= kDatarefCount) {
      ++r.unknown;
      continue;
    }
    into.value[static_cast<std::size_t>(index)] = value;
    into.present.set(static_cast<std::size_t>(index));
    ++r.stored;
  }
  return r;
}

std::string_view prologue(std::span<const std::uint8_t> datagram) {
  return {reinterpret_cast<const char*>(datagram.data()), std::min<std::size_t>(datagram.size(), 4)};
}

}  // namespace vorna::xplane::rref
