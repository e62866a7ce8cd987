#pragma once
// The telemetry data definition the MSFS adapter registers, and the decoding of its data block
// into a Frame. One table says both: each variable's name, unit and type, and what its value
// fills in the frame, in the order the block carries the values.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "sim/frame.h"

namespace vorna::simconnect {

// Datum type codes used by the telemetry definition.
namespace datum {
inline constexpr std::uint32_t kInt32 = 1;
inline constexpr std::uint32_t kFloat64 = 4;
inline constexpr std::uint32_t kString256 = 9;
}  // namespace datum

// A frame being decoded, with the raw values that several variables combine into one member
// (texts as views into the payload being decoded).
struct TelemetryDecoding {
  explicit TelemetryDecoding(sim::Frame& f) : frame(f) {}
  sim::Frame& frame;
  std::string_view atcType;
  std::string_view atcModel;
  std::string_view airline;
  std::string_view flightNumber;
  bool engineBurning = false;  // any ENG COMBUSTION
  double n1 = 0;               // percent, engine 1
};

struct SimVar {
  std::string_view name;
  std::string_view units;  // empty for texts
  std::uint32_t type;
  // Where the value goes: only the one for `type` is set (the table's row builders see to it).
  void (*setNumber)(TelemetryDecoding&, double) = nullptr;
  void (*setInteger)(TelemetryDecoding&, std::uint32_t) = nullptr;
  void (*setText)(TelemetryDecoding&, std::string_view) = nullptr;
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
