/*
 * Checks smoothPhases, which turns a raw list of phase records into a cleaner timeline, and
 * isValidTransition, which says whether one phase may follow another. Each table entry holds a raw
 * and an expected timeline as phase and second pairs; both are turned into records by the same
 * helper, and the output is compared with the expected list as text. The parameterized body runs
 * once for each entry of two tables, one of small made-up lists and one of recorded flights. The
 * last test asks isValidTransition directly about chosen pairs, and those answers account for many
 * of the records the timelines lose.
 */
#include "telemetry/smoothing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/instant.h"

namespace vorna::telemetry {
namespace {

// The common zero point: records() adds each offset to it and text() subtracts it again, so a
// failure shows the same seconds that the tables are written in.
const Instant kStart = parseRFC3339("2024-06-15T20:00:00Z").value();

// A phase and the second (after the first record) at which it was entered.
using Step = std::pair<Phase, double>;

// Keeps the order of the steps and does not sort, so the tables must list them in time order. An
// empty list of steps gives an empty record list.
PhaseRecords records(const std::vector<Step>& steps) {
  PhaseRecords out;
  for (const auto& [phase, t] : steps) {
    aviation::PhaseRecord r;
    // The record carries the phase as a plain integer, which is why comparisons with it elsewhere
    // in these tests cast the enum first.
    r.Phase = static_cast<std::int64_t>(phase);
    r.PhaseName = std::string(String(phase));
    // The offset is a fraction of a second, as in 310.6, so it needs an explicit cast to the
    // clock's own tick, which cuts off anything finer. Raw and expected lists go through the same
    // cast and so lose the same amount.
    r.Timestamp = kStart + std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(t));
    r.AltMSL = 100 + t;  // a value of its own per record, so a moved or rewritten record shows
    out.push_back(r);
  }
  return out;
}

// Gives one line such as "Parked@0 Taxi@30 Takeoff@400", so a mismatch prints both timelines
// whole. An empty list gives an empty string. Only name and time appear here; the other fields
// need a check of their own.
std::string text(const PhaseRecords& list) {
  std::ostringstream out;
  for (const auto& r : list) {
    // The write position is still zero before the first record, so the separating space goes only
    // between records.
    out << (out.tellp() > 0 ? " " : "") << r.PhaseName << "@"
        << std::chrono::duration<double>(r.Timestamp - kStart).count();
  }
  return out.str();
}

// One table entry. The name becomes the last part of the test's name, so within one instantiation
// it must be unique and free of spaces and punctuation.
struct SmoothCase {
  const char* name;
  std::vector<Step> raw;
  std::vector<Step> smoothed;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SmoothCase. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const SmoothCase& c, std::ostream* os) { *os << c.name; }

class SmoothPhasesTest : public ::testing::TestWithParam<SmoothCase> {};

TEST_P(SmoothPhasesTest, GivesTheCleanTimeline) {
  const PhaseRecords raw = records(GetParam().raw);
  // Copied before the call, so that the last expectation can tell whether the input was changed.
  const PhaseRecords before = raw;
  const PhaseRecords out = smoothPhases(raw);
  // Settles which phases remain and when they start, but would not notice another field being
  // altered; the loop below covers that.
  EXPECT_EQ(text(out), text(records(GetParam().smoothed)));
  // Kept records keep all their values; the input list is left as it was.
  for (const auto& r : out) {
    // A Taxi may be a rewritten Pushback and then equals no input record: Pushback at 30 comes out
    // as Taxi at 30. Every other phase must match an input record in full.
    if (r.Phase == static_cast<std::int64_t>(Phase::Taxi)) continue;
    bool found = false;
    for (const auto& in : raw) found = found || in == r;
    // Does not stop the test, so each record without a match is reported by its phase name.
    EXPECT_TRUE(found) << r.PhaseName;
  }
  EXPECT_EQ(raw, before);
}

using enum Phase;

// Durations run to the next input record. With Climb 0, Cruise 100, Descent 104, Cruise 105,
// Descent 300, the first Cruise lasts 4 s and the first Descent 1 s, so both go, and the Cruise at
// 105 stays with 195 s. A Cruise of 8 s is dropped elsewhere while one of 10 s is kept. Dropping a
// record can also cost its successors: once the 1 s Takeoff at 100 is gone, Climb and Cruise no
// longer fit after Taxi, and the list resumes at the Takeoff at 900. A lone Pushback is not turned
// into Taxi.
INSTANTIATE_TEST_SUITE_P(
    Rules, SmoothPhasesTest,
    ::testing::Values(SmoothCase{"NormalFlightUnchanged",
                                 {{Parked, 0},
                                  {Taxi, 60},
                                  {Takeoff, 300},
                                  {Climb, 330},
                                  {Cruise, 900},
                                  {Descent, 3000},
                                  {Approach, 3400},
                                  {Landing, 3700},
                                  {Taxi, 3740},
                                  {Parked, 4000}},
                                 {{Parked, 0},
                                  {Taxi, 60},
                                  {Takeoff, 300},
                                  {Climb, 330},
                                  {Cruise, 900},
                                  {Descent, 3000},
                                  {Approach, 3400},
                                  {Landing, 3700},
                                  {Taxi, 3740},
                                  {Parked, 4000}}},
                      SmoothCase{"ShortCruiseDroppedAndTheRepeatWithIt",
                                 {{Climb, 0}, {Cruise, 100}, {Climb, 108}, {Cruise, 500}},
                                 {{Climb, 0}, {Cruise, 500}}},
                      SmoothCase{"PushbackBecomesTaxiAndTheRealTaxiRepeatsIt",
                                 {{Parked, 0}, {Pushback, 30}, {Taxi, 70}, {Takeoff, 400}},
                                 {{Parked, 0}, {Taxi, 30}, {Takeoff, 400}}},
                      SmoothCase{"ShortTakeoffDropsCascadeUntilAValidSuccessor",
                                 {{Taxi, 0}, {Takeoff, 100}, {Climb, 101}, {Cruise, 400}, {Takeoff, 900}, {Climb, 930}},
                                 {{Taxi, 0}, {Takeoff, 900}, {Climb, 930}}},
                      SmoothCase{"TaxiAfterApproachWithoutLandingIsDropped",
                                 {{Approach, 0}, {Taxi, 100}, {Parked, 200}, {Landing, 300}, {Taxi, 340}},
                                 {{Approach, 0}, {Landing, 300}, {Taxi, 340}}},
                      SmoothCase{"DurationEqualToTheMinimumIsKept",
                                 {{Climb, 0}, {Cruise, 100}, {Descent, 110}, {Approach, 115}, {Landing, 120}},
                                 {{Climb, 0}, {Cruise, 100}, {Descent, 110}, {Approach, 115}, {Landing, 120}}},
                      SmoothCase{"FirstRecordKeptHoweverShort",
                                 {{Taxi, 0}, {Takeoff, 1}, {Climb, 30}},
                                 {{Taxi, 0}, {Takeoff, 1}, {Climb, 30}}},
                      SmoothCase{"LastRecordNeverDroppedForItsDuration",
                                 {{Approach, 0}, {Landing, 60}, {Taxi, 90}},
                                 {{Approach, 0}, {Landing, 60}, {Taxi, 90}}},
                      SmoothCase{"ZeroMinimumPhasesSurviveAnyDuration",
                                 {{Approach, 0}, {Landing, 60}, {TouchAndGo, 60.5}, {Climb, 61}, {Cruise, 200}},
                                 {{Approach, 0}, {Landing, 60}, {TouchAndGo, 60.5}, {Climb, 61}, {Cruise, 200}}},
                      SmoothCase{"DurationCountsToTheNextInputRecordNotTheNextKept",
                                 {{Climb, 0}, {Cruise, 100}, {Descent, 104}, {Cruise, 105}, {Descent, 300}},
                                 {{Climb, 0}, {Cruise, 105}, {Descent, 300}}},
                      SmoothCase{"SingleRecordAsGiven", {{Pushback, 0}}, {{Pushback, 0}}},
                      SmoothCase{"EmptyListAsGiven", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Raw records of flights the recorder made from whole replayed flights (the scenario tests'
// profiles, and the scripted circuits of the recorder tests), seconds after the takeoff record.
INSTANTIATE_TEST_SUITE_P(
    RecordedFlights, SmoothPhasesTest,
    ::testing::Values(
        // The circuit at Seattle: clean already, a 7 s descent before the approach is kept.
        SmoothCase{"Circuit",
                   {{Takeoff, 0},
                    {Climb, 30},
                    {Cruise, 92.9},
                    {Descent, 343.9},
                    {Approach, 350.9},
                    {Landing, 476.4},
                    {Taxi, 501.8},
                    {Parked, 573.7}},
                   {{Takeoff, 0},
                    {Climb, 30},
                    {Cruise, 92.9},
                    {Descent, 343.9},
                    {Approach, 350.9},
                    {Landing, 476.4},
                    {Taxi, 501.8},
                    {Parked, 573.7}}},
        // Seattle to Portland through a cloud layer.
        SmoothCase{"CruiseToPortland",
                   {{Takeoff, 0},
                    {Climb, 30},
                    {Cruise, 310.4},
                    {Descent, 1094.4},
                    {Approach, 1453.4},
                    {Landing, 1568.9},
                    {Taxi, 1594.5},
                    {Parked, 1666.4}},
                   {{Takeoff, 0},
                    {Climb, 30},
                    {Cruise, 310.4},
                    {Descent, 1094.4},
                    {Approach, 1453.4},
                    {Landing, 1568.9},
                    {Taxi, 1594.5},
                    {Parked, 1666.4}}},
        // The go-around circuit: the detector passes through Descent for 0.6 s on each way down.
        SmoothCase{"GoAround",
                   {{Takeoff, 0},
                    {Climb, 10},
                    {Cruise, 190},
                    {Descent, 310},
                    {Approach, 310.6},
                    {GoAround, 460},
                    {Cruise, 550},
                    {Descent, 610},
                    {Approach, 610.6},
                    {Landing, 839.8},
                    {Taxi, 848.6},
                    {Parked, 880}},
                   {{Takeoff, 0},
                    {Climb, 10},
                    {Cruise, 190},
                    {Approach, 310.6},
                    {GoAround, 460},
                    {Cruise, 550},
                    {Approach, 610.6},
                    {Landing, 839.8},
                    {Taxi, 848.6},
                    {Parked, 880}}},
        // A touch-and-go, a touch judged neither way, and a landing still rolling at the end: the
        // Landing reported again after the touch-and-go is dropped, and after the second touch
        // nothing but a Landing successor may follow, which never comes.
        SmoothCase{"TouchAndGoCircuits",
                   {{Takeoff, 0},
                    {Climb, 7.5},
                    {Cruise, 47.5},
                    {Descent, 77.5},
                    {Approach, 77.8},
                    {Landing, 115.4},
                    {TouchAndGo, 120.6},
                    {Landing, 120.8},
                    {Climb, 126},
                    {Cruise, 163.5},
                    {Descent, 193.5},
                    {Approach, 193.8},
                    {Landing, 231.4},
                    {Climb, 236.6},
                    {Cruise, 274.5},
                    {Descent, 304.5},
                    {Approach, 304.8},
                    {Landing, 342.4}},
                   {{Takeoff, 0},
                    {Climb, 7.5},
                    {Cruise, 47.5},
                    {Approach, 77.8},
                    {Landing, 115.4},
                    {TouchAndGo, 120.6},
                    {Climb, 126},
                    {Cruise, 163.5},
                    {Approach, 193.8},
                    {Landing, 231.4}}},
        // Ended by a crash in the climb-out.
        SmoothCase{"Crash", {{Takeoff, 0}, {Climb, 30}, {Cruise, 92.9}}, {{Takeoff, 0}, {Climb, 30}, {Cruise, 92.9}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Tests the rule by itself, so a wrong pair is named directly instead of showing up as a missing
// record in a long timeline.
TEST(SmoothPhases, TransitionTable) {
  struct Case {
    Phase from, to;
    bool valid;
  };
  // A sample of pairs, not the full table. Approach to Taxi being refused is what removes the Taxi
  // at 100 in the case without a landing, and TouchAndGo to Landing being refused removes the
  // Landing at 120.8 in the circuits. Repeating a phase is not refused across the board: Taxi to
  // Taxi is invalid, Pushback to Pushback valid. Landing and Landed are separate phases, and of
  // the two only Landed may go straight to Parked.
  const Case cases[] = {
      {Unknown, Climb, true},      {Unknown, Cruise, false},     {Parked, Takeoff, true},   {Parked, Climb, false},
      {Taxi, Parked, true},        {Taxi, Taxi, false},          {Takeoff, Taxi, true},     {Takeoff, Cruise, false},
      {Climb, Approach, true},     {Climb, Landing, false},      {Cruise, Climb, true},     {Descent, Cruise, true},
      {Descent, Landing, false},   {Approach, GoAround, true},   {Approach, Taxi, false},   {GoAround, Cruise, true},
      {GoAround, Landing, false},  {Landing, TouchAndGo, true},  {Landing, Parked, false},  {Landed, Parked, true},
      {TouchAndGo, Takeoff, true}, {TouchAndGo, Landing, false}, {Pushback, Landing, true}, {Pushback, Pushback, true},
  };
  for (const Case& c : cases) {
    // The function takes phase numbers as records store them, hence the casts; the message turns
    // them back into names, since the numbers alone would say little.
    EXPECT_EQ(isValidTransition(static_cast<std::int64_t>(c.from), static_cast<std::int64_t>(c.to)), c.valid)
        << String(c.from) << " -> " << String(c.to);
  }
  // Numbers outside the table (a record from a newer program) constrain nothing.
  EXPECT_TRUE(isValidTransition(42, static_cast<std::int64_t>(Landing)));
}

}  // namespace
}  // namespace vorna::telemetry
