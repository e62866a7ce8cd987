#include "store/schema.h"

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

constexpr std::array<ColumnAddition, 21> kAdditions = {{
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
}};

Result<std::set<std::string, std::less<>>> existingColumns(sql::Connection& db) {
  auto stmt = db.prepare("SELECT name FROM pragma_table_info('flights')");
  if (!stmt) return fail(stmt.error());
  std::set<std::string, std::less<>> names;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    names.emplace(stmt->bytes(0));
  }
  return names;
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
  }
  return {};
}

}  // namespace vorna::store
