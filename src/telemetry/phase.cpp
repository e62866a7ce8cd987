/*
 * Turns a phase number into its name by its position in a table, so the table must keep the order
 * of the enum values: 9 gives "GoAround".
 */
#include "telemetry/phase.h"

#include <array>

namespace vorna::telemetry {

std::string_view String(Phase p) {
  static constexpr std::array<std::string_view, 13> kNames = {
      "Unknown", "Parked",   "Pushback", "Taxi",    "Takeoff", "Climb",      "Cruise",
      "Descent", "Approach", "GoAround", "Landing", "Landed",  "TouchAndGo",
  };
  const auto n = static_cast<std::int64_t>(p);
  if (n < 0 || n >= static_cast<std::int64_t>(kNames.size())) return kNames[0];
  return kNames[static_cast<std::size_t>(n)];
}

}  // namespace vorna::telemetry
