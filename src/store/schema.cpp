#include "store/schema.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "core/log.h"
#include "store/columns.h"
#include "store/routes.h"

namespace vorna::store {

namespace {

// The indexes of the first version.
constexpr const char* kFirstIndexes =
    "CREATE INDEX IF NOT EXISTS idx_flights_date ON flights(date);\n"
    "CREATE INDEX IF NOT EXISTS idx_flights_departure ON flights(departure_icao);\n"
    "CREATE INDEX IF NOT EXISTS idx_flights_arrival ON flights(arrival_icao);\n"
    "CREATE INDEX IF NOT EXISTS idx_flights_aircraft ON flights(aircraft_type);\n";

}  // namespace

const std::string& firstSchema() {
  static const std::string sql = [] {
    std::string columns;
    for (const Column& c : logbookColumns()) {
      if (!c.firstTable) continue;
      if (!columns.empty()) columns += ",\n";
      columns.append("  ").append(columnDefinition(c));
    }
    return std::string("\nCREATE TABLE IF NOT EXISTS flights (\n")
        .append(columns)
        .append("\n);\n")
        .append(kFirstIndexes);
  }();
  return sql;
}

namespace {

// In the order they were added: a file that lacks several gets them in that order.
const std::vector<ColumnAddition>& additions() {
  static const std::vector<ColumnAddition> list = [] {
    std::vector<const Column*> added;
    for (const Column& c : logbookColumns()) {
      if (c.added > 0) added.push_back(&c);
    }
    std::sort(added.begin(), added.end(), [](const Column* a, const Column* b) { return a->added < b->added; });
    std::vector<ColumnAddition> out;
    for (const Column* c : added) {
      out.push_back({c->name, std::string("ALTER TABLE flights ADD COLUMN ").append(columnDefinition(*c))});
    }
    return out;
  }();
  return list;
}

// Let the listing, the counts and the sync selection find live rows by index. The totals index
// holds every summed column, so the totals never visit the rows at all.
constexpr const char* kReadIndexes =
    "CREATE INDEX IF NOT EXISTS idx_flights_deleted_date ON flights(deleted, date);"
    "CREATE INDEX IF NOT EXISTS idx_flights_deleted_updated ON flights(deleted, updated_at);"
    "CREATE INDEX IF NOT EXISTS idx_flights_totals ON flights(deleted, real_total_time, sim_total_time, "
    "pic_time, night_time, cross_country, actual_instrument, day_landings, night_landings, full_stops, "
    "touch_and_gos, go_arounds);"
    // The whole logbook's sums per simulator and type, counted once after each open, in group order
    // from here alone: a tenth of the table's pages, and no sorting.
    "CREATE INDEX IF NOT EXISTS idx_flights_sums ON flights(deleted, simulator, aircraft_type, real_total_time, "
    "sim_total_time, pic_time, night_time, cross_country, actual_instrument, day_landings, night_landings, "
    "full_stops, touch_and_gos, go_arounds);"
    // The landings page: every landing with its figures, filtered by type or airport, from here alone.
    "CREATE INDEX IF NOT EXISTS idx_flights_landings ON flights(deleted, date, id, aircraft_type, arrival_icao, "
    "full_stops, touch_and_gos, landing_runway_ident, touchdown_rate, touchdown_gforce, centerline_dev_m, "
    "touchdown_dist_m, landing_quality_score, approach_stability_score);"
    // The flights whose route is not filled yet: none once the migration has run, so finding
    // whether any is left costs nothing.
    "CREATE INDEX IF NOT EXISTS idx_flights_route_unfilled ON flights(id) WHERE route_points IS NULL;";

// Every index the two texts above create.
constexpr std::array<std::string_view, 10> kIndexNames = {
    "idx_flights_date",         "idx_flights_departure",       "idx_flights_arrival", "idx_flights_aircraft",
    "idx_flights_deleted_date", "idx_flights_deleted_updated", "idx_flights_totals",  "idx_flights_sums",
    "idx_flights_landings",     "idx_flights_route_unfilled",
};

// The long lists of a flight, one row per flight beside its summary, in their order there.
const std::vector<const Column*>& payloadsInOrder() {
  static const std::vector<const Column*> list = [] {
    std::vector<const Column*> out;
    for (const Column& c : logbookColumns()) {
      if (c.IsPayload()) out.push_back(&c);
    }
    std::sort(out.begin(), out.end(), [](const Column* a, const Column* b) { return a->payloadSlot < b->payloadSlot; });
    return out;
  }();
  return list;
}

const std::vector<std::string_view>& payloadNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const Column* c : payloadsInOrder()) out.push_back(c->name);
    return out;
  }();
  return names;
}

std::string payloadSchema() {
  std::string sql = std::string("CREATE TABLE flight_payloads (").append(columnDefinition(logbookColumns().front()));
  for (const Column* c : payloadsInOrder()) sql.append(",").append(columnDefinition(*c));
  return sql + ");";
}

using NameSet = std::set<std::string, std::less<>>;

Result<NameSet> names(sql::Connection& db, const char* query) {
  auto stmt = db.Prepare(query);
  if (!stmt) return fail(stmt.error());
  NameSet found;
  while (true) {
    auto row = stmt->Step();
    if (!row) return fail(row.error());
    if (!*row) break;
    found.emplace(stmt->Bytes(0));
  }
  return found;
}

Result<NameSet> existingColumns(sql::Connection& db) {
  return names(db, "SELECT name FROM pragma_table_info('flights')");
}

