#pragma once
// The flight checkpoint: the essentials of a flight in progress, kept in "flight.json" in the
// data directory so that a flight survives a crash or restart of the connector. What is not kept
// here (samples, the detailed trail, touchdown values, the flight plan) is lost on resuming.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aviation/flight.h"
#include "aviation/geo.h"
#include "core/error.h"
#include "core/instant.h"
#include "logbook/entry.h"

namespace vorna::telemetry {

inline constexpr const char* kCheckpointFileName = "flight.json";
// A checkpoint older than this belongs to a flight nobody is coming back to.
inline constexpr std::chrono::hours kCheckpointMaxAge{24};

// A captured takeoff frame, reduced to what the flight's end needs.
struct TakeoffPoint {
  double Lat = 0;
  double Lon = 0;
  double Heading = 0;
  double Speed = 0;  // indicated airspeed, knots

  bool operator==(const TakeoffPoint&) const = default;
};

// The frame of the last counted landing, reduced to what the stored touchdown needs.
struct TouchdownPoint {
  double Lat = 0;
  double Lon = 0;
  double Heading = 0;
  double Pitch = 0;
  double Bank = 0;

  bool operator==(const TouchdownPoint&) const = default;
};

struct FlightCheckpoint {
  Instant StartedAt{};
  std::string DepartureICAO;
  std::string AircraftType;
  std::string AircraftModel;
  std::string AircraftReg;
  std::string Category;
  std::string EngineType;
  std::string SimName;
  std::vector<aviation::geo::LatLon> Trail;
  std::vector<aviation::PhaseRecord> Phases;
  double RealTimeSec = 0;
  double SimTimeSec = 0;
  double NightSec = 0;
  std::int64_t DayLandings = 0;
  std::int64_t NightLandings = 0;
  std::int64_t TouchAndGos = 0;
  std::int64_t GoArounds = 0;
  std::int64_t FullStops = 0;
  double LastLat = 0;  // last usable frame; 0, 0 without one
  double LastLon = 0;
  double LastAlt = 0;  // feet above mean sea level
  Instant CheckpointAt{};
  std::optional<TakeoffPoint> Rotation;
  std::optional<TakeoffPoint> PositiveRate;
  bool WasInTakeoff = false;

  // Everything else the flight already holds, so that a resumed flight is stored as it would
  // have been without the restart. Files written before these keys existed resume without them.
  std::string FlightID;  // the logbook id the flight will be stored under
  std::string Callsign;
  std::string FlightRules;  // empty while undecided
  bool FlightRulesManual = false;
  std::string Remarks;
  std::optional<double> TaxiOutTime;  // hours
  double ImcSec = 0;
  double TouchdownFPM = 0;
  double TouchdownG = 0;
  double PeakG = 0;
  std::optional<Instant> LastLandingAt;
  std::optional<TouchdownPoint> Touchdown;
  std::vector<aviation::Approach> Approaches;
  std::vector<aviation::PhaseRecord> Telemetry;
  std::vector<aviation::LandingPoint> LandingTrail;
  std::vector<aviation::TrailSegment> TrailSegments;
  std::string OpenSegment;  // type of the detailed-trail stretch still open; empty: none
  std::int64_t OpenSegmentStart = 0;
  std::int64_t LandingEventIdx = 0;
  std::optional<logbook::SimBriefOFP> OFP;

  // Equal when both encode to the same file.
  bool operator==(const FlightCheckpoint&) const;
};

// Compact JSON, members in the file's order.
std::string encodeCheckpoint(const FlightCheckpoint& cp);
// Fails on text that is not a checkpoint, and on values no flight can have (times that are not
// finite or negative, positions off the globe); trail points off the globe are dropped.
Result<FlightCheckpoint> decodeCheckpoint(std::string_view text);

// Replaces "flight.json" in `dir` so that a reader finds the previous or the new file, never a
// mix; a failed write leaves the previous file.
Result<void> writeCheckpoint(const std::string& dir, const FlightCheckpoint& cp);
// True when the flight had left the ground (an airborne phase, or a landing) before the save.
bool hasFlown(const FlightCheckpoint& cp);
// True when the file was written more than 24 h before `now` (or as long after it).
bool isStale(const FlightCheckpoint& cp, Instant now);

// The checkpoint in `dir` when there is a usable one. A corrupt file is removed with a log line, a
// missing one is none without a word. A stale one is removed as well when its flight never flew;
// one that flew is returned (IsStale tells) so that it is closed and stored, never thrown away.
std::optional<FlightCheckpoint> loadCheckpoint(const std::string& dir, Instant now);
std::optional<FlightCheckpoint> loadCheckpoint(const std::string& dir);
// Removes "flight.json" from `dir`; errors are ignored.
void DeleteCheckpoint(const std::string& dir);

}  // namespace vorna::telemetry
