#pragma once
// What the landings page says about a list of landings: the averages, the best and the worst, and
// the same per aircraft type.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "logbook/landing_list.h"

namespace vorna::web {

struct LandingAverages {
  std::int64_t landings = 0;     // flights with a landing
  std::int64_t measured = 0;     // of them, measured against a runway
  double rateFpm = 0;            // over every landing with a rate
  double centerlineOffsetM = 0;  // size of the offset, over the measured ones
  double touchdownDistM = 0;     // over the measured ones
  double score = 0;              // over the measured ones
  double g = 0;                  // over every landing with a load factor
};

struct AircraftLandings {
  std::string aircraftType;  // as stored; empty for an unknown type
  LandingAverages averages;
  std::int64_t bestScore = 0;
  double softestRateFpm = 0;
};

struct LandingTrends {
  LandingAverages all;
  // Among the measured landings (all of them when none was measured): by landing score, then by
  // the softer touchdown; ties go to the earlier landing. Indices into the rows.
  std::optional<std::size_t> best, worst;
  std::vector<AircraftLandings> byAircraft;  // most landings first, then by type
};

LandingTrends landingTrends(const std::vector<logbook::LandingRow>& rows);

}  // namespace vorna::web
