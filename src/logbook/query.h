#pragma once
// A view of the logbook: which flights (search and filters), in which order and which page of
// them; the sums over such a view; and the facts of a stored flight a pilot may correct. Plain
// records: the store turns a view into SQL, the logbook page turns it into and out of its address.

#include <cstdint>
#include <string>
#include <vector>

namespace vorna::logbook {

// The columns a view can be ordered by.
enum class SortKey {
  Date,
  Departure,
  Arrival,
  AircraftType,
  Registration,
  Callsign,
  RealTime,
  SimTime,
  NightTime,
  CrossCountry,
  DayLandings,
  NightLandings,
  TouchAndGos,
  GoArounds,
  TouchdownRate,
  TouchdownG,
  Simulator,
};

// Day flights have no night time; night flights have some.
enum class Light { Any, Day, Night };

struct FlightFilter {
  // Found literally (no wildcards), ignoring ASCII case, in either airport, the aircraft type or
  // model, the registration, the callsign or the remarks.
  std::string Search{};
  std::string FromDate{};      // "YYYY-MM-DD", inclusive; empty for no lower bound
  std::string ToDate{};        // "YYYY-MM-DD", inclusive; empty for no upper bound
  std::string Simulator{};     // exact; empty for any
  std::string AircraftType{};  // exact; empty for any
  Light light = Light::Any;
  std::string FlightRules{};  // "VFR", "IFR" or empty for either

  bool empty() const {
    return Search.empty() && FromDate.empty() && ToDate.empty() && Simulator.empty() && AircraftType.empty() &&
           light == Light::Any && FlightRules.empty();
  }
  bool operator==(const FlightFilter&) const = default;
};

inline constexpr int kDefaultPageSize = 50;

struct FlightQuery {
  FlightFilter Filter{};
  SortKey Sort = SortKey::Date;
  bool Descending = true;
  int Limit = kDefaultPageSize;
  int Offset = 0;

  bool operator==(const FlightQuery&) const = default;
};

// Sums over a set of flights; the hours are hours.
struct LogTotals {
  std::int64_t Flights = 0;
  double RealTotalTime = 0, SimTotalTime = 0, PICTime = 0, NightTime = 0, CrossCountry = 0, ActualInstrument = 0;
  std::int64_t DayLandings = 0, NightLandings = 0, FullStops = 0, TouchAndGos = 0, GoArounds = 0;

  bool operator==(const LogTotals&) const = default;
};

enum class Grouping { AircraftType, Simulator, Month, Year };

// One group's sums: the aircraft type, the simulator, "YYYY-MM" or "YYYY".
struct GroupTotals {
  std::string Key;
  LogTotals Totals;
};

// What a pilot may correct in a stored flight; everything else is what the simulator reported.
struct FlightEdit {
  std::string DepartureICAO;
  std::string ArrivalICAO;
  std::string AircraftType;
  std::string AircraftModel;
  std::string AircraftReg;
  std::string Callsign;
  std::string FlightRules;
  std::string Remarks;

  bool operator==(const FlightEdit&) const = default;
};

}  // namespace vorna::logbook
