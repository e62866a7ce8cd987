#pragma once
// Turns a flight's raw phase-change records into the clean timeline the flight page draws:
// pushback shown as taxi, flickers shorter than a phase's minimum dropped, and records that make
// no operational sense after the one kept before them removed. Pure functions over record lists.

#include <vector>

#include "aviation/flight.h"
#include "aviation/geo.h"
#include "telemetry/phase.h"

namespace vorna::telemetry {

using PhaseRecords = std::vector<aviation::PhaseRecord>;

// The smoothed timeline of `records`. The trail is accepted for future use and not read.
PhaseRecords smoothPhases(const PhaseRecords& records, const std::vector<aviation::geo::LatLon>& trail = {});

// True when `to` may follow `from`; any phase may follow one that has no successor list.
bool isValidTransition(std::int64_t from, std::int64_t to);

// The steps of SmoothPhases, in its order.
PhaseRecords reclassifyPushback(PhaseRecords records);
PhaseRecords removeMicroPhases(const PhaseRecords& records);
PhaseRecords removeInvalidTransitions(const PhaseRecords& records);
PhaseRecords mergeAdjacentPhases(const PhaseRecords& records);

}  // namespace vorna::telemetry
