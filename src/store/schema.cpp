#include "store/schema.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>

#include "core/log.h"
#include "store/landings.h"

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
    {"approach_stability_score", "ALTER TABLE flights ADD COLUMN approach_stability_score INTEGER NOT NULL DEFAULT 0"},
    {"takeoff_centerline_dev_m", "ALTER TABLE flights ADD COLUMN takeoff_centerline_dev_m REAL NOT NULL DEFAULT 0"},
    {"takeoff_runway_ident", "ALTER TABLE flights ADD COLUMN takeoff_runway_ident TEXT NOT NULL DEFAULT ''"},
    {"navdata_source", "ALTER TABLE flights ADD COLUMN navdata_source TEXT NOT NULL DEFAULT ''"},
    {"analysis_json", "ALTER TABLE flights ADD COLUMN analysis_json TEXT NOT NULL DEFAULT '{}'"},
    // No default: NULL tells "taxi-out never measured" apart from a measured 0.
    {"taxi_out_time", "ALTER TABLE flights ADD COLUMN taxi_out_time REAL"},
    // NULL: no runway identified (0 is a touchdown on the threshold). Filled from the analysis
    // payload of older rows when added.
    {"touchdown_dist_m", "ALTER TABLE flights ADD COLUMN touchdown_dist_m INTEGER"},
}};

// Let the listing, the counts and the sync selection find live rows by index. The totals index
// holds every summed column, so the totals never visit the rows at all.
constexpr const char* kReadIndexes =
    "CREATE INDEX IF NOT EXISTS idx_flights_deleted_date ON flights(deleted, date);"
    "CREATE INDEX IF NOT EXISTS idx_flights_deleted_updated ON flights(deleted, updated_at);"
    "CREATE INDEX IF NOT EXISTS idx_flights_totals ON flights(deleted, real_total_time, sim_total_time, "
    "pic_time, night_time, cross_country, actual_instrument, day_landings, night_landings, full_stops, "
    "touch_and_gos, go_arounds);"
    // The landings page: every landing with its figures, filtered by type or airport, from here alone.
    "CREATE INDEX IF NOT EXISTS idx_flights_landings ON flights(deleted, date, id, aircraft_type, arrival_icao, "
    "full_stops, touch_and_gos, landing_runway_ident, touchdown_rate, touchdown_gforce, centerline_dev_m, "
    "touchdown_dist_m, landing_quality_score, approach_stability_score);";

// Every index the two texts above create.
constexpr std::array<std::string_view, 8> kIndexNames = {
    "idx_flights_date",         "idx_flights_departure",       "idx_flights_arrival", "idx_flights_aircraft",
    "idx_flights_deleted_date", "idx_flights_deleted_updated", "idx_flights_totals",  "idx_flights_landings",
};

// The long lists of a flight, one row per flight beside its summary. Smallest first: a read of
// the phases (the map, the summaries) stops before the telemetry's chain of overflow pages.
constexpr std::array<std::string_view, 7> kPayloadColumnNames = {
    "approaches_json", "phases_json",        "simbrief_ofp",   "analysis_json",
    "phases_raw_json", "landing_trail_json", "telemetry_json",
};

constexpr const char* kPayloadSchema =
    "CREATE TABLE flight_payloads ("
    "id TEXT PRIMARY KEY,"
    "approaches_json TEXT NOT NULL DEFAULT '[]',"
    "phases_json TEXT NOT NULL DEFAULT '[]',"
    "simbrief_ofp TEXT,"
    "analysis_json TEXT NOT NULL DEFAULT '{}',"
    "phases_raw_json TEXT NOT NULL DEFAULT '[]',"
    "landing_trail_json TEXT NOT NULL DEFAULT '[]',"
    "telemetry_json TEXT NOT NULL DEFAULT '[]');";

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

