/*
 * Cleans a flight's phase records in four passes that smoothPhases chains, each handing its list
 * to the next. Two tables indexed by phase number, minimum durations and allowed successors, drive
 * the two middle passes. The passes relabel or drop records but never reorder them or change a
 * timestamp, so a kept phase runs on until the next kept record.
 */
#include "telemetry/smoothing.h"

#include <array>
#include <chrono>
#include <vector>

#include "core/log.h"

namespace vorna::telemetry {
namespace {

// Rows of both tables must follow the numbering of Phase. A row missing at the end would read as
// no minimum and any successor.
constexpr std::size_t kPhaseCount = 13;

// Seconds a phase must last to be kept; 0 for phases kept however short.
constexpr std::array<double, kPhaseCount> kMinSeconds = {
    0,   // Unknown
    5,   // Parked
    0,   // Pushback
    5,   // Taxi
    2,   // Takeoff
    5,   // Climb
    10,  // Cruise
    5,   // Descent
    5,   // Approach
    3,   // GoAround
    0,   // Landing
    0,   // Landed
    0,   // TouchAndGo
};

struct Successors {
  bool listed = false;  // false: any phase may follow
  std::vector<Phase> next;
};

const std::array<Successors, kPhaseCount>& successorTable() {
  using enum Phase;
  static const std::array<Successors, kPhaseCount> table = {{
      {true, {Parked, Taxi, Takeoff, Climb}},      // Unknown
      {true, {Taxi, Takeoff}},                     // Parked
      {false, {}},                                 // Pushback
      {true, {Takeoff, Parked}},                   // Taxi
      {true, {Climb, Taxi}},                       // Takeoff
      {true, {Cruise, Descent, Approach}},         // Climb
      {true, {Descent, Climb, Approach}},          // Cruise
      {true, {Approach, Cruise, Climb}},           // Descent
      {true, {Landing, GoAround, Descent}},        // Approach
      {true, {Climb, Approach, Descent, Cruise}},  // GoAround
      {true, {Landed, TouchAndGo, Taxi}},          // Landing
      {true, {Taxi, Parked}},                      // Landed
      {true, {Climb, Takeoff}},                    // TouchAndGo
  }};
  return table;
}

// Checked before a number is cast to an index, as a negative one would become huge.
bool inTable(std::int64_t phase) { return phase >= 0 && phase < static_cast<std::int64_t>(kPhaseCount); }

double minSeconds(std::int64_t phase) { return inTable(phase) ? kMinSeconds[static_cast<std::size_t>(phase)] : 0; }

}  // namespace

bool isValidTransition(std::int64_t from, std::int64_t to) {
  if (!inTable(from)) return true;
  const Successors& s = successorTable()[static_cast<std::size_t>(from)];
  if (!s.listed) return true;
  for (Phase p : s.next) {
    if (static_cast<std::int64_t>(p) == to) return true;
  }
  return false;
}

PhaseRecords reclassifyPushback(PhaseRecords records) {
  for (auto& r : records) {
    if (r.Phase == static_cast<std::int64_t>(Phase::Pushback)) {
      r.Phase = static_cast<std::int64_t>(Phase::Taxi);
      r.PhaseName = String(Phase::Taxi);
    }
  }
  return records;
}

PhaseRecords removeMicroPhases(const PhaseRecords& records) {
  if (records.size() < 2) return records;
  // The last record's phase is still running when the flight ends: it is never too short.
  constexpr double kOpenEndedSeconds = 999;
  PhaseRecords kept{records.front()};
  for (std::size_t i = 1; i < records.size(); ++i) {
    // Measured to the next raw record, even if that one is dropped too. A Cruise followed 4 s
    // later by Climb is under its 10 s and goes; exactly 10 s stays.
    const double lasted = i + 1 < records.size()
                              ? std::chrono::duration<double>(records[i + 1].Timestamp - records[i].Timestamp).count()
                              : kOpenEndedSeconds;
    if (minSeconds(records[i].Phase) > lasted) continue;
    kept.push_back(records[i]);
  }
  return kept;
}

PhaseRecords removeInvalidTransitions(const PhaseRecords& records) {
  if (records.size() < 2) return records;
  PhaseRecords kept{records.front()};
  for (std::size_t i = 1; i < records.size(); ++i) {
    // Judged against the last record kept, not its neighbour in the input: in Parked, Climb, Taxi
    // the Climb is dropped and Taxi then follows Parked.
    if (isValidTransition(kept.back().Phase, records[i].Phase)) kept.push_back(records[i]);
  }
  return kept;
}

PhaseRecords mergeAdjacentPhases(const PhaseRecords& records) {
  if (records.size() < 2) return records;
  PhaseRecords kept{records.front()};
  for (std::size_t i = 1; i < records.size(); ++i) {
    if (records[i].Phase != kept.back().Phase) kept.push_back(records[i]);
  }
  return kept;
}

PhaseRecords smoothPhases(const PhaseRecords& records, const std::vector<aviation::geo::LatLon>& /*trail*/) {
  // A lone record is returned as it is, even a Pushback.
  if (records.size() < 2) return records;
  // Relabelling comes first so that pushback meets the minimum and successors of taxi. Climb, a 4
  // s Cruise, Climb loses the Cruise and then the second Climb, since no successor list names its
  // own phase; the merge is left with repeats of numbers outside the table.
  PhaseRecords out = mergeAdjacentPhases(removeInvalidTransitions(removeMicroPhases(reclassifyPushback(records))));
  log::debug("phases smoothed",
             {{"raw", static_cast<std::int64_t>(records.size())}, {"smoothed", static_cast<std::int64_t>(out.size())}});
  return out;
}

}  // namespace vorna::telemetry
