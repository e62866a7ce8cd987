/*
 * Replays small hand-written flights through the phase detector and compares the phase it confirms
 * after each frame. A table row is turned into a simulator frame, Recorder feeds the frames in
 * order and notes the current phase after each one, and the detector's callback collects the
 * transitions. The preludes build on one another, so changing a time or speed in one of them moves
 * the scenarios that start from it. Frame times must rise throughout, because the detector
 * measures its waits by frame timestamps and not by the clock. The same feed serves the tests of
 * counters, reset and flight rules, and two plain tables at the end check phase names and heading
 * rounding.
 */
#include "telemetry/phase_detector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "telemetry/heading.h"

namespace vorna::telemetry {

// Googletest finds this by argument-dependent lookup and then prints phase names, not raw values,
// when a comparison fails. It has to stay outside the unnamed namespace below, or the lookup would
// miss it.
void PrintTo(Phase p, std::ostream* os) { *os << String(p); }

namespace {

using P = Phase;

// One frame in the compact form the tables use; t is seconds after a fixed start.
struct F {
  // The defaults let a row name just the fields that matter to it. Designated initializers must
  // follow the order of declaration, so moving a field here breaks the rows that use it.
  double t = 0;
  bool ground = false;
  double ias = 0, gs = 0, vs = 0, agl = 0, msl = 0;
  double gear = 0, flaps = 0;
  // On by default, so a row for a parked aircraft has to switch the engines off itself.
  bool engines = true;
  bool apprMode = false;
};

const Instant kStart = parseRFC3339("2024-05-01T10:00:00Z").value();

// Goes through a floating-point duration so that rows can use fractions such as 8.2 s; the cast
// cuts them to the tick of Instant.
Instant at(double t) {
  return kStart + std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(t));
}

sim::Frame frame(const F& f) {
  // Fields not set below keep the defaults of sim::Frame, so a detector rule that reads another
  // field would see its default in these tests.
  sim::Frame out;
  out.Timestamp = at(f.t);
  out.OnGround = f.ground;
  out.IndicatedAirspeed = f.ias;
  out.GroundSpeed = f.gs;
  out.VerticalSpeed = f.vs;
  out.AltitudeAGL = f.agl;
  out.Altitude = f.msl;
  out.GearPosition = f.gear;
  out.FlapPosition = f.flaps;
  out.EnginesRunning = f.engines;
  // Rows just say whether an approach mode is active; this is the one place that turns it into an
  // ApproachType value.
  out.ApproachType = f.apprMode ? 4 : 0;
  return out;
}

// Taxiing slowly on the ground: Taxi from the third frame (t = 0..2).
std::vector<F> taxiing() {
  // Three equal frames are the least that confirms a phase here, so Taxi appears with the last
  // one. Frames added after this prelude start at t = 3.
  std::vector<F> v;
  for (int i = 0; i < 3; ++i) v.push_back({.t = double(i), .ground = true, .ias = 5, .gs = 5});
  return v;
}

// Descending on final with the gear down: Descent at t = 2, Approach at t = 5; no ground contact.
std::vector<F> onFinal(double ias = 120) {
  // The same frame does both steps: t = 0 to 2 confirm Descent, and from there the extended gear
  // at this speed and sink rate makes t = 3 to 5 confirm Approach. Approach is not reached
  // directly from Unknown.
  std::vector<F> v;
  for (int i = 0; i < 6; ++i) {
    v.push_back({.t = double(i), .ias = ias, .gs = ias, .vs = -500, .agl = 400, .msl = 2000, .gear = 1, .flaps = 0.5});
  }
  return v;
}

// On final, then touched down: Landing confirmed at t = 7 with the given entry speed.
std::vector<F> landed(double entryIAS) {
  // Landing needs two ground frames, not three. The first is 1 kt faster, so the speed is falling
  // and the second one sets the entry speed: landed(60) feeds 61 kt at t = 6 and 60 kt at t = 7.
  std::vector<F> v = onFinal();
  v.push_back({.t = 6, .ground = true, .ias = entryIAS + 1, .gs = entryIAS});
  v.push_back({.t = 7, .ground = true, .ias = entryIAS, .gs = entryIAS});
  return v;
}

// A clean descent (no approach phase) and a touchdown: Landing confirmed at t = 4.
std::vector<F> landedFromDescent(double entryIAS) {
  // With gear and flaps left up the descent never turns into an approach, so Landing is the phase
  // that later rules find in the recent history, with no Approach beside it.
  std::vector<F> v;
  for (int i = 0; i < 3; ++i) v.push_back({.t = double(i), .ias = 90, .gs = 90, .vs = -500, .agl = 300, .msl = 800});
  v.push_back({.t = 3, .ground = true, .ias = entryIAS + 1, .gs = entryIAS});
  v.push_back({.t = 4, .ground = true, .ias = entryIAS, .gs = entryIAS});
  return v;
}

// The first half of onFinal: Descent confirmed at t = 2.
std::vector<F> descending(double ias) {
  // Keeps t = 0 to 2, the frames before Approach could begin to count.
  std::vector<F> v = onFinal(ias);
  v.resize(3);
  return v;
}

// Joins the two lists without shifting times, so the second must start later than the first ends.
std::vector<F> concat(std::vector<F> a, const std::vector<F>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Pairs a detector with a record of what it reported. Feed can be called repeatedly and carries on
// from the state the detector is in, which is how a prelude and the frames under test are kept
// apart.
class Recorder {
 public:
  // The callback holds a pointer to this object, so a Recorder must stay where it was built and
  // must not be copied or moved.
  explicit Recorder(std::string_view rules = "VFR")
      : det([this](const PhaseTransition& tr) { transitions.push_back(tr); }) {
    det.SetFlightRules(rules);
  }
  // Gives one phase per frame, read right after the update, so the result has the length of the
  // input and shows on which frame a change was confirmed.
  std::vector<Phase> Feed(const std::vector<F>& frames) {
    std::vector<Phase> phases;
    for (const F& f : frames) {
      det.Update(frame(f));
      phases.push_back(det.Current());
    }
    return phases;
  }
  // Stands before `det`, so the list exists before the detector that writes to it and outlives it.
  std::vector<PhaseTransition> transitions;
  PhaseDetector det;
};

// The ground lies at 1000 ft in this helper, so altitude is always AGL plus 1000. Despite the name
// the vertical speed may be negative, and one test uses it that way to descend.
F climbing(double t, double agl, double vs = 600) {
  return {.t = t, .ias = 110, .gs = 110, .vs = vs, .agl = agl, .msl = agl + 1000};
}

struct Scenario {
  // Also the suffix of the test name, hence without spaces or hyphens.
  std::string name;
  std::string rules;
  std::vector<F> prelude;
  // Guards the starting point: a prelude that ends elsewhere would make the expected phases
  // meaningless.
  Phase afterPrelude;
  std::vector<F> frames;
  // Must have as many elements as `frames`, since the two lists are compared as a whole.
  std::vector<Phase> expect;  // the confirmed phase after each frame
};

class PhaseScenarioTest : public ::testing::TestWithParam<Scenario> {};

// Feeds the prelude and the frames to one detector, so timers and history from the prelude count
// in the second part.
TEST_P(PhaseScenarioTest, ConfirmedPhases) {
  const Scenario& s = GetParam();
  Recorder rec(s.rules);
  rec.Feed(s.prelude);
  // Fatal on purpose: from a wrong starting phase the comparison below would only add confusing
  // differences.
  ASSERT_EQ(rec.det.Current(), s.afterPrelude);
  EXPECT_EQ(rec.Feed(s.frames), s.expect);
}

// Just above both limits for a fast roll, which the steady-frame table puts at 40 kt indicated and
// 15 kt over the ground. The time is filled in by rollAt.
const F kRoll{.ground = true, .ias = 45, .gs = 20};

F rollAt(double t) {
  F f = kRoll;
  f.t = t;
  return f;
}

// A new phase usually needs three matching frames in a row: in the second row the rolls at t = 3
// and 4 are undone by the slow frame at 5, so Takeoff comes at 8 and not at 6. Touchdown needs two
// frames, and a touch-and-go follows speed and time. In the sustained row the minimum is 54 kt, so
// 57 kt at 8.2 is above 56 and starts the timer, which is full at 9.0. In the falling row the drop
// to 56.5 kt restarts it, and 8.8 to 9.6 fills it.
std::vector<Scenario> scenarios() {
  return {
      {"TakeoffOnTheThirdFastFrame",
       "VFR",
       taxiing(),
       P::Taxi,
       {rollAt(3), rollAt(4), rollAt(5)},
       {P::Taxi, P::Taxi, P::Takeoff}},
      {"SlowFrameInBetweenRestartsTheCount",
       "VFR",
       taxiing(),
       P::Taxi,
       {rollAt(3), rollAt(4), {.t = 5, .ground = true, .ias = 10, .gs = 10}, rollAt(6), rollAt(7), rollAt(8)},
       {P::Taxi, P::Taxi, P::Taxi, P::Taxi, P::Taxi, P::Takeoff}},
      {"SlowRollIsTaxi",
       "VFR",
       {},
       P::Unknown,
       {{.t = 0, .ground = true, .ias = 35, .gs = 20},
        {.t = 1, .ground = true, .ias = 35, .gs = 20},
        {.t = 2, .ground = true, .ias = 35, .gs = 20}},
       {P::Unknown, P::Unknown, P::Taxi}},
      {"StoppedWithEnginesOffIsParked",
       "VFR",
       taxiing(),
       P::Taxi,
       {{.t = 3, .ground = true, .engines = false},
        {.t = 4, .ground = true, .engines = false},
        {.t = 5, .ground = true, .engines = false}},
       {P::Taxi, P::Taxi, P::Parked}},
      {"FirstGroundFrameAfterFlightThenRollConfirmsLandingOnTheSecond",
       "VFR",
       onFinal(),
       P::Approach,
       {{.t = 6, .ground = true, .ias = 121, .gs = 120}, {.t = 7, .ground = true, .ias = 118, .gs = 117}},
       {P::Approach, P::Landing}},
      {"LandingRollSlowsToTaxi",
       "VFR",
       landed(120),
       P::Landing,
       {{.t = 8, .ground = true, .ias = 60, .gs = 60},
        {.t = 9, .ground = true, .ias = 39, .gs = 39},
        {.t = 10, .ground = true, .ias = 30, .gs = 30},
        {.t = 11, .ground = true, .ias = 20, .gs = 20}},
       {P::Landing, P::Landing, P::Landing, P::Taxi}},
      {"StoppingOnTheRunwayIsLanded",
       "VFR",
       landed(120),
       P::Landing,
       {{.t = 8, .ground = true, .gs = 2}, {.t = 9, .ground = true, .gs = 1}, {.t = 10, .ground = true, .gs = 0}},
       {P::Landing, P::Landing, P::Landed}},
      // Entry 60 kt, minimum 54: the rise past 62 kt is a touch-and-go at once under VFR,
      // before the sustained-acceleration timer (0.8 s) could have fired.
      {"TouchAndGoVfrOnTheRise",
       "VFR",
       landed(60),
       P::Landing,
       {{.t = 8, .ground = true, .ias = 54, .gs = 54},
        {.t = 8.2, .ground = true, .ias = 62, .gs = 60},
        {.t = 8.4, .ground = true, .ias = 62.5, .gs = 61}},
       {P::Landing, P::Landing, P::TouchAndGo}},
      // The same entry and minimum with a gentle rise: above 56 kt and not falling for 0.8 s.
      {"TouchAndGoVfrSustainedAcceleration",
       "VFR",
       landed(60),
       P::Landing,
       {{.t = 8, .ground = true, .ias = 54, .gs = 54},
        {.t = 8.2, .ground = true, .ias = 57, .gs = 55},
        {.t = 8.6, .ground = true, .ias = 57, .gs = 55},
        {.t = 8.9, .ground = true, .ias = 57.5, .gs = 56},
        {.t = 9.0, .ground = true, .ias = 58, .gs = 56}},
       {P::Landing, P::Landing, P::Landing, P::Landing, P::TouchAndGo}},
      {"FallingSpeedRestartsTheSustainedTimer",
       "VFR",
       landed(60),
       P::Landing,
       {{.t = 8, .ground = true, .ias = 54, .gs = 54},
        {.t = 8.2, .ground = true, .ias = 57, .gs = 55},
        {.t = 8.6, .ground = true, .ias = 56.5, .gs = 55},
        {.t = 8.8, .ground = true, .ias = 57, .gs = 55},
        {.t = 9.2, .ground = true, .ias = 57.5, .gs = 56},
        {.t = 9.6, .ground = true, .ias = 58, .gs = 56}},
       {P::Landing, P::Landing, P::Landing, P::Landing, P::Landing, P::TouchAndGo}},
      // Under IFR the speed never dropped more than 10 kt below the entry: never accelerating.
      {"NoTouchAndGoIfrWithoutTheDeepDrop",
       "IFR",
       landed(60),
       P::Landing,
       {{.t = 8, .ground = true, .ias = 54, .gs = 54},
        {.t = 8.2, .ground = true, .ias = 63, .gs = 60},
        {.t = 9.2, .ground = true, .ias = 68, .gs = 65},
        {.t = 10.2, .ground = true, .ias = 74, .gs = 70}},
       {P::Landing, P::Landing, P::Landing, P::Landing}},
      {"TouchAndGoIfrAfterTheDeepDrop",
       "IFR",
       landed(70),
       P::Landing,
       {{.t = 8, .ground = true, .ias = 59, .gs = 59},
        {.t = 9, .ground = true, .ias = 74, .gs = 70},
        {.t = 10, .ground = true, .ias = 74.5, .gs = 70}},
       {P::Landing, P::Landing, P::TouchAndGo}},
      // Re-entering Landing within 5 s of the last entry keeps the first touchdown's speeds
      // (entry 60, minimum 54), so the roll that follows is still judged against them.
      {"BounceReentryKeepsTheTouchdownSpeeds",
       "VFR",
       landed(60),
       P::Landing,
       {{.t = 8, .ground = true, .ias = 54, .gs = 54},
        {.t = 8.2, .ground = true, .ias = 63, .gs = 60},
        {.t = 8.4, .ias = 64, .gs = 62, .vs = 200, .agl = 5},
        {.t = 8.6, .ias = 64, .gs = 62, .vs = 200, .agl = 8},
        {.t = 8.8, .ground = true, .ias = 64, .gs = 62},
        {.t = 9.0, .ground = true, .ias = 64.5, .gs = 62}},
       {P::Landing, P::TouchAndGo, P::TouchAndGo, P::Landing, P::Landing, P::TouchAndGo}},
      // Touching down while still in Climb right after takeoff: the fast roll that follows the
      // first ground frame confirms Landing because Landing is already the pending candidate.
      {"TouchdownFromClimbConfirmsThePendingLanding",
       "VFR",
       concat(taxiing(), {rollAt(3),
                          rollAt(4),
                          rollAt(5),
                          {.t = 6, .ias = 80, .gs = 80, .vs = 500, .agl = 50},
                          {.t = 7, .ias = 80, .gs = 80, .vs = 500, .agl = 80},
                          {.t = 8, .ias = 80, .gs = 80, .vs = 500, .agl = 110}}),
       P::Climb,
       {{.t = 9, .ground = true, .ias = 78, .gs = 76}, {.t = 10, .ground = true, .ias = 75, .gs = 73}},
       {P::Climb, P::Landing}},
      // After a touch-and-go the roll is still the landing while the flight is recent (airborne
      // less than 10 s ago, a Landing among the last phases); later it is a new takeoff roll.
      {"RollRightAfterTouchAndGoIsLanding",
       "VFR",
       landedFromDescent(60),
       P::Landing,
       {{.t = 5, .ground = true, .ias = 54, .gs = 54},
        {.t = 5.2, .ground = true, .ias = 63, .gs = 60},
        {.t = 6, .ground = true, .ias = 70, .gs = 68},
        {.t = 7, .ground = true, .ias = 72, .gs = 70}},
       {P::Landing, P::TouchAndGo, P::TouchAndGo, P::Landing}},
      {"RollLongAfterFlightIsTakeoff",
       "VFR",
       landed(60),
       P::Landing,
       {{.t = 8, .ground = true, .ias = 54, .gs = 54},
        {.t = 8.2, .ground = true, .ias = 63, .gs = 60},
        {.t = 16, .ground = true, .ias = 70, .gs = 68},
        {.t = 17, .ground = true, .ias = 72, .gs = 70},
        {.t = 18, .ground = true, .ias = 74, .gs = 72}},
       {P::Landing, P::TouchAndGo, P::TouchAndGo, P::TouchAndGo, P::Takeoff}},
      // Climbed away from an approach, briefly stopped on the ground, then rolling fast: with
      // Approach among the recent phases and flight less than 10 s ago, the roll is a landing.
      {"FastRollAfterARecentApproachIsLanding",
       "VFR",
       concat(
           onFinal(),
           {{.t = 6, .ground = true, .ias = 100, .gs = 100}, climbing(16, 800), climbing(17, 810), climbing(18, 820)}),
       P::Climb,
       {{.t = 19, .ground = true, .ias = 30, .gs = 20},
        {.t = 20, .ground = true, .gs = 2},
        {.t = 21, .ground = true, .ias = 45, .gs = 20},
        {.t = 22, .ground = true, .ias = 46, .gs = 21}},
       {P::Climb, P::Climb, P::Climb, P::Landing}},
      {"StoppingAfterTouchAndGoIsLanded",
       "VFR",
       landed(60),
       P::Landing,
       {{.t = 8, .ground = true, .ias = 54, .gs = 54},
        {.t = 8.2, .ground = true, .ias = 63, .gs = 60},
        {.t = 9, .ground = true, .gs = 2},
        {.t = 10, .ground = true, .gs = 1},
        {.t = 11, .ground = true, .gs = 0}},
       {P::Landing, P::TouchAndGo, P::TouchAndGo, P::TouchAndGo, P::Landed}},
      {"BounceAboveFiftyFeetIsFlight",
       "VFR",
       landed(70),
       P::Landing,
       {{.t = 10, .ias = 65, .gs = 65, .vs = 100, .agl = 50},
        {.t = 10.5, .ias = 65, .gs = 65, .vs = 100, .agl = 55},
        {.t = 11, .ias = 65, .gs = 65, .vs = 100, .agl = 60}},
       {P::Landing, P::Landing, P::Cruise}},
      // Airborne again 3 s after entering Landing at AGL 20.
      {"BounceAt65KeepsLandingUnderVfr",
       "VFR",
       landed(70),
       P::Landing,
       {{.t = 10, .ias = 65, .gs = 65, .vs = 100, .agl = 20},
        {.t = 10.5, .ias = 65, .gs = 65, .vs = 100, .agl = 20},
        {.t = 11, .ias = 65, .gs = 65, .vs = 100, .agl = 20}},
       {P::Landing, P::Landing, P::Landing}},
      {"BounceAt65KeepsLandingUnderIfr",
       "IFR",
       landed(70),
       P::Landing,
       {{.t = 10, .ias = 65, .gs = 65, .vs = 100, .agl = 20},
        {.t = 10.5, .ias = 65, .gs = 65, .vs = 100, .agl = 20},
        {.t = 11, .ias = 65, .gs = 65, .vs = 100, .agl = 20}},
       {P::Landing, P::Landing, P::Landing}},
      {"BounceAt50KeepsLandingUnderVfr",
       "VFR",
       landed(70),
       P::Landing,
       {{.t = 10, .ias = 50, .gs = 50, .vs = 100, .agl = 20},
        {.t = 10.5, .ias = 50, .gs = 50, .vs = 100, .agl = 20},
        {.t = 11, .ias = 50, .gs = 50, .vs = 100, .agl = 20}},
       {P::Landing, P::Landing, P::Landing}},
      {"BounceAt50IsFlightUnderIfr",
       "IFR",
       landed(70),
       P::Landing,
       {{.t = 10, .ias = 50, .gs = 50, .vs = 100, .agl = 20},
        {.t = 10.5, .ias = 50, .gs = 50, .vs = 100, .agl = 20},
        {.t = 11, .ias = 50, .gs = 50, .vs = 100, .agl = 20}},
       {P::Landing, P::Landing, P::Cruise}},
      {"AirborneAfterTheBounceWindowIsFlight",
       "VFR",
       landed(70),
       P::Landing,
       {{.t = 12, .ias = 65, .gs = 65, .vs = 100, .agl = 20},
        {.t = 12.5, .ias = 65, .gs = 65, .vs = 100, .agl = 20},
        {.t = 13, .ias = 65, .gs = 65, .vs = 100, .agl = 20}},
       {P::Landing, P::Landing, P::Cruise}},
      // A climb of 600 ft/min from Approach at AGL 800, 20 s or 10 s after touching the ground.
      {"ClimbFromApproachIsAGoAround",
       "VFR",
       concat(onFinal(), {{.t = 6, .ground = true, .ias = 100, .gs = 100}}),
       P::Approach,
       {{.t = 26, .ias = 100, .gs = 100, .vs = 600, .agl = 800},
        {.t = 27, .ias = 100, .gs = 100, .vs = 600, .agl = 810},
        {.t = 28, .ias = 100, .gs = 100, .vs = 600, .agl = 820}},
       {P::Approach, P::Approach, P::GoAround}},
      {"ClimbSoonAfterTouchingIsAClimb",
       "VFR",
       concat(onFinal(), {{.t = 6, .ground = true, .ias = 100, .gs = 100}}),
       P::Approach,
       {{.t = 16, .ias = 100, .gs = 100, .vs = 600, .agl = 800},
        {.t = 17, .ias = 100, .gs = 100, .vs = 600, .agl = 810},
        {.t = 18, .ias = 100, .gs = 100, .vs = 600, .agl = 820}},
       {P::Approach, P::Approach, P::Climb}},
      {"ClimbFromApproachAboveTheCeilingIsAClimb",
       "VFR",
       onFinal(),
       P::Approach,
       {{.t = 6, .ias = 100, .gs = 100, .vs = 600, .agl = 3000},
        {.t = 7, .ias = 100, .gs = 100, .vs = 600, .agl = 3010},
        {.t = 8, .ias = 100, .gs = 100, .vs = 600, .agl = 3020}},
       {P::Approach, P::Approach, P::Climb}},
      // Without an approach mode: -500 ft/min below 10000 ft, gear down, from Descent.
      {"DescentWithGearDownAt180IsApproach",
       "VFR",
       descending(180),
       P::Descent,
       {{.t = 3, .ias = 180, .gs = 180, .vs = -500, .agl = 3000, .msl = 5000, .gear = 1},
        {.t = 4, .ias = 180, .gs = 180, .vs = -500, .agl = 3000, .msl = 5000, .gear = 1},
        {.t = 5, .ias = 180, .gs = 180, .vs = -500, .agl = 3000, .msl = 5000, .gear = 1}},
       {P::Descent, P::Descent, P::Approach}},
      {"DescentWithGearDownAt260StaysDescent",
       "VFR",
       descending(180),
       P::Descent,
       {{.t = 3, .ias = 260, .gs = 260, .vs = -500, .agl = 3000, .msl = 5000, .gear = 1},
        {.t = 4, .ias = 260, .gs = 260, .vs = -500, .agl = 3000, .msl = 5000, .gear = 1},
        {.t = 5, .ias = 260, .gs = 260, .vs = -500, .agl = 3000, .msl = 5000, .gear = 1}},
       {P::Descent, P::Descent, P::Descent}},
      // With an approach mode, Approach needs 5 s in Descent first (Descent entered at t = 2).
      {"ApproachModeWaitsForTheDescentDwell",
       "VFR",
       descending(120),
       P::Descent,
       {{.t = 5, .ias = 250, .gs = 250, .vs = -800, .msl = 8000, .apprMode = true},
        {.t = 6, .ias = 250, .gs = 250, .vs = -800, .msl = 8000, .apprMode = true},
        {.t = 7, .ias = 250, .gs = 250, .vs = -800, .msl = 8000, .apprMode = true},
        {.t = 8, .ias = 250, .gs = 250, .vs = -800, .msl = 8000, .apprMode = true},
        {.t = 9, .ias = 250, .gs = 250, .vs = -800, .msl = 8000, .apprMode = true}},
       {P::Descent, P::Descent, P::Descent, P::Descent, P::Approach}},
      {"ApproachModeHoldsApproachInLevelFlight",
       "VFR",
       onFinal(),
       P::Approach,
       {{.t = 6, .ias = 150, .gs = 150, .vs = 0, .msl = 3000, .apprMode = true},
        {.t = 7, .ias = 150, .gs = 150, .vs = 0, .msl = 3000, .apprMode = true},
        {.t = 8, .ias = 150, .gs = 150, .vs = 0, .msl = 3000, .apprMode = true}},
       {P::Approach, P::Approach, P::Approach}},
      {"LandingConfigurationHoldsApproachInLevelFlight",
       "VFR",
       onFinal(),
       P::Approach,
       {{.t = 6, .ias = 150, .gs = 150, .vs = 0, .msl = 3000, .flaps = 0.2},
        {.t = 7, .ias = 150, .gs = 150, .vs = 0, .msl = 3000, .flaps = 0.2},
        {.t = 8, .ias = 150, .gs = 150, .vs = 0, .msl = 3000, .flaps = 0.2}},
       {P::Approach, P::Approach, P::Approach}},
      {"CleanLevelFlightLeavesApproach",
       "VFR",
       onFinal(),
       P::Approach,
       {{.t = 6, .ias = 150, .gs = 150, .vs = 0, .msl = 3000},
        {.t = 7, .ias = 150, .gs = 150, .vs = 0, .msl = 3000},
        {.t = 8, .ias = 150, .gs = 150, .vs = 0, .msl = 3000}},
       {P::Approach, P::Approach, P::Cruise}},
  };
}

// Each row runs as a test of its own with a new detector, so the order of the rows does not
// matter.
INSTANTIATE_TEST_SUITE_P(Table, PhaseScenarioTest, ::testing::ValuesIn(scenarios()),
                         [](const auto& info) { return info.param.name; });

// What three identical frames from a fresh detector settle on: the plain classification rules.
struct SteadyCase {
  std::string name;
  // Its time stays at the default, as the test sets it for each copy.
  F f;
  Phase want;
};

class SteadyFrameTest : public ::testing::TestWithParam<SteadyCase> {};

// A fresh detector has no history to lean on, so the outcome depends on the frame alone. The two
// leading Unknowns also pin the three-frame wait: a phase confirmed earlier would fail here.
TEST_P(SteadyFrameTest, ClassifiedAs) {
  Recorder rec;
  F f = GetParam().f;
  std::vector<F> frames;
  for (int i = 0; i < 3; ++i) {
    // The copies differ in time only, one second apart.
    f.t = i;
    frames.push_back(f);
  }
  EXPECT_EQ(rec.Feed(frames), (std::vector<Phase>{P::Unknown, P::Unknown, GetParam().want}));
}

// Most rows sit on the edge of a rule. Ground speed 2.9 counts as stopped and 3 as moving; a fast
// roll needs more than 40 kt indicated and more than 15 kt over the ground, so 40 and 15
// themselves are still taxi. A vertical speed of 200 ft/min already climbs or descends, while 199
// is level. The last row shows that an approach mode alone does not give Approach when no Descent
// came before.
INSTANTIATE_TEST_SUITE_P(
    Table, SteadyFrameTest,
    ::testing::Values(SteadyCase{"StoppedEnginesRunning", {.ground = true, .gs = 2.9}, P::Taxi},
                      SteadyCase{"StoppedEnginesOff", {.ground = true, .gs = 0, .engines = false}, P::Parked},
                      SteadyCase{"GS3IsMoving", {.ground = true, .gs = 3, .engines = false}, P::Taxi},
                      SteadyCase{"FastRoll", {.ground = true, .ias = 40.5, .gs = 15.5}, P::Takeoff},
                      SteadyCase{"IAS40IsNotFast", {.ground = true, .ias = 40, .gs = 30}, P::Taxi},
                      SteadyCase{"GS15IsNotFast", {.ground = true, .ias = 80, .gs = 15}, P::Taxi},
                      SteadyCase{"Level", {.vs = 0, .msl = 5000}, P::Cruise},
                      SteadyCase{"LevelBandUpper", {.vs = 199, .msl = 5000}, P::Cruise},
                      SteadyCase{"VS200Climbs", {.vs = 200, .msl = 5000}, P::Climb},
                      SteadyCase{"LevelBandLower", {.vs = -199, .msl = 5000}, P::Cruise},
                      SteadyCase{"VSMinus200Descends", {.vs = -200, .msl = 5000}, P::Descent},
                      SteadyCase{"VSMinus301Descends", {.vs = -301, .msl = 5000}, P::Descent},
                      SteadyCase{"FastClimbWithoutApproachIsClimb", {.vs = 900, .agl = 500}, P::Climb},
                      SteadyCase{"ApproachModeFromNothingIsDescent",
                                 {.ias = 140, .vs = -700, .msl = 3000, .gear = 1, .apprMode = true},
                                 P::Descent}),
    [](const auto& info) { return info.param.name; });

TEST(PhaseDetector, TransitionCarriesTheConfirmingFrame) {
  Recorder rec;
  // The third roll frame has speeds of its own, 47 and 21 kt, so the frame in the transition can
  // be told from the two before it.
  rec.Feed(concat(taxiing(), {rollAt(3), rollAt(4), {.t = 5, .ground = true, .ias = 47, .gs = 21}}));
  // One transition is Unknown to Taxi from the prelude, the other Taxi to Takeoff. Frames that
  // merely wait for confirmation report nothing.
  ASSERT_EQ(rec.transitions.size(), 2u);
  const PhaseTransition& tr = rec.transitions.back();
  EXPECT_EQ(tr.From, P::Taxi);
  EXPECT_EQ(tr.To, P::Takeoff);
  EXPECT_EQ(tr.Timestamp, at(5));
  EXPECT_EQ(tr.Frame.Timestamp, at(5));
  EXPECT_EQ(tr.Frame.IndicatedAirspeed, 47);
  EXPECT_EQ(rec.transitions.front().From, P::Unknown);
}

// Go-around entered at AGL 400 (the third climbing frame from Approach).
std::vector<F> goAroundAt400() {
  // The height stays at 400 ft in all three frames, so the entry height is 400 whichever of them
  // the detector takes. There is no ground contact before, which would otherwise make a climb this
  // soon a plain Climb.
  return concat(onFinal(), {{.t = 6, .ias = 100, .gs = 100, .vs = 600, .agl = 400},
                            {.t = 7, .ias = 100, .gs = 100, .vs = 600, .agl = 400},
                            {.t = 8, .ias = 100, .gs = 100, .vs = 600, .agl = 400}});
}


TEST(GoAroundCount, CountedOnceFiveHundredFeetAboveTheEntry) {
  Recorder rec;
  rec.Feed(goAroundAt400());
  ASSERT_EQ(rec.det.Current(), P::GoAround);
  // The count is due at 400 + 500 = 900 ft: 899 is still too low and the next frame at exactly 900
  // is enough.
  rec.Feed({climbing(9, 899)});
  EXPECT_EQ(rec.det.GoArounds(), 0);
  rec.Feed({climbing(10, 900)});
  EXPECT_EQ(rec.det.GoArounds(), 1);
  // Climbing on must not count the same go-around again.
  rec.Feed({climbing(11, 1500), climbing(12, 2500)});
  EXPECT_EQ(rec.det.GoArounds(), 1);
  EXPECT_EQ(rec.det.Current(), P::GoAround);  // a steep climb keeps the go-around
}

TEST(GoAroundCount, StillCountedAfterGoingOverToClimb) {
  Recorder rec;
  rec.Feed(goAroundAt400());
  // Three frames at 400 ft/min are too shallow to hold GoAround, so the phase goes over to Climb
  // below the 900 ft mark.
  rec.Feed({climbing(9, 450, 400), climbing(10, 500, 400), climbing(11, 550, 400)});
  ASSERT_EQ(rec.det.Current(), P::Climb);
  // The pending count survives that change of phase and falls due at the same height as before.
  rec.Feed({climbing(12, 900, 400)});
  EXPECT_EQ(rec.det.GoArounds(), 1);
}

TEST(GoAroundCount, NotCountedAfterTouchingTheGround) {
  Recorder rec;
  rec.Feed(goAroundAt400());
  // A single ground frame cancels the pending count, though it is not enough to confirm a new
  // phase. The climb then passes 900 ft at t = 30 without being counted.
  rec.Feed({{.t = 9, .ground = true, .ias = 100, .gs = 100}, climbing(30, 950), climbing(31, 1000)});
  EXPECT_EQ(rec.det.GoArounds(), 0);
}

TEST(GoAroundCount, NotCountedAfterLeavingForDescent) {
  Recorder rec;
  rec.Feed(goAroundAt400());
  // Three sinking frames confirm Descent, which gives up the go-around. Reaching 950 ft afterwards
  // is a new climb and not the end of the old one.
  rec.Feed({climbing(9, 380, -400), climbing(10, 370, -400), climbing(11, 360, -400)});
  ASSERT_EQ(rec.det.Current(), P::Descent);
  rec.Feed({climbing(12, 950, 400), climbing(13, 1000, 400)});
  EXPECT_EQ(rec.det.GoArounds(), 0);
}

TEST(GoAroundCount, EnteredOnTheGroundIsStillPending) {
  Recorder rec;
  rec.Feed(onFinal());
  // Height zero with OnGround still false: zero is a valid entry height here and must not be
  // mistaken for having no go-around pending.
  rec.Feed({{.t = 6, .ias = 100, .gs = 100, .vs = 600, .agl = 0},
            {.t = 7, .ias = 100, .gs = 100, .vs = 600, .agl = 0},
            {.t = 8, .ias = 100, .gs = 100, .vs = 600, .agl = 0}});
  ASSERT_EQ(rec.det.Current(), P::GoAround);
  rec.Feed({climbing(9, 499)});
  EXPECT_EQ(rec.det.GoArounds(), 0);
  // The mark is 0 + 500 ft. The frame at 499 leaves the count alone and this one, just above 500,
  // raises it.
  rec.Feed({climbing(10, 500.001)});
  EXPECT_EQ(rec.det.GoArounds(), 1);
}

TEST(LandingCounts, FullStopAndTouchAndGo) {
  Recorder rec;
  rec.Feed(landed(60));
  // From an entry of 60 kt the speed falls to 54 and rises to 63, more than 2 kt above the entry,
  // so the landing becomes a touch-and-go. It is counted as that and not as a full stop as well.
  rec.Feed({{.t = 8, .ground = true, .ias = 54, .gs = 54}, {.t = 8.2, .ground = true, .ias = 63, .gs = 60}});
  EXPECT_EQ(rec.det.TouchAndGos(), 1);
  EXPECT_EQ(rec.det.FullStops(), 0);

  // A separate recorder, so the touch-and-go above cannot affect the full-stop count.
  Recorder stop;
  stop.Feed(landed(120));
  stop.Feed({{.t = 8, .ground = true, .gs = 2}, {.t = 9, .ground = true, .gs = 1}, {.t = 10, .ground = true, .gs = 0}});
  ASSERT_EQ(stop.det.Current(), P::Landed);
  EXPECT_EQ(stop.det.FullStops(), 1);
  // Raises the counter directly, without a frame or a change of phase, on top of the stop the
  // detector found itself.
  stop.det.AddFullStop();
  EXPECT_EQ(stop.det.FullStops(), 2);
  EXPECT_TRUE(stop.det.WasAirborne());
}

TEST(PhaseDetector, ResetKeepsRulesAndCallback) {
  Recorder rec("IFR");
  rec.Feed(landed(120));
  // Ends in Landed with a full stop counted, so there is something for Reset to clear.
  rec.Feed({{.t = 8, .ground = true, .gs = 2}, {.t = 9, .ground = true, .gs = 1}, {.t = 10, .ground = true, .gs = 0}});
  ASSERT_EQ(rec.det.FullStops(), 1);
  rec.det.Reset();
  EXPECT_EQ(rec.det.Current(), P::Unknown);
  EXPECT_FALSE(rec.det.WasAirborne());
  EXPECT_EQ(rec.det.FullStops(), 0);
  // The rules are a setting and not flight data, so they stay as they were. IFR is used because
  // VFR is the default and would not show the difference.
  EXPECT_EQ(rec.det.FlightRules(), "IFR");

  // History is gone too: the first ground frame is not a landing, and the callback still fires.
  const std::size_t before = rec.transitions.size();
  // From Unknown, three frames at 50 kt are a plain takeoff roll. They add exactly one transition,
  // which also shows that Reset itself reported none after `before` was taken.
  rec.Feed({{.t = 20, .ground = true, .ias = 50, .gs = 50},
            {.t = 21, .ground = true, .ias = 50, .gs = 50},
            {.t = 22, .ground = true, .ias = 50, .gs = 50}});
  EXPECT_EQ(rec.det.Current(), P::Takeoff);
  EXPECT_EQ(rec.transitions.size(), before + 1);
}

// The text is compared exactly, so lower case or a trailing space means VFR. Each such call
// follows a setting of IFR or its fallback, and an unknown text does not keep the earlier rules
// but falls back to VFR.
TEST(PhaseDetector, FlightRulesAreIfrOnlyWhenExactlyIfr) {
  PhaseDetector d;
  EXPECT_EQ(d.FlightRules(), "VFR");
  d.SetFlightRules("IFR");
  EXPECT_EQ(d.FlightRules(), "IFR");
  d.SetFlightRules("ifr");
  EXPECT_EQ(d.FlightRules(), "VFR");
  d.SetFlightRules("IFR ");
  EXPECT_EQ(d.FlightRules(), "VFR");
}

TEST(PhaseDetector, WorksWithoutACallback) {
  PhaseDetector d;
  // The taxi frames confirm a phase at t = 2, so the detector does reach the point where it would
  // report a transition.
  for (const F& f : taxiing()) d.Update(frame(f));
  EXPECT_EQ(d.Current(), P::Taxi);
}

struct NameCase {
  // Signed and wide, so the table can hold numbers on both sides of the valid range.
  std::int64_t number;
  std::string name;
};

class PhaseNameTest : public ::testing::TestWithParam<NameCase> {};

// Converts the raw number to a phase without a check, which is the way a value from outside the
// enumeration can reach String.
TEST_P(PhaseNameTest, Named) { EXPECT_EQ(String(static_cast<Phase>(GetParam().number)), GetParam().name); }

// Ties each phase to its number: adding one in the middle or changing the order fails here. The
// rows 13 and -1 lie just outside the range and must give a name too, not an error.
INSTANTIATE_TEST_SUITE_P(Table, PhaseNameTest,
                         ::testing::Values(NameCase{0, "Unknown"}, NameCase{1, "Parked"}, NameCase{2, "Pushback"},
                                           NameCase{3, "Taxi"}, NameCase{4, "Takeoff"}, NameCase{5, "Climb"},
                                           NameCase{6, "Cruise"}, NameCase{7, "Descent"}, NameCase{8, "Approach"},
                                           NameCase{9, "GoAround"}, NameCase{10, "Landing"}, NameCase{11, "Landed"},
                                           NameCase{12, "TouchAndGo"}, NameCase{13, "Unknown"},
                                           NameCase{-1, "Unknown"}));

struct HeadingCase {
  // Degrees before and after rounding; the result has two decimals and lies from 0 up to, but not
  // including, 360.
  double in, out;
};

class RoundHeadingTest : public ::testing::TestWithParam<HeadingCase> {};

TEST_P(RoundHeadingTest, Rounded) {
  const double r = roundHeading(GetParam().in);
  EXPECT_DOUBLE_EQ(r, GetParam().out);
  // The comparison above takes 0 and -0 as equal, so the sign needs a check of its own.
  EXPECT_FALSE(std::signbit(r)) << "negative zero would be stored as -0";
}

// 359.996 rounds to 360.00 and wraps to 0, while 359.994 stays at 359.99. Halves move away from
// zero, and negative values are rounded before 360 is added: -0.005 becomes -0.01 and then 359.99,
// whereas -0.004 becomes a negative zero that must come out as plain 0. Values that need neither
// rounding nor wrapping, such as 45, pass unchanged.
INSTANTIATE_TEST_SUITE_P(Table, RoundHeadingTest,
                         ::testing::Values(HeadingCase{359.996, 0}, HeadingCase{-0.004, 0}, HeadingCase{-1.5, 358.5},
                                           HeadingCase{123.455, 123.46}, HeadingCase{360, 0},
                                           HeadingCase{359.994, 359.99}, HeadingCase{0.005, 0.01},
                                           HeadingCase{-0.005, 359.99}, HeadingCase{45, 45}));

}  // namespace
}  // namespace vorna::telemetry
