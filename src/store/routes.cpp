#include "store/routes.h"

#include <array>
#include <string>
#include <utility>

#include "core/instant.h"
#include "core/json_io.h"
#include "core/log.h"
#include "store/codec/codec.h"

namespace vorna::store {

namespace {

// A flight not yet filled brings its phases along (read only for such flights).
constexpr const char* kRoutesSQL =
    "SELECT id, date, departure_icao, arrival_icao, aircraft_type, source, day_landings + night_landings, "
    "route_last_phase, route_points, CASE WHEN route_points IS NULL THEN "
    "(SELECT phases_json FROM flight_payloads WHERE flight_payloads.id = flights.id) END "
    "FROM flights WHERE deleted = 0 ORDER BY date DESC LIMIT ?1";

// Of each phase record only its name and position, so the timestamps and flight values are
// skipped instead of parsed.
struct RoutePoint {
  std::string PhaseName;
  double Latitude = 0;
  double Longitude = 0;
};
constexpr std::array kRoutePointFields = {
    json::member<&RoutePoint::PhaseName>("phase_name"),
    json::member<&RoutePoint::Latitude>("latitude"),
    json::member<&RoutePoint::Longitude>("longitude"),
};
void readValue(json::Reader& r, RoutePoint& v) { json::readObject<RoutePoint>(r, v, kRoutePointFields); }

// The phases of a stored flight as far as a route needs them; absent when they do not decode.
logbook::PhaseList phasesOfPayload(std::string_view payload) {
  std::vector<RoutePoint> points;
  if (!codec::decode(payload, points)) return std::nullopt;
  logbook::PhaseList phases(std::in_place);
  phases->reserve(points.size());
  for (auto& p : points) {
    aviation::PhaseRecord r;
    r.PhaseName = std::move(p.PhaseName);
    r.Latitude = p.Latitude;
    r.Longitude = p.Longitude;
    phases->push_back(std::move(r));
  }
  return phases;
}

// The route of the current row, in place. A flight not yet filled gets its route part made from
// its phases into `made`, which then holds the texts the view points at. `damaged`: the stored
// points were not in their form, and the flight is left without them.
logbook::RouteView readRoute(const sql::Statement& s, logbook::Route& made, bool& damaged) {
  logbook::RouteView r;
  r.ID = s.Bytes(0);
  auto date = parseRFC3339(s.Bytes(1));
  r.Date = date ? *date : Instant{};
  r.DepartureICAO = s.Bytes(2);
  r.ArrivalICAO = s.Bytes(3);
  r.AircraftType = s.Bytes(4);
  r.Source = s.Bytes(5);
  r.Landings = s.Integer(6);
  if (!s.IsNull(8)) {
    r.LastPhase = s.Bytes(7);
    // The points go into the map's answer as they are: a damaged value would spoil all of it.
    const std::string_view points = s.Bytes(8);
    damaged = !logbook::isRoutePoints(points);
    r.Points = damaged ? std::string_view("[]") : points;
  } else {
    const logbook::PhaseList phases = phasesOfPayload(s.Bytes(9));
    made.LastPhase = logbook::routeLastPhase(phases);
    made.Points = logbook::routePoints(phases);
    r.LastPhase = made.LastPhase;
    r.Points = made.Points;
  }
  return r;
}

constexpr int kFillBatch = 500;

struct Filled {
  std::int64_t rowid = 0;  // not the id: nothing stops an old row from having none
  std::string lastPhase, points;
};

}  // namespace

Result<void> eachRouteRow(sql::Connection& db, int limit, const logbook::RouteVisitor& visit) {
  auto stmt = db.Prepare(kRoutesSQL);
  if (!stmt) return fail(stmt.error());
  stmt->BindInt(1, limit);
  logbook::Route made;
  std::int64_t damaged = 0;
  while (true) {
    auto row = stmt->Step();
    if (!row) return fail(row.error());
    if (!*row) break;
    bool bad = false;
    visit(readRoute(*stmt, made, bad));
    if (bad) ++damaged;
  }
  if (damaged > 0) {
    log::warning("stored routes unreadable; those flights are drawn without their positions", {{"flights", damaged}});
  }
  return {};
}

Result<std::vector<logbook::Route>> ListRouteRows(sql::Connection& db, int limit) {
  std::vector<logbook::Route> out;
  auto read = eachRouteRow(db, limit, [&out](const logbook::RouteView& r) {
    out.push_back(logbook::Route{std::string(r.ID), r.Date, std::string(r.DepartureICAO), std::string(r.ArrivalICAO),
                                 std::string(r.AircraftType), std::string(r.Source), r.Landings,
                                 std::string(r.LastPhase), std::string(r.Points)});
  });
  if (!read) return fail(read.error());
  return out;
}

Result<bool> routesUnfilled(sql::Connection& db) {
  auto stmt = db.Prepare("SELECT 1 FROM flights WHERE route_points IS NULL LIMIT 1");
  if (!stmt) return fail(stmt.error());
  return stmt->Step();
}

Result<void> fillRoutes(sql::Connection& db) {
  bool logged = false;
  while (true) {
    std::vector<Filled> batch;
    {
      auto select = db.Prepare(
          "SELECT flights.rowid, flight_payloads.phases_json FROM flights "
          "LEFT JOIN flight_payloads ON flight_payloads.id = flights.id WHERE flights.route_points IS NULL LIMIT ?1");
      if (!select) return fail(select.error());
      select->BindInt(1, kFillBatch);
      while (true) {
        auto row = select->Step();
        if (!row) return fail(row.error());
        if (!*row) break;
        const logbook::PhaseList phases = phasesOfPayload(select->Bytes(1));
        batch.push_back({select->Integer(0), logbook::routeLastPhase(phases), logbook::routePoints(phases)});
      }
    }
    if (batch.empty()) return {};
    if (!logged) {
      log::info("filling the map's routes of the flights stored before");
      logged = true;
    }
    auto written = sql::inTransaction(db, [&]() -> Result<void> {
      for (const Filled& f : batch) {
        auto update = db.Prepare("UPDATE flights SET route_last_phase = ?1, route_points = ?2 WHERE rowid = ?3");
        if (!update) return fail(update.error());
        update->BindText(1, f.lastPhase).BindText(2, f.points).BindInt(3, f.rowid);
        if (auto r = update->Run(); !r) return r;
      }
      return {};
    });
    if (!written) return written;
  }
}

}  // namespace vorna::store
