#pragma once
// A flight as the map's overlay draws it: its airports, aircraft and landings, and where its
// phases were, in order. The store keeps the route part beside each flight's summary, so the map
// never reads the flights' phase lists.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aviation/flight.h"
#include "core/instant.h"
#include "logbook/entry.h"

namespace vorna::logbook {

using PhaseList = std::optional<std::vector<aviation::PhaseRecord>>;

struct Route {
  std::string ID;
  Instant Date{};
  std::string DepartureICAO;
  std::string ArrivalICAO;
  std::string AircraftType;
  std::string Source;
  std::int64_t Landings = 0;  // day and night
  std::string LastPhase;      // routeLastPhase
  std::string Points;         // routePoints

  bool operator==(const Route&) const = default;
};

// A route read in place, as the store hands one out while it reads: the texts are valid only
// until the reader moves on.
struct RouteView {
  std::string_view ID;
  Instant Date{};
  std::string_view DepartureICAO;
  std::string_view ArrivalICAO;
  std::string_view AircraftType;
  std::string_view Source;
  std::int64_t Landings = 0;
  std::string_view LastPhase;
  std::string_view Points;
};
RouteView viewOf(const Route& r);
using RouteVisitor = std::function<void(const RouteView&)>;

// The last phase record's name; empty without any.
std::string routeLastPhase(const PhaseList& phases);
// The phase records' positions in order as compact JSON, [[lat,lon],...], leaving out those at
// exactly (0, 0), where a record had no fix. A number that is not finite counts as 0, as it reads
// back once stored.
std::string routePoints(const PhaseList& phases);

// True when `text` has the form routePoints writes, so it can go into an answer as it is.
bool isRoutePoints(std::string_view text);

Route routeOf(const Entry& e);
std::vector<Route> routesOf(const std::vector<Entry>& entries);

// Points holds at least two positions, enough for a line.
bool hasLine(const RouteView& r);
bool hasLine(const Route& r);

}  // namespace vorna::logbook
