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

// A cursor over text known to end in ']': a number never contains one, so a scan inside a number
// stops before the end without checking for it.
struct PointsCursor {
  const char* p;
  const char* end;

  bool Next(char c) {
    if (p == end || *p != c) return false;
    ++p;
    return true;
  }
  bool Digits() {
    const char* start = p;
    while (static_cast<unsigned char>(*p - '0') < 10) ++p;
    return p != start;
  }
  // A JSON number; called only right after a '[' or ',' that was not the last character.
  bool Number() {
    if (*p == '-') ++p;
    if (*p == '0') {
      ++p;
    } else if (!Digits()) {
      return false;
    }
    if (*p == '.' && (++p, !Digits())) return false;
    if (*p == 'e' || *p == 'E') {
      ++p;
      if (*p == '+' || *p == '-') ++p;
      if (!Digits()) return false;
    }
    return true;
  }
};

}  // namespace

bool isRoutePoints(std::string_view t) {
  if (t.size() < 2 || t.back() != ']') return false;
  PointsCursor c{t.data(), t.data() + t.size()};
  if (!c.Next('[')) return false;
  if (c.Next(']')) return c.p == c.end;
  do {
    if (!c.Next('[') || !c.Number() || !c.Next(',') || !c.Number() || !c.Next(']')) return false;
  } while (c.Next(','));
  return c.Next(']') && c.p == c.end;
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

RouteView viewOf(const Route& r) {
  return RouteView{r.ID,     r.Date,     r.DepartureICAO, r.ArrivalICAO, r.AircraftType,
                   r.Source, r.Landings, r.LastPhase,     r.Points};
}

// Written by routePoints: a second position begins after "],[".
bool hasLine(const RouteView& r) { return r.Points.find("],[") != std::string_view::npos; }
bool hasLine(const Route& r) { return hasLine(viewOf(r)); }

}  // namespace vorna::logbook
