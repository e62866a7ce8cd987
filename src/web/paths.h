#pragma once
// The logbook overlay of the map page: every logged flight as a line (its flown track or, without
// positions, a great-circle arc between its two airports) and a dot for each airport flown from
// or to. Built from the stored flights in one pass and written straight to JSON, because the map
// asks for up to 5,000 flights at once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json_io.h"
#include "logbook/entry.h"
#include "logbook/route.h"
#include "web/access.h"

namespace vorna::aviation::airport {
class DB;
}

namespace vorna::web {

using LatLon = std::pair<double, double>;

// Flights the overlay could not draw, by reason; only reported in the log.
struct OverlaySkips {
  std::int64_t midAir = 0;
  std::int64_t sameField = 0;
  std::int64_t blankICAO = 0;
  std::int64_t unknownICAO = 0;
  std::int64_t other = 0;

  bool operator==(const OverlaySkips&) const = default;
};

struct FlightPathsOverlay {
  std::string json;  // {"paths":[...],"airports":[...]}, script-safe, without a trailing newline
  std::int64_t drawn = 0;
  std::int64_t airports = 0;
  OverlaySkips skips;
};

// The most flights the overlay carries (the newest).
inline constexpr int kOverlayFlightLimit = 5000;

// The overlay built flight by flight (newest first), as the store reads them. `airports` may be
// null: then no arcs and no dots.
class FlightPathsBuilder {
 public:
  // `expectedBytes`: room kept for the answer up front; untouched room costs no memory.
  FlightPathsBuilder(const aviation::airport::DB* airports, std::size_t expectedBytes);
  FlightPathsBuilder(const FlightPathsBuilder&) = delete;  // the writer holds on to the text
  FlightPathsBuilder& operator=(const FlightPathsBuilder&) = delete;
  void Add(const logbook::RouteView& r);
  std::int64_t Flights() const { return flights_; }
  FlightPathsOverlay Finish() &&;

 private:
  struct TransparentHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  const aviation::airport::DB* airports_;
  FlightPathsOverlay out_;
  std::string text_;
  json::Writer w_;
  std::map<std::string, std::int64_t, std::less<>> tally_;
  // The same aircraft text appears on many flights; the type list is asked once per text.
  std::unordered_map<std::string, std::string, TransparentHash, std::equal_to<>> labels_;
  std::int64_t flights_ = 0;
};

// The same over a list of flights.
FlightPathsOverlay buildFlightPaths(const std::vector<logbook::Route>& flights, const aviation::airport::DB* airports);
// The same from whole entries, through their routes.
FlightPathsOverlay buildFlightPaths(const std::vector<logbook::Entry>& flights, const aviation::airport::DB* airports);

// The overlay answer as it is sent: the JSON with its line end, and its compressed form.
struct OverlayAnswer {
  std::string json;
  std::string zstd;  // empty when compressing did not pay
};

// The overlay of the newest kOverlayFlightLimit flights of a logbook, built once and kept until
// the logbook changes: the map asks for it on every page load, and building it reads 5,000
// flights. A store that cannot tell when it changed gets a new overlay every time.
class FlightPathsCache {
 public:
  // None when the flights cannot be listed.
  std::shared_ptr<const OverlayAnswer> Get(FlightStore& db, const aviation::airport::DB* airports);

 private:
  std::mutex mu_;  // held while building, so that concurrent page loads build once
  std::optional<std::uint64_t> generation_;
  std::shared_ptr<const OverlayAnswer> answer_;
};

// The flight has no landing and its last phase is an airborne one.
bool endedMidAir(const logbook::RouteView& r);
bool endedMidAir(const logbook::Route& r);
// Trimmed and upper-cased.
std::string normaliseICAO(std::string_view code);
// n + 1 points along the great circle between the two positions (degrees); none when they coincide.
std::vector<LatLon> greatCircleArc(int n, double lat1, double lon1, double lat2, double lon2);
// The arc between two airports by code, with a segment per 50 NM (8 to 100); none unless both are known.
std::vector<LatLon> airportArc(const aviation::airport::DB* airports, std::string_view from, std::string_view to);
// The ICAO designator for a stored aircraft type text, else that text upper-cased.
std::string canonicalAircraftLabel(std::string_view aircraftType);
// A flight of this source came from another logbook.
bool isImported(std::string_view source);

}  // namespace vorna::web
