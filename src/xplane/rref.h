#pragma once
// X-Plane's UDP dataref protocol as the connector speaks it: the RREF subscription request it
// sends and the RREF answers X-Plane streams back. Pure byte handling with no I/O, so the decoder
// can be fuzzed and measured on its own.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "xplane/datarefs.h"

namespace vorna::xplane::rref {

// Request: "RREF\0", frequency (int32), index (int32), path NUL-padded to 400 bytes; little-endian.
inline constexpr std::size_t kPathSize = 400;
inline constexpr std::size_t kRequestSize = 5 + 4 + 4 + kPathSize;
using Request = std::array<std::uint8_t, kRequestSize>;

// A frequency of 0 asks X-Plane to stop sending that index. Paths longer than 400 bytes are cut.
Request encodeRequest(std::int32_t frequency, std::int32_t index, std::string_view path);

// Answer: "RREF," then 8-byte records (int32 index, float32 value), little-endian.
inline constexpr std::size_t kHeaderSize = 5;
inline constexpr std::size_t kRecordSize = 8;

enum class DatagramKind {
  TooShort,  // 4 bytes or fewer: not even a prologue
  Answer,    // begins with "RREF,"
  Other,     // anything else X-Plane (or someone) sent to our port
};
DatagramKind classify(std::span<const std::uint8_t> datagram);

// The latest value of every subscribed dataref, by table index.
struct Values {
  std::array<float, kDatarefCount> value{};
  std::bitset<kDatarefCount> present;

  // 0 for an index that never arrived or lies outside the table.
  float Get(int index) const {
    return index >= 0 && static_cast<std::size_t>(index) < kDatarefCount ? value[static_cast<std::size_t>(index)]
                                                                         : 0.0f;
  }
  bool Any() const { return present.any(); }
};

struct ApplyResult {
  std::size_t stored = 0;    // records whose value was kept
  std::size_t unknown = 0;   // records for an index we never subscribed (not kept)
  std::size_t trailing = 0;  // bytes after the last whole record (ignored)
};

// Stores every complete record of an answer into `into`. The caller has checked classify() ==
// Answer. Unknown indices are not kept: only our own subscriptions can be read back, and a
// misbehaving peer must not grow our memory.
ApplyResult applyAnswer(std::span<const std::uint8_t> datagram, Values& into);

// The first four bytes as text, for the log line about a datagram we do not understand.
std::string_view prologue(std::span<const std::uint8_t> datagram);

}  // namespace vorna::xplane::rref
