#pragma once
// The logbook's table and how older files are brought up to it.

#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "store/sql.h"

namespace vorna::store {

// The base table and its indexes, as the first version created them. A logbook is then brought
// up to date by migrate: columns added, and the long lists of each flight (the payload columns)
// moved into a table of their own, flight_payloads, keyed by the flight's id. What remains in
// flights is the summary every list, sum and search reads, a few hundred bytes a row. Both are
// made from the table of columns (columns.h).
const std::string& firstSchema();

struct ColumnAddition {
  std::string_view name;
  std::string statement;  // the whole ALTER TABLE flights statement, made from constants
};

// Columns that later versions added, in the order they were added.
std::span<const ColumnAddition> columnAdditions();

// The payload columns, in their order in flight_payloads.
std::span<const std::string_view> payloadColumns();
bool isPayloadColumn(std::string_view name);

// Creates what is missing and adds the columns and indexes that an older file lacks. Running it
// again changes nothing. Existing rows keep every value; added columns take their defaults
// (taxi_out_time stays NULL: "never measured"). Moving the payloads is one transaction; the map's
// routes of older flights are filled in batches, and a later run carries on where one stopped.
Result<void> migrate(sql::Connection& db);

// True when the file already has the table with every column and index, so migrate would write
// nothing to it.
Result<bool> isCurrent(sql::Connection& db);

}  // namespace vorna::store
