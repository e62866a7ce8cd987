#pragma once
// The map's routes: each flight's route part (its last phase and the positions of its phases)
// is kept in two summary columns, written with the flight, so the overlay reads neither payloads
// nor phase records. Flights stored before those columns existed are filled by the migration,
// in small transactions that a later open resumes; until then they are read from their phases.

#include <vector>

#include "core/error.h"
#include "logbook/route.h"
#include "store/sql.h"

namespace vorna::store {

// The newest `limit` flights that are not deleted, each handed to `visit` as it is read: the map
// takes them straight into its answer, without a copy of each flight's texts.
Result<void> eachRouteRow(sql::Connection& db, int limit, const logbook::RouteVisitor& visit);
// The same as records.
Result<std::vector<logbook::Route>> ListRouteRows(sql::Connection& db, int limit);

// True when some flight's route part is not filled yet.
Result<bool> routesUnfilled(sql::Connection& db);

// Fills the route part of every flight that lacks it, from its phases, a few hundred flights per
// transaction: a kill loses at most the batch under way, and the next call carries on.
Result<void> fillRoutes(sql::Connection& db);

}  // namespace vorna::store
