#pragma once
// The telemetry data definition the MSFS adapter registers, and the decoding of its data block
// into a Frame.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "sim/frame.h"

namespace vorna::simconnect {

// Datum type codes used by the telemetry definition.
namespace datum {
inline constexpr std::uint32_t Int32 = 1;
inline constexpr std::uint32_t Float64 = 4;
inline constexpr std::uint32_t String256 = 9;
}  // namespace datum

struct SimVar {
  std::string_view name;
  std::string_view units;  // empty for texts
  std::uint32_t type;
};

// Registered for definition 1 in this order; each data packet carries the values in this order.
extern const std::array<SimVar, 41> kTelemetryVars;

// 23 floats, 12 integers and 6 texts.
inline constexpr std::size_t kTelemetryBlockSize = 23 * 8 + 12 * 4 + 6 * 256;
static_assert(kTelemetryBlockSize == 1768);

// Offset of the data block inside a simulation object data payload (seven 4-byte header words).
inline constexpr std::size_t kObjectDataHeaderSize = 28;

// Builds a frame from a simulation object data payload (header words included) without the
// event-driven fields (paused, crashed, running) and without sanitising. Values the payload does
// not hold read as 0 or empty.
sim::Frame frameFromObjectData(std::span<const std::uint8_t> payload);

// "SIMULATION RATE"-style helpers the adapter applies to the raw values.
double sunPitchForTimeOfDay(std::uint32_t timeOfDay);

}  // namespace vorna::simconnect
