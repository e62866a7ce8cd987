#include "logbook/route.h"

#include <cmath>

#include "core/json_io.h"

namespace vorna::logbook {

namespace {
double asStored(double v) { return std::isfinite(v) ? v : 0; }
}  // namespace

std::string routeLastPhase(const PhaseList& phases) {
  if (!phases || phases->empty()) return {};
  return phases->back().PhaseName;
}

std::string routePoints(const PhaseList& phases) {
  std::string out;
  json::Writer w(out);
  w.beginArray();
  if (phases) {
    for (const auto& p : *phases) {
      const double lat = asStored(p.Latitude), lon = asStored(p.Longitude);
      if (lat == 0 && lon == 0) continue;
      w.beginArray();
      w.number(lat);
      w.number(lon);
      w.endArray();
    }
  }
  w.endArray();
  return out;
}

Route routeOf(const Entry& e) {
  return Route{e.ID,
               e.Date,
               e.DepartureICAO,
               e.ArrivalICAO,
               e.AircraftType,
               e.Source,
               e.DayLandings + e.NightLandings,
               routeLastPhase(e.Phases),
               routePoints(e.Phases)};
}

std::vector<Route> routesOf(const std::vector<Entry>& entries) {
  std::vector<Route> out;
  out.reserve(entries.size());
  for (const Entry& e : entries) out.push_back(routeOf(e));
  return out;
}

// Written by routePoints: a second position begins after "],[".
bool hasLine(const Route& r) { return r.Points.find("],[") != std::string::npos; }

}  // namespace vorna::logbook
