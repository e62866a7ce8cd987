#pragma once
// Every landing in the logbook for the trends page, read from summary columns through one covering
// index (no payload is decoded), and the migration step that fills the touchdown distance of rows
// stored before it had a column of its own.

#include <vector>

#include "core/error.h"
#include "logbook/landing_list.h"
#include "store/sql.h"

namespace vorna::store {

using logbook::LandingChoices;
using logbook::LandingFilter;
using logbook::LandingRow;

// Flights with at least one landing, oldest first.
Result<std::vector<LandingRow>> listLandings(sql::Connection& db, const LandingFilter& f);

// The distinct aircraft types and arrival airports of the flights with a landing.
Result<LandingChoices> listLandingChoices(sql::Connection& db);

// Copies the touchdown distance out of each row's analysis payload into its summary column. Run
// once, when the migration adds the column; a row whose payload cannot be read keeps NULL.
// `payloadsApart`: the payloads already live in their own table.
Result<void> backfillTouchdownDistance(sql::Connection& db, bool payloadsApart);

}  // namespace vorna::store