Result<NameSet> existingPayloadColumns(sql::Connection& db) {
  return names(db, "SELECT name FROM pragma_table_info('flight_payloads')");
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
  auto stmt = db.Prepare(
      "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('flights') ORDER BY cid");
  if (!stmt) return fail(stmt.error());
  SummaryColumns out;
  while (true) {
    auto row = stmt->Step();
    if (!row) return fail(row.error());
    if (!*row) break;
    const std::string_view name = stmt->Bytes(0);
    if (isPayloadColumn(name)) continue;
    if (!out.names.empty()) {
      out.names += ", ";
      out.definitions += ", ";
    }
    out.names += quoted(name);
    out.definitions += quoted(name);
    if (!stmt->Bytes(1).empty()) out.definitions.append(" ").append(stmt->Bytes(1));
    if (stmt->Integer(2) != 0) out.definitions += " NOT NULL";
    // The default as the file's own schema spells it (SQL text SQLite wrote there, not a value).
    if (!stmt->IsNull(3)) out.definitions.append(" DEFAULT ").append(stmt->Bytes(3));
    if (stmt->Integer(4) != 0) out.definitions += " PRIMARY KEY";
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
  for (std::string_view c : payloadNames()) payloads.append(", ").append(c);
  const std::string sql = std::string("BEGIN IMMEDIATE;") + payloadSchema() + "INSERT INTO flight_payloads (id" +
                          payloads + ") SELECT id" + payloads + " FROM flights;" + "CREATE TABLE flights_rebuilt (" +
                          kept->definitions + ");" + "INSERT INTO flights_rebuilt (rowid, " + kept->names +
                          ") SELECT rowid, " + kept->names +
                          " FROM flights;"
                          "DROP TABLE flights;"
                          "ALTER TABLE flights_rebuilt RENAME TO flights;" +
                          firstSchema() + "COMMIT;";
  // SQLite as Debian builds it overwrites every freed page with zeros, which doubles what the move
  // writes; the compaction right after leaves none of the old pages in the file anyway.
  bool secureDelete = false;
  {
    auto secure = db.Prepare("PRAGMA secure_delete");
    secureDelete = secure && secure->Step().value_or(false) && secure->Integer(0) != 0;
  }
  (void)db.Exec("PRAGMA secure_delete=OFF");
  auto moved = db.Exec(sql.c_str());
  if (!moved) {
    (void)db.Exec("ROLLBACK");
  } else if (auto r = db.Exec("VACUUM"); !r) {
    // The old rows' pages are free now; giving them back halves the file. Should that fail (a full
    // disk), the moved logbook is whole all the same and the space is reused by later flights.
    log::warning("logbook could not be compacted after moving its payloads", {{"error", r.error()}});
  }
  if (secureDelete) (void)db.Exec("PRAGMA secure_delete=ON");
  if (moved) (void)db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  return moved;
}

}  // namespace

std::span<const ColumnAddition> columnAdditions() { return additions(); }

std::span<const std::string_view> payloadColumns() { return payloadNames(); }

bool isPayloadColumn(std::string_view name) {
  const Column* c = findColumn(name);
  return c && c->IsPayload();
}

Result<void> migrate(sql::Connection& db) {
  if (auto r = db.Exec(firstSchema().c_str()); !r) return r;
  auto moved = hasPayloadTable(db);
  if (!moved) return fail(moved.error());
  // Only missing columns are added, so a failure here is real: a logbook without the column
  // would refuse every later flight, so it is better reported now than lost then. Once the
  // payloads have their own table, a payload column is added there.
  auto columns = existingColumns(db);
  if (!columns) return fail(columns.error());
  NameSet payloads;
  if (*moved) {
    auto found = existingPayloadColumns(db);
    if (!found) return fail(found.error());
    payloads = std::move(*found);
  }
  for (const ColumnAddition& add : additions()) {
    const Column& column = *findColumn(add.name);
    const bool intoPayloads = *moved && column.IsPayload();
    NameSet& present = intoPayloads ? payloads : *columns;
    if (present.contains(add.name)) continue;
    const std::string statement =
        intoPayloads ? std::string("ALTER TABLE flight_payloads ADD COLUMN ").append(columnDefinition(column))
                     : add.statement;
    if (auto r = db.Exec(statement.c_str()); !r) {
      return fail(wrap(std::string("add column ").append(add.name), r.error()));
    }
    present.emplace(add.name);
    if (column.backfill) {
      if (auto r = column.backfill(db, *moved); !r) return fail(wrap(std::string("fill ").append(add.name), r.error()));
    }
  }
  if (!*moved) {
    if (auto r = movePayloads(db); !r) return fail(wrap("move payloads to their own table", r.error()));
  }
  if (auto r = db.Exec(kReadIndexes); !r) return r;
  if (auto r = fillRoutes(db); !r) return fail(wrap("fill the map's routes", r.error()));
  return {};
}

Result<bool> isCurrent(sql::Connection& db) {
  auto moved = hasPayloadTable(db);
  if (!moved) return fail(moved.error());
  if (!*moved) return false;
  auto columns = existingColumns(db);
  if (!columns) return fail(columns.error());
  auto payloads = existingPayloadColumns(db);
  if (!payloads) return fail(payloads.error());
  auto indexes = names(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'flights'");
  if (!indexes) return fail(indexes.error());
  for (const ColumnAddition& add : additions()) {
    if (!(isPayloadColumn(add.name) ? *payloads : *columns).contains(add.name)) return false;
  }
  for (std::string_view index : kIndexNames) {
    if (!indexes->contains(index)) return false;
  }
  // Flights saved by an older version after this one filled the rest.
  auto unfilled = routesUnfilled(db);
  if (!unfilled) return fail(unfilled.error());
  return !*unfilled;
}

}  // namespace vorna::store
