#include "store/schema.h"

#include "store/landings.h"

#include <array>
#include <set>
#include <string>

namespace vorna::store {

const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS flights (
  id TEXT PRIMARY KEY,
  date TEXT NOT NULL,
  departure_icao TEXT NOT NULL DEFAULT '',
  arrival_icao TEXT NOT NULL DEFAULT '',
  aircraft_type TEXT NOT NULL DEFAULT '',
  aircraft_model TEXT NOT NULL DEFAULT '',
  aircraft_reg TEXT NOT NULL DEFAULT '',
  category TEXT NOT NULL DEFAULT '',
  engine_type TEXT NOT NULL DEFAULT '',
  real_total_time REAL NOT NULL DEFAULT 0,
  sim_total_time REAL NOT NULL DEFAULT 0,
  pic_time REAL NOT NULL DEFAULT 0,
  night_time REAL NOT NULL DEFAULT 0,
  cross_country REAL NOT NULL DEFAULT 0,
  actual_instrument REAL NOT NULL DEFAULT 0,
  sim_instrument REAL NOT NULL DEFAULT 0,
  taxi_out_time REAL,
  day_landings INTEGER NOT NULL DEFAULT 0,
  night_landings INTEGER NOT NULL DEFAULT 0,
  full_stops INTEGER NOT NULL DEFAULT 0,
  touch_and_gos INTEGER NOT NULL DEFAULT 0,
  go_arounds INTEGER NOT NULL DEFAULT 0,
  touchdown_rate REAL NOT NULL DEFAULT 0,
  touchdown_gforce REAL NOT NULL DEFAULT 0,
  touchdown_lat REAL NOT NULL DEFAULT 0,
  touchdown_lon REAL NOT NULL DEFAULT 0,
  touchdown_heading REAL NOT NULL DEFAULT 0,
  touchdown_pitch REAL NOT NULL DEFAULT 0,
  touchdown_bank REAL NOT NULL DEFAULT 0,
  centerline_dev_m REAL NOT NULL DEFAULT 0,
  simulator TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL DEFAULT 'vornalog',
  max_sim_rate REAL NOT NULL DEFAULT 1.0,
  was_compressed INTEGER NOT NULL DEFAULT 0,
  was_manipulated INTEGER NOT NULL DEFAULT 0,
  paused_time REAL NOT NULL DEFAULT 0,
  approaches_json TEXT NOT NULL DEFAULT '[]',
  phases_json TEXT NOT NULL DEFAULT '[]',
  remarks TEXT NOT NULL DEFAULT '',
  simbrief_ofp TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_flights_date ON flights(date);
CREATE INDEX IF NOT EXISTS idx_flights_departure ON flights(departure_icao);
CREATE INDEX IF NOT EXISTS idx_flights_arrival ON flights(arrival_icao);
CREATE INDEX IF NOT EXISTS idx_flights_aircraft ON flights(aircraft_type);
)sql";

namespace {

constexpr std::array<ColumnAddition, 22> kAdditions = {{
    {"simbrief_ofp", "ALTER TABLE flights ADD COLUMN simbrief_ofp TEXT"},
    {"touchdown_heading", "ALTER TABLE flights ADD COLUMN touchdown_heading REAL NOT NULL DEFAULT 0"},
    {"touchdown_pitch", "ALTER TABLE flights ADD COLUMN touchdown_pitch REAL NOT NULL DEFAULT 0"},
    {"touchdown_bank", "ALTER TABLE flights ADD COLUMN touchdown_bank REAL NOT NULL DEFAULT 0"},
    {"synced_at", "ALTER TABLE flights ADD COLUMN synced_at TEXT"},
    {"cloud_updated_at", "ALTER TABLE flights ADD COLUMN cloud_updated_at TEXT"},
    {"deleted", "ALTER TABLE flights ADD COLUMN deleted INTEGER NOT NULL DEFAULT 0"},
    {"source", "ALTER TABLE flights ADD COLUMN source TEXT NOT NULL DEFAULT 'vornalog'"},
    {"phases_raw_json", "ALTER TABLE flights ADD COLUMN phases_raw_json TEXT NOT NULL DEFAULT '[]'"},
    {"landing_trail_json", "ALTER TABLE flights ADD COLUMN landing_trail_json TEXT NOT NULL DEFAULT '[]'"},
    {"telemetry_json", "ALTER TABLE flights ADD COLUMN telemetry_json TEXT NOT NULL DEFAULT '[]'"},
    {"callsign", "ALTER TABLE flights ADD COLUMN callsign TEXT NOT NULL DEFAULT ''"},
    {"flight_rules", "ALTER TABLE flights ADD COLUMN flight_rules TEXT NOT NULL DEFAULT 'VFR'"},
    {"landing_quality_score", "ALTER TABLE flights ADD COLUMN landing_quality_score INTEGER NOT NULL DEFAULT 0"},
    {"landing_runway_ident", "ALTER TABLE flights ADD COLUMN landing_runway_ident TEXT NOT NULL DEFAULT ''"},
    {"approach_stability_score",
     "ALTER TABLE flights ADD COLUMN approach_stability_score INTEGER NOT NULL DEFAULT 0"},
    {"takeoff_centerline_dev_m",
     "ALTER TABLE flights ADD COLUMN takeoff_centerline_dev_m REAL NOT NULL DEFAULT 0"},
    {"takeoff_runway_ident", "ALTER TABLE flights ADD COLUMN takeoff_runway_ident TEXT NOT NULL DEFAULT ''"},
    {"navdata_source", "ALTER TABLE flights ADD COLUMN navdata_source TEXT NOT NULL DEFAULT ''"},
    {"analysis_json", "ALTER TABLE flights ADD COLUMN analysis_json TEXT NOT NULL DEFAULT '{}'"},
    // No default: NULL tells "taxi-out never measured" apart from a measured 0.
    {"taxi_out_time", "ALTER TABLE flights ADD COLUMN taxi_out_time REAL"},
    // NULL: no runway identified (0 is a touchdown on the threshold). Filled from the analysis
    // payload of older rows when added.
    {"touchdown_dist_m", "ALTER TABLE flights ADD COLUMN touchdown_dist_m INTEGER"},
}};

// Let the listing, the counts and the sync selection find live rows without reading the large
// rows themselves; the deleted flag sits behind the payload columns in every row. The totals index
// holds every summed column, so the totals never visit the rows at all.
constexpr const char* kReadIndexes =
    "CREATE INDEX IF NOT EXISTS idx_flights_deleted_date ON flights(deleted, date);"
    "CREATE INDEX IF NOT EXISTS idx_flights_deleted_updated ON flights(deleted, updated_at);"
    "CREATE INDEX IF NOT EXISTS idx_flights_totals ON flights(deleted, real_total_time, sim_total_time, "
    "pic_time, night_time, cross_country, actual_instrument, day_landings, night_landings, full_stops, "
    "touch_and_gos, go_arounds);"
    // Every column but the payloads: views of the logbook (search, filters, any order, sums) read
    // this index alone. Without it each row read walks the payloads stored before its later columns.
    "CREATE INDEX IF NOT EXISTS idx_flights_summary ON flights(deleted, date, id, departure_icao, arrival_icao, "
    "aircraft_type, aircraft_model, aircraft_reg, callsign, category, engine_type, real_total_time, "
    "sim_total_time, pic_time, night_time, cross_country, actual_instrument, sim_instrument, taxi_out_time, "
    "day_landings, night_landings, full_stops, touch_and_gos, go_arounds, touchdown_rate, touchdown_gforce, "
    "touchdown_lat, touchdown_lon, touchdown_heading, touchdown_pitch, touchdown_bank, centerline_dev_m, "
    "simulator, flight_rules, source, max_sim_rate, was_compressed, was_manipulated, paused_time, remarks, "
    "landing_quality_score, landing_runway_ident, approach_stability_score, takeoff_centerline_dev_m, "
    "takeoff_runway_ident, navdata_source, created_at, updated_at);"
    // The landings page: every landing with its figures, filtered by type or airport, from here alone.
    "CREATE INDEX IF NOT EXISTS idx_flights_landings ON flights(deleted, date, id, aircraft_type, arrival_icao, "
    "full_stops, touch_and_gos, landing_runway_ident, touchdown_rate, touchdown_gforce, centerline_dev_m, "
    "touchdown_dist_m, landing_quality_score, approach_stability_score);";

// Every index the two texts above create.
constexpr std::array<std::string_view, 9> kIndexNames = {
    "idx_flights_date",         "idx_flights_departure",       "idx_flights_arrival", "idx_flights_aircraft",
    "idx_flights_deleted_date", "idx_flights_deleted_updated", "idx_flights_totals",  "idx_flights_summary",
    "idx_flights_landings",
};

using NameSet = std::set<std::string, std::less<>>;

Result<NameSet> names(sql::Connection& db, const char* query) {
  auto stmt = db.prepare(query);
  if (!stmt) return fail(stmt.error());
  NameSet found;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    found.emplace(stmt->bytes(0));
  }
  return found;
}

Result<NameSet> existingColumns(sql::Connection& db) {
  return names(db, "SELECT name FROM pragma_table_info('flights')");
}

}  // namespace

