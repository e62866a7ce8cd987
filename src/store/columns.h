#pragma once
// The logbook row, described once: each column of `flights` and `flight_payloads` with its SQL
// type, the Entry member it holds and how that member is stored. The insert, every read, the
// first CREATE TABLE and the ADD COLUMN migrations are made from this one table (columns.cpp), the
// way the JSON member tables (`json::member<&Rec::Field>("key")`) drive writing and reading.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "logbook/entry.h"
#include "store/sql.h"

namespace vorna::store {

// Where a column lives once a logbook is up to date (schema.h).
enum class Home { Flights, Payloads };

enum class Encoding {
  Identity,  // the row's id: the entry's own, or the one the store gave it
  Text,
  Real,  // a number that is not finite is stored as 0
  Integer,
  Flag,     // 0 or 1
  Instant,  // RFC 3339 in UTC, whole seconds
  Stamp,    // the time of the write (created_at, updated_at), read into its member
  Payload,  // JSON, compressed when that pays (store/codec)
  Derived,  // a copy of a fact the analysis payload owns, for the lists and indexes; never read back
  Sync,     // the cloud's bookkeeping: written only for a flight taken in from the cloud, never read
  State,    // kept by the store's own updates (the deleted flag): neither written nor read here
};

// What one insert writes.
struct RowWrite {
  const logbook::Entry& entry;
  std::string_view id;
  std::string_view stamp;   // created_at and updated_at of the new row
  std::string_view syncAt;  // empty for a flight recorded here
};

struct Column {
  std::string_view name;
  std::string_view type;  // type, constraints and default, as in CREATE TABLE
  Encoding encoding;
  Home home = Home::Flights;
  // In the table as the first version created it; and its place (from 1) in the history of
  // ADD COLUMN migrations, 0 for none. A few columns of the first table were also added to files
  // older still.
  bool firstTable = false;
  int added = 0;
  // Its place in flight_payloads, for payload columns: smallest lists first, so a read of the
  // phases stops before the telemetry's chain of overflow pages.
  int payloadSlot = -1;
  // Fills the column for the rows already there when a migration adds it. `payloadsApart`: the
  // payloads already live in flight_payloads.
  Result<void> (*backfill)(sql::Connection& db, bool payloadsApart) = nullptr;

  // Binds the value for parameter `param`; null for columns an insert leaves to their default.
  void (*bind)(sql::Statement& s, int param, const RowWrite& row, std::string_view column) = nullptr;
  // Payload columns: the stored bytes, or none for NULL. Run before the write begins.
  std::optional<std::string> (*encode)(const logbook::Entry& e, std::string_view id, const Column& c) = nullptr;
  // Reads the value at result column `col` into its member; null for payloads and for columns never
  // read back.
  Result<void> (*read)(const sql::Statement& s, int col, logbook::Entry& e) = nullptr;
  // Payload columns: fills the member from the stored bytes. Apart from the row, so that the rows
  // of a list can be stepped first and their payloads unpacked side by side.
  Result<void> (*decode)(std::string_view stored, logbook::Entry& e) = nullptr;

  // The column's default as SQL ("'[]'", "0"), "NULL" without one.
  std::string_view SqlDefault() const;
  bool IsPayload() const { return home == Home::Payloads; }
  bool IsRead() const { return read != nullptr || decode != nullptr; }
};

// Every column, in the order of an old file's table: the first table's, then those added later.
std::span<const Column> logbookColumns();
const Column* findColumn(std::string_view name);

// `name type` of a column, as CREATE TABLE and ADD COLUMN spell it.
std::string columnDefinition(const Column& c);

// The analysis payload: the entry's analysis records, trajectories, rotation and lift-off values
// and connector version, read and written in place (no copy of them is kept elsewhere).
std::optional<std::string> encodeAnalysis(const logbook::Entry& e, std::string_view id, const Column& c);
// Fills those members from an analysis payload; a payload that does not decode leaves them empty.
void decodeAnalysis(std::string_view payload, logbook::Entry& e);

}  // namespace vorna::store
