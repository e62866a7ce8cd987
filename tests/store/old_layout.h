#pragma once
// Logbooks in the layout every version before the payload table wrote: one table `flights` with
// the payload columns among the others, and the wide summary index those versions added.

#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "store/schema.h"

namespace vorna::store::testing {

inline bool execSQL(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Writes `old` holding every row of the logbook `current` (closed), byte for byte, in the old
// layout: the first schema, then each column addition in order, then the old read indexes.
inline bool writeOldLayout(const std::filesystem::path& current, const std::filesystem::path& old) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(old.c_str(), &db) == SQLITE_OK && execSQL(db, "PRAGMA journal_mode=WAL") &&
            execSQL(db, firstSchema());
  for (const ColumnAddition& add : columnAdditions()) {
    if (ok) (void)execSQL(db, add.statement);  // fails for the columns the first schema has
  }
  ok = ok &&
       execSQL(db,
               "CREATE INDEX idx_flights_deleted_date ON flights(deleted, date);"
               "CREATE INDEX idx_flights_deleted_updated ON flights(deleted, updated_at);"
               "CREATE INDEX idx_flights_summary ON flights(deleted, date, id, departure_icao, arrival_icao, "
               "aircraft_type, callsign, remarks, created_at, updated_at);") &&
       execSQL(db, "ATTACH DATABASE '" + current.string() + "' AS cur");
  std::string cols;
  sqlite3_stmt* s = nullptr;
  if (ok && sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_info('flights') ORDER BY cid", -1, &s, nullptr) ==
                SQLITE_OK) {
    while (sqlite3_step(s) == SQLITE_ROW) {
      cols += (cols.empty() ? "" : ", ") + std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    }
  }
  sqlite3_finalize(s);
  ok = ok &&
       execSQL(db, "INSERT INTO main.flights (" + cols + ") SELECT " + cols +
                       " FROM cur.flights JOIN cur.flight_payloads USING (id) ORDER BY cur.flights.rowid") &&
       execSQL(db, "DETACH DATABASE cur");
  sqlite3_close(db);
  return ok;
}

// Every row of every table of the file in rowid order, as hex text: equal dumps, equal contents.
inline std::string dumpTable(const std::filesystem::path& file, const std::string& table) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open(file.c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, ("SELECT * FROM " + table + " ORDER BY rowid").c_str(), -1, &s, nullptr) == SQLITE_OK) {
      while (sqlite3_step(s) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(s); ++c) {
          out += std::to_string(sqlite3_column_type(s, c)) + ":";
          const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(s, c));
          static constexpr char kHex[] = "0123456789abcdef";
          for (int i = 0; i < sqlite3_column_bytes(s, c); ++i) {
            out += kHex[p[i] >> 4];
            out += kHex[p[i] & 15];
          }
          out += ",";
        }
        out += "\n";
      }
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return out;
}

inline bool hasTable(const std::filesystem::path& file, const std::string& table) {
  sqlite3* db = nullptr;
  bool found = false;
  if (sqlite3_open(file.c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE name = ?1", -1, &s, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(s, 1, table.c_str(), -1, SQLITE_TRANSIENT);
      found = sqlite3_step(s) == SQLITE_ROW;
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return found;
}

}  // namespace vorna::store::testing
