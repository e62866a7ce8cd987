#pragma once
// The flight phases. The numbers are stored with every flight and must never change.

#include <cstdint>
#include <string_view>

namespace vorna::telemetry {

enum class Phase : std::int64_t {
  Unknown = 0,
  Parked = 1,
  Pushback = 2,  // never detected; kept for stored records (smoothing turns it into Taxi)
  Taxi = 3,
  Takeoff = 4,
  Climb = 5,
  Cruise = 6,
  Descent = 7,
  Approach = 8,
  GoAround = 9,
  Landing = 10,
  Landed = 11,
  TouchAndGo = 12,
};

// "Unknown", "Parked", ..., "TouchAndGo"; a number outside the table gives "Unknown".
std::string_view String(Phase p);

}  // namespace vorna::telemetry
