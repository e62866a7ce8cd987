#include "store/landings.h"

#include <nlohmann/json.hpp>

#include "core/instant.h"
#include "core/log.h"
#include "store/codec/codec.h"

namespace vorna::store {

namespace {

// The columns, in this order, are all held by idx_flights_landings, so the list never reads a row.
constexpr const char* kLandingsSQL =
    "SELECT id, date, aircraft_type, arrival_icao, landing_runway_ident, touchdown_rate, touchdown_gforce, "
    "centerline_dev_m, touchdown_dist_m, landing_quality_score, approach_stability_score, "
    "full_stops + touch_and_gos FROM flights INDEXED BY idx_flights_landings "
    "WHERE deleted = 0 AND full_stops + touch_and_gos > 0 AND (?1 = '' OR aircraft_type = ?1) "
    "AND (?2 = '' OR arrival_icao = ?2) ORDER BY date, id";

}  // namespace

Result<std::vector<LandingRow>> ListLandings(sql::Connection& db, const LandingFilter& f) {
  auto stmt = db.prepare(kLandingsSQL);
  if (!stmt) return fail(stmt.error());
  stmt->bindText(1, f.AircraftType).bindText(2, f.Airport);
  std::vector<LandingRow> out;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    LandingRow r;
    r.ID = std::string(stmt->bytes(0));
    auto date = parseRFC3339(stmt->bytes(1));
    if (!date) return fail(wrap("read landing date", date.error()));
    r.Date = *date;
    r.AircraftType = std::string(stmt->bytes(2));
    r.ArrivalICAO = std::string(stmt->bytes(3));
    r.RunwayIdent = std::string(stmt->bytes(4));
    r.TouchdownRate = stmt->real(5);
    r.TouchdownGForce = stmt->real(6);
    r.CenterlineDevM = stmt->real(7);
    if (!stmt->isNull(8)) r.TouchdownDistM = stmt->integer(8);
    r.LandingScore = stmt->integer(9);
    r.StabilityScore = stmt->integer(10);
    r.Landings = stmt->integer(11);
    out.push_back(std::move(r));
  }
  return out;
}

Result<LandingChoices> ListLandingChoices(sql::Connection& db) {
  LandingChoices out;
  for (auto [sql, list] : {std::pair{"SELECT DISTINCT aircraft_type FROM flights INDEXED BY idx_flights_landings "
                                     "WHERE deleted = 0 AND full_stops + touch_and_gos > 0 AND aircraft_type != '' "
                                     "ORDER BY aircraft_type",
                                     &out.AircraftTypes},
                           std::pair{"SELECT DISTINCT arrival_icao FROM flights INDEXED BY idx_flights_landings "
                                     "WHERE deleted = 0 AND full_stops + touch_and_gos > 0 AND arrival_icao != '' "
                                     "ORDER BY arrival_icao",
                                     &out.Airports}}) {
    auto stmt = db.prepare(sql);
    if (!stmt) return fail(stmt.error());
    while (true) {
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      list->emplace_back(stmt->bytes(0));
    }
  }
  return out;
}

Result<void> backfillTouchdownDistance(sql::Connection& db, bool payloadsApart) {
  auto select = db.prepare(payloadsApart ? "SELECT flights.id, flight_payloads.analysis_json FROM flights "
                                           "JOIN flight_payloads ON flight_payloads.id = flights.id "
                                           "WHERE landing_runway_ident != ''"
                                         : "SELECT id, analysis_json FROM flights WHERE landing_runway_ident != ''");
  if (!select) return fail(select.error());
  std::vector<std::pair<std::string, std::int64_t>> found;
  std::string buffer;
  while (true) {
    auto row = select->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    const std::string_view payload = select->bytes(1);
    if (payload.empty()) continue;
    auto text = codec::payloadJSON(payload, buffer);
    if (!text) {
      log::warning("touchdown distance not filled: analysis unreadable",
                   {{"error", text.error()}, {"id", std::string(select->bytes(0))}});
      continue;
    }
    auto doc = nlohmann::json::parse(*text, nullptr, false);
    if (!doc.is_object() || !doc.contains("landing_analysis")) continue;
    const auto& la = doc["landing_analysis"];
    if (!la.is_object() || !la.contains("touchdown_dist_m") || !la["touchdown_dist_m"].is_number()) continue;
    found.emplace_back(std::string(select->bytes(0)), la["touchdown_dist_m"].get<std::int64_t>());
  }
  for (const auto& [id, dist] : found) {
    auto update = db.prepare("UPDATE flights SET touchdown_dist_m = ?1 WHERE id = ?2");
    if (!update) return fail(update.error());
    update->bindInt(1, dist).bindText(2, id);
    if (auto r = update->step(); !r) return fail(r.error());
  }
  return {};
}

}  // namespace vorna::store
