/*
 * Answers the landings page from the summary columns of flights, and fills one of those columns
 * from the stored analysis. Both list functions name idx_flights_landings with INDEXED BY, so
 * their statements fail to prepare until migrate has created that index. The backfill goes the
 * other way: it decodes payloads and writes the distance that listLandings later reads without
 * decoding anything.
 */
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

Result<std::vector<LandingRow>> listLandings(sql::Connection& db, const LandingFilter& f) {
  auto stmt = db.Prepare(kLandingsSQL);
  if (!stmt) return fail(stmt.error());
  // Each filter is bound once though the query uses it twice: an empty string makes its condition
  // true for every row, and both filters must hold when both are set.
  stmt->BindText(1, f.AircraftType).BindText(2, f.Airport);
  std::vector<LandingRow> out;
  while (true) {
    auto row = stmt->Step();
    if (!row) return fail(row.error());
    if (!*row) break;
    LandingRow r;
    r.ID = std::string(stmt->Bytes(0));
    // One unreadable date fails the whole list, where readRoute in the map's code falls back to
    // the zero instant.
    auto date = parseRFC3339(stmt->Bytes(1));
    if (!date) return fail(wrap("read landing date", date.error()));
    r.Date = *date;
    r.AircraftType = std::string(stmt->Bytes(2));
    r.ArrivalICAO = std::string(stmt->Bytes(3));
    r.RunwayIdent = std::string(stmt->Bytes(4));
    r.TouchdownRate = stmt->Real(5);
    r.TouchdownGForce = stmt->Real(6);
    r.CenterlineDevM = stmt->Real(7);
    // A NULL distance leaves the field as LandingRow initialises it, so an unfilled row is not
    // given a measured value.
    if (!stmt->IsNull(8)) r.TouchdownDistM = stmt->Integer(8);
    r.LandingScore = stmt->Integer(9);
    r.StabilityScore = stmt->Integer(10);
    // One row stands for a whole flight: 1 full stop and 3 touch-and-gos give a single row with
    // Landings 4.
    r.Landings = stmt->Integer(11);
    out.push_back(std::move(r));
  }
  return out;
}

Result<LandingChoices> listLandingChoices(sql::Connection& db) {
  LandingChoices out;
  // Both queries run through the same loop, each paired with the list it fills. Empty names are
  // left out because listLandings takes an empty filter as no filter.
  for (auto [sql, list] : {std::pair{"SELECT DISTINCT aircraft_type FROM flights INDEXED BY idx_flights_landings "
                                     "WHERE deleted = 0 AND full_stops + touch_and_gos > 0 AND aircraft_type != '' "
                                     "ORDER BY aircraft_type",
                                     &out.AircraftTypes},
                           std::pair{"SELECT DISTINCT arrival_icao FROM flights INDEXED BY idx_flights_landings "
                                     "WHERE deleted = 0 AND full_stops + touch_and_gos > 0 AND arrival_icao != '' "
                                     "ORDER BY arrival_icao",
                                     &out.Airports}}) {
    auto stmt = db.Prepare(sql);
    if (!stmt) return fail(stmt.error());
    while (true) {
      auto row = stmt->Step();
      if (!row) return fail(row.error());
      if (!*row) break;
      list->emplace_back(stmt->Bytes(0));
    }
  }
  return out;
}

// Works in two passes: the distances are collected first and written once the select has run to
// its end, so no row changes under the walk and a read error returns before anything is written.
Result<void> backfillTouchdownDistance(sql::Connection& db, bool payloadsApart) {
  auto select = db.Prepare(payloadsApart ? "SELECT flights.id, flight_payloads.analysis_json FROM flights "
                                           "JOIN flight_payloads ON flight_payloads.id = flights.id "
                                           "WHERE landing_runway_ident != ''"
                                         : "SELECT id, analysis_json FROM flights WHERE landing_runway_ident != ''");
  if (!select) return fail(select.error());
  std::vector<std::pair<std::string, std::int64_t>> found;
  std::string buffer;
  while (true) {
    auto row = select->Step();
    if (!row) return fail(row.error());
    if (!*row) break;
    const std::string_view payload = select->Bytes(1);
    if (payload.empty()) continue;
    auto text = codec::payloadJSON(payload, buffer);
    if (!text) {
      log::warning("touchdown distance not filled: analysis unreadable",
                   {{"error", text.error()}, {"id", std::string(select->Bytes(0))}});
      continue;
    }
    // With exceptions off, malformed JSON gives a discarded value, which is not an object, so the
    // next check skips it too.
    auto doc = nlohmann::json::parse(*text, nullptr, false);
    if (!doc.is_object() || !doc.contains("landing_analysis")) continue;
    const auto& la = doc["landing_analysis"];
    if (!la.is_object() || !la.contains("touchdown_dist_m") || !la["touchdown_dist_m"].is_number()) continue;
    // The id is copied because the view from Bytes does not outlive the next Step. A fractional
    // distance loses its fraction: 412.7 is stored as 412.
    found.emplace_back(std::string(select->Bytes(0)), la["touchdown_dist_m"].get<std::int64_t>());
  }
  for (const auto& [id, dist] : found) {
    auto update = db.Prepare("UPDATE flights SET touchdown_dist_m = ?1 WHERE id = ?2");
    if (!update) return fail(update.error());
    update->BindInt(1, dist).BindText(2, id);
    // An UPDATE yields no row, so one Step runs it to completion and only an error matters.
    if (auto r = update->Step(); !r) return fail(r.error());
  }
  return {};
}

}  // namespace vorna::store