std::span<const ColumnAddition> columnAdditions() { return kAdditions; }

Result<void> migrate(sql::Connection& db) {
  if (auto r = db.exec(kSchema); !r) return r;
  // Only missing columns are added, so a failure here is real: a logbook without the column
  // would refuse every later flight, so it is better reported now than lost then.
  auto columns = existingColumns(db);
  if (!columns) return fail(columns.error());
  for (const ColumnAddition& add : kAdditions) {
    if (columns->contains(add.name)) continue;
    if (auto r = db.exec(add.statement); !r) return fail(wrap(std::string("add column ").append(add.name), r.error()));
    columns->emplace(add.name);
    if (add.name == std::string_view("touchdown_dist_m")) {
      if (auto r = backfillTouchdownDistance(db); !r) return fail(wrap("fill touchdown_dist_m", r.error()));
    }
  }
  return db.exec(kReadIndexes);
}

Result<bool> isCurrent(sql::Connection& db) {
  auto columns = existingColumns(db);
  if (!columns) return fail(columns.error());
  auto indexes = names(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'flights'");
  if (!indexes) return fail(indexes.error());
  for (const ColumnAddition& add : kAdditions) {
    if (!columns->contains(add.name)) return false;
  }
  for (std::string_view index : kIndexNames) {
    if (!indexes->contains(index)) return false;
  }
  return true;
}

}  // namespace vorna::store
