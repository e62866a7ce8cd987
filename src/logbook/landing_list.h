#pragma once
// One line per flight with a landing, as the landings page lists them: the summary figures of its
// (last) touchdown. Kept by the store in summary columns, so listing them decodes no payload.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/instant.h"

namespace vorna::logbook {

struct LandingRow {
  std::string ID;
  Instant Date{};
  std::string AircraftType;
  std::string ArrivalICAO;
  std::string RunwayIdent;   // empty when no runway was identified
  double TouchdownRate = 0;  // feet per minute
  double TouchdownGForce = 0;
  double CenterlineDevM = 0;                   // positive right; 0 without a runway
  std::optional<std::int64_t> TouchdownDistM;  // absent without a runway
  std::int64_t LandingScore = 0;               // 0 without a runway
  std::int64_t StabilityScore = 0;
  std::int64_t Landings = 0;  // full stops and touch-and-goes of the flight

  bool operator==(const LandingRow&) const = default;
};

// Empty texts select everything; the airport is matched against the arrival code.
struct LandingFilter {
  std::string AircraftType;
  std::string Airport;

  bool operator==(const LandingFilter&) const = default;
};

// The aircraft types and arrival airports of the flights with a landing, for the filters.
struct LandingChoices {
  std::vector<std::string> AircraftTypes;
  std::vector<std::string> Airports;
};

}  // namespace vorna::logbook
