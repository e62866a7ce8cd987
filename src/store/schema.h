#pragma once
// The logbook's table and how older files are brought up to it.

#include <span>
#include <string_view>

#include "core/error.h"
#include "store/sql.h"

namespace vorna::store {

// The base table and its indexes, as a new logbook gets them.
extern const char* const kSchema;

struct ColumnAddition {
  std::string_view name;
  const char* statement;  // the whole ALTER TABLE statement, a constant
};

// Columns that later versions added, in the order they were added.
std::span<const ColumnAddition> columnAdditions();

// Creates what is missing and adds the columns and indexes that an older file lacks. Running it
// again changes nothing. Existing rows keep every value; added columns take their defaults
// (taxi_out_time stays NULL: "never measured").
Result<void> migrate(sql::Connection& db);

// True when the file already has the table with every column and index, so migrate would write
// nothing to it.
Result<bool> isCurrent(sql::Connection& db);

}  // namespace vorna::store