Result<bool> hasPayloadTable(sql::Connection& db) {
  auto tables = names(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'flight_payloads'");
  if (!tables) return fail(tables.error());
  return !tables->empty();
}

std::string quoted(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The summary columns of the file as they are, in their order, with their definitions: a column
// this version does not know of (added by a newer one) moves along with the others.
struct SummaryColumns {
  std::string names;        // "a", "b", ...
  std::string definitions;  // "a" TEXT NOT NULL DEFAULT '', ...
};

Result<SummaryColumns> summaryColumns(sql::Connection& db) {
  auto stmt = db.prepare(
      "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('flights') ORDER BY cid");
  if (!stmt) return fail(stmt.error());
  SummaryColumns out;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    const std::string_view name = stmt->bytes(0);
    if (isPayloadColumn(name)) continue;
    if (!out.names.empty()) {
      out.names += ", ";
      out.definitions += ", ";
    }
    out.names += quoted(name);
    out.definitions += quoted(name);
    if (!stmt->bytes(1).empty()) out.definitions.append(" ").append(stmt->bytes(1));
    if (stmt->integer(2) != 0) out.definitions += " NOT NULL";
    // The default as the file's own schema spells it (SQL text SQLite wrote there, not a value).
    if (!stmt->isNull(3)) out.definitions.append(" DEFAULT ").append(stmt->bytes(3));
    if (stmt->integer(4) != 0) out.definitions += " PRIMARY KEY";
  }
  return out;
}

// Moves the payload columns of every row into flight_payloads and rebuilds flights with the rest,
// in one transaction: a kill or a failure at any point leaves the file in the old layout with
// every row, a commit leaves it in the new one. Rows keep their rowid, so their order stays.
Result<void> movePayloads(sql::Connection& db) {
  auto kept = summaryColumns(db);
  if (!kept) return fail(kept.error());
  // Once per logbook, and about a second per thousand flights: the start is held up meanwhile.
  log::info("moving flight payloads to their own table");
  std::string payloads;
  for (std::string_view c : kPayloadColumnNames) payloads.append(", ").append(c);
  const std::string sql = std::string("BEGIN IMMEDIATE;") + kPayloadSchema + "INSERT INTO flight_payloads (id" +
                          payloads + ") SELECT id" + payloads + " FROM flights;" + "CREATE TABLE flights_rebuilt (" +
                          kept->definitions + ");" + "INSERT INTO flights_rebuilt (rowid, " + kept->names +
                          ") SELECT rowid, " + kept->names +
                          " FROM flights;"
                          "DROP TABLE flights;"
                          "ALTER TABLE flights_rebuilt RENAME TO flights;" +
                          kSchema + "COMMIT;";
  // SQLite as Debian builds it overwrites every freed page with zeros, which doubles what the move
  // writes; the compaction right after leaves none of the old pages in the file anyway.
  bool secureDelete = false;
  {
    auto secure = db.prepare("PRAGMA secure_delete");
    secureDelete = secure && secure->step().value_or(false) && secure->integer(0) != 0;
  }
  (void)db.exec("PRAGMA secure_delete=OFF");
  auto moved = db.exec(sql.c_str());
  if (!moved) {
    (void)db.exec("ROLLBACK");
  } else if (auto r = db.exec("VACUUM"); !r) {
    // The old rows' pages are free now; giving them back halves the file. Should that fail (a full
    // disk), the moved logbook is whole all the same and the space is reused by later flights.
    log::warning("logbook could not be compacted after moving its payloads", {{"error", r.error()}});
  }
  if (secureDelete) (void)db.exec("PRAGMA secure_delete=ON");
  if (moved) (void)db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  return moved;
}

}  // namespace

std::span<const ColumnAddition> columnAdditions() { return kAdditions; }

std::span<const std::string_view> payloadColumns() { return kPayloadColumnNames; }

bool isPayloadColumn(std::string_view name) {
  return std::find(kPayloadColumnNames.begin(), kPayloadColumnNames.end(), name) != kPayloadColumnNames.end();
}

Result<void> migrate(sql::Connection& db) {
  if (auto r = db.exec(kSchema); !r) return r;
  auto moved = hasPayloadTable(db);
  if (!moved) return fail(moved.error());
  // Only missing columns are added, so a failure here is real: a logbook without the column
  // would refuse every later flight, so it is better reported now than lost then. Once the
  // payloads have their own table, the additions that were payloads live there.
  auto columns = existingColumns(db);
  if (!columns) return fail(columns.error());
  for (const ColumnAddition& add : kAdditions) {
    if (columns->contains(add.name) || (*moved && isPayloadColumn(add.name))) continue;
    if (auto r = db.exec(add.statement); !r) return fail(wrap(std::string("add column ").append(add.name), r.error()));
    columns->emplace(add.name);
    if (add.name == std::string_view("touchdown_dist_m")) {
      if (auto r = backfillTouchdownDistance(db, *moved); !r) return fail(wrap("fill touchdown_dist_m", r.error()));
    }
  }
  if (!*moved) {
    if (auto r = movePayloads(db); !r) return fail(wrap("move payloads to their own table", r.error()));
  }
  return db.exec(kReadIndexes);
}

Result<bool> isCurrent(sql::Connection& db) {
  auto moved = hasPayloadTable(db);
  if (!moved) return fail(moved.error());
  if (!*moved) return false;
  auto columns = existingColumns(db);
  if (!columns) return fail(columns.error());
  auto indexes = names(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'flights'");
  if (!indexes) return fail(indexes.error());
  for (const ColumnAddition& add : kAdditions) {
    if (!isPayloadColumn(add.name) && !columns->contains(add.name)) return false;
  }
  for (std::string_view index : kIndexNames) {
    if (!indexes->contains(index)) return false;
  }
  return true;
}

}  // namespace vorna::store
