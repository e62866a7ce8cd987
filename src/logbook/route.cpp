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
  w.BeginArray();
  if (phases) {
    for (const auto& p : *phases) {
      const double lat = asStored(p.Latitude), lon = asStored(p.Longitude);
      if (lat == 0 && lon == 0) continue;
      w.BeginArray();
      w.Number(lat);
      w.Number(lon);
      w.EndArray();
    }
  }
  w.EndArray();
  return out;
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A JSON number at `i`, which moves past it.
bool number(std::string_view t, std::size_t& i) {
  auto digits = [&] {
    const std::size_t start = i;
    while (i < t.size() && isDigit(t[i])) ++i;
    return i > start;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < t.size() && t[i] == '.' && (++i, !digits())) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return true;
}

bool next(std::string_view t, std::size_t& i, char c) {
  if (i >= t.size() || t[i] != c) return false;
  ++i;
  return true;
}

}  // namespace

bool isRoutePoints(std::string_view t) {
  std::size_t i = 0;
  if (!next(t, i, '[')) return false;
  if (next(t, i, ']')) return i == t.size();
  do {
    if (!next(t, i, '[') || !number(t, i) || !next(t, i, ',') || !number(t, i) || !next(t, i, ']')) return false;
  } while (next(t, i, ','));
  return next(t, i, ']') && i == t.size();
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
