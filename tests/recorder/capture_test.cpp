// The handling of confirmed phase changes during a flight, driven directly with transitions on
// the flight in progress so that each rule is seen on its own, and the entry it finishes into.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <tuple>
#include <vector>

#include "recorder_fixture.h"
#include "telemetry/flight_in_progress.h"

namespace vorna::telemetry::rectest {
namespace {

// Drives the recording functions without a phase detector: transition() reports a phase change,
// fly() passes a frame between changes, and finish() turns the collected state into a logbook
// entry. All of them work on the same flight member, so a test must call startFlight() first and
// make its calls in time order.
class CaptureTest : public ::testing::Test {
 protected:
  // A flight in progress, started on the ground at KSEA.
  void startFlight() {
    // Replaces the whole state, so one test can start a second flight. The captured log is not
    // cleared by this.
    flight = FlightInProgress{};
    flight.entry.emplace();
  }

  // The defaults suit a touchdown by day: on the ground, 120 knots, sinking at 300 ft/min, with
  // the time counted from kSeattleNoon. Tests change only the values their rule depends on.
  sim::Frame frame(double seconds) const {
    sim::Frame f;
    f.Timestamp = kSeattleNoon + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    f.Latitude = kKSEALat;
    f.Longitude = kKSEALon;
    f.Altitude = 450;
    f.AltitudeAGL = 5;
    f.IndicatedAirspeed = 120;
    f.GroundSpeed = 120;
    f.Heading = 340;
    f.SimRunning = true;
    f.SimRate = 1;
    f.EnginesRunning = true;
    f.OnGround = true;
    f.VerticalSpeed = -300;
    return f;
  }

  // Reads the rules member at the time of the call, so a test must set it before the transition it
  // should affect.
  void transition(Phase from, Phase to, const sim::Frame& f) {
    recordTransition(flight, PhaseTransition{from, to, f.Timestamp, f}, rules);
  }

  // A frame between transitions, as the recorder takes it in flight.
  void fly(const sim::Frame& f) {
    // Skipped on the ground, so that a frame after contact does not replace the sink rate of the
    // last airborne one.
    if (!f.OnGround) flight.lastAirborneVS = f.VerticalSpeed;
    sampleFrame(flight, f, Phase::Cruise);
    accumulateConditions(flight, f);
  }

  // Adds empty points. Trail segments are index ranges into this trail, so only its size matters
  // to the tests that use this.
  void addDetailedPoints(int n) {
    flight.landingTrail.resize(flight.landingTrail.size() + static_cast<std::size_t>(n));
  }

  // Ends the flight on a last frame, after one airborne frame, and gives its entry.
  logbook::Entry finish(double seconds, const std::function<void(sim::Frame&)>& lastFrame = {}) {
    sim::Frame f = frame(seconds);
    if (lastFrame) lastFrame(f);
    // Set after the callback has run, so a test cannot undo it, and only on the last frame, not on
    // the airborne one.
    f.IsCrashed = true;
    // Half a second earlier than the last frame and flown before it, so time runs forward. The
    // callback is applied to both frames, so values such as a touchdown report are present in
    // each.
    sim::Frame air = frame(seconds - 0.5);
    air.OnGround = false;
    air.AltitudeAGL = 100;
    if (lastFrame) lastFrame(air);
    fly(air);
    fly(f);
    PilotChoices choices;
    choices.flightRules = rules;
    const std::optional<sim::Frame> last = f;
    return finishedEntry(flight, FinishInputs{.times = {}, .goArounds = 0, .choices = choices, .lastFrame = last});
  }

  LogCapture logs;
  FlightInProgress flight;
  std::string rules;  // the flight rules; "" while not yet decided
};

// The value secondAfter is the number of seconds from the first touchdown to the second, not from
// the lift-off between them.
struct BounceCase {
  const char* name;
  const char* rules;  // "" while not yet decided
  double secondAfter;
  std::int64_t landings;
};

class BounceTest : public CaptureTest, public ::testing::WithParamInterface<BounceCase> {};

// The first touchdown is at 10 s and the lift-off at 11 s. With 12 s between touchdowns the second
// comes at 22 s: under VFR it is a bounce and the count stays 1, under IFR it is a landing and the
// count is 2. The cases put the VFR limit above 12 s and at most 15 s, and the IFR limit above 4 s
// and at most 12 s.
TEST_P(BounceTest, SecondTouchdownWithinTheWindowIsABounce) {
  const BounceCase& c = GetParam();
  startFlight();
  rules = c.rules;
  transition(Phase::Approach, Phase::Landing, frame(10));
  transition(Phase::Landing, Phase::Climb, frame(11));
  transition(Phase::Climb, Phase::Landing, frame(10 + c.secondAfter));
  EXPECT_EQ(flight.dayLandings, c.landings);
}

INSTANTIATE_TEST_SUITE_P(Windows, BounceTest,
                         ::testing::Values(BounceCase{"vfr_12s_is_a_bounce", "VFR", 12, 1},
                                           BounceCase{"vfr_15s_is_a_landing", "VFR", 15, 2},
                                           BounceCase{"ifr_12s_is_a_landing", "IFR", 12, 2},
                                           BounceCase{"ifr_4s_is_a_bounce", "IFR", 4, 1},
                                           BounceCase{"undecided_uses_the_short_window", "", 6, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// The vertical speed is positive when climbing, and the height above ground is in feet.
struct HopCase {
  const char* name;
  Phase from;
  double vs;
  double agl;
  bool counted;
};

class HopTest : public CaptureTest, public ::testing::WithParamInterface<HopCase> {};

// A change to Landing from Taxi or Takeoff is not counted when the aircraft is not sinking and is
// below 20 ft. Level flight at 19 ft is therefore a hop, while 20 ft counts, as does a sink of 50
// ft/min at 5 ft. Coming from Approach, GoAround or Cruise the landing counts even when climbing
// or level near the ground.
TEST_P(HopTest, HopOnTheRunwayIsNoLanding) {
  const HopCase& c = GetParam();
  startFlight();
  sim::Frame f = frame(10);
  f.VerticalSpeed = c.vs;
  f.AltitudeAGL = c.agl;
  transition(c.from, Phase::Landing, f);
  EXPECT_EQ(flight.dayLandings, c.counted ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Hops, HopTest,
                         ::testing::Values(HopCase{"from_taxi_climbing_low", Phase::Taxi, 50, 5, false},
                                           HopCase{"from_takeoff_level_low", Phase::Takeoff, 0, 19, false},
                                           HopCase{"from_taxi_sinking", Phase::Taxi, -50, 5, true},
                                           HopCase{"from_takeoff_at_20ft", Phase::Takeoff, 50, 20, true},
                                           HopCase{"from_approach_climbing", Phase::Approach, 50, 5, true},
                                           HopCase{"from_go_around", Phase::GoAround, 10, 5, true},
                                           HopCase{"from_cruise", Phase::Cruise, 0, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The airborne value is in feet per minute and the simulator's in feet per second, both negative
// when sinking; the expected rate is positive.
struct RateCase {
  const char* name;
  double airborneVS;
  double simulatorFps;
  double rate;
};

class TouchdownRateTest : public CaptureTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(TouchdownRateTest, FromTheLastAirborneFrameOrTheSimulator) {
  const RateCase& c = GetParam();
  startFlight();
  // Set directly instead of through fly(), so the transition sees exactly the value of the case.
  flight.lastAirborneVS = c.airborneVS;
  sim::Frame f = frame(10);
  f.TouchdownVerticalSpeed = c.simulatorFps;
  transition(Phase::Approach, Phase::Landing, f);
  EXPECT_DOUBLE_EQ(flight.lastTouchdownFPM, c.rate);
  auto lines = logs.Lines("touchdown recorded");
  ASSERT_EQ(lines.size(), 1u);
  // rate_fpm sorts last among the fields.
  EXPECT_TRUE(lines[0].ends_with("rate_fpm=" + std::to_string(static_cast<long>(std::round(c.rate))))) << lines[0];
  // The entry holds the rounded rate, 640 for 640.4, while the flight keeps the fraction. finish()
  // flies an airborne frame sinking at 300 ft/min, so this also shows that the rate was fixed at
  // touchdown.
  EXPECT_DOUBLE_EQ(finish(20).TouchdownRate, std::round(c.rate));
}

INSTANTIATE_TEST_SUITE_P(
    Rates, TouchdownRateTest,
    ::testing::Values(RateCase{"airborne_vs", -640.4, 0, 640.4},
                      RateCase{"simulator_rate_when_vs_below_10", -5, -2.5, 150},
                      RateCase{"airborne_vs_wins_over_simulator", -200, -2.5, 200},
                      RateCase{"small_vs_without_simulator_rate", -5, 0, 5}, RateCase{"nothing_known", 0, 0, 0},
                      RateCase{"simulator_not_a_number", -5, std::numeric_limits<double>::quiet_NaN(), 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureTest, NightTouchdownCountsAsNightLanding) {
  startFlight();
  sim::Frame f = frame(10);
  // Day or night follows from the time of the touchdown, so only the timestamp differs from the
  // default frame.
  f.Timestamp = kSeattleNight;
  transition(Phase::Approach, Phase::Landing, f);
  EXPECT_EQ(flight.nightLandings, 1);
  EXPECT_EQ(flight.dayLandings, 0);
}

TEST_F(CaptureTest, LoadFactorIsThePeakSinceTheLastTouchdown) {
  startFlight();
  // The peak is in the middle, so neither the first nor the last value can pass for it.
  for (double g : {1.1, 1.7, 1.2}) {
    sim::Frame f = frame(1);
    f.OnGround = false;
    f.AltitudeAGL = 300;
    f.GForceNormal = g;
    fly(f);
  }
  transition(Phase::Approach, Phase::Landing, frame(10));
  auto lines = logs.Lines("touchdown recorded");
  ASSERT_EQ(lines.size(), 1u);
  // The space after the number makes sure that the value ends there and is not the start of a
  // longer one.
  EXPECT_NE(lines[0].find("g_force=1.7 "), std::string::npos) << lines[0];
  // Two more frames are flown here after the touchdown, and they must not change the stored peak.
  auto e = finish(20);
  EXPECT_DOUBLE_EQ(e.TouchdownGForce, 1.7);
}

// The aircraft is still on the ground in the Takeoff frame and already airborne in the Climb
// frame. Rotation and lift-off are then both taken from the Climb frame, which is why both
// latitudes are 47.46.
TEST_F(CaptureTest, NormalTakeoffCapturesRotationAndLiftoffOnOneFrame) {
  startFlight();
  sim::Frame roll = frame(5);
  roll.IndicatedAirspeed = 60;
  transition(Phase::Taxi, Phase::Takeoff, roll);
  sim::Frame up = frame(20);
  up.OnGround = false;
  up.IndicatedAirspeed = 142;
  up.Latitude = 47.46;
  up.Heading = 341.5;
  transition(Phase::Takeoff, Phase::Climb, up);
  EXPECT_EQ(logs.Lines("takeoff started").size(), 1u);
  EXPECT_EQ(logs.Lines("rotation recorded").size(), 1u);
  EXPECT_EQ(logs.Lines("positive rate recorded").size(), 1u);
  ASSERT_TRUE(flight.rotationPoint);
  EXPECT_DOUBLE_EQ(flight.rotationPoint->IndicatedAirspeed, 142);
  EXPECT_DOUBLE_EQ(flight.touchAndGo.RotationIAS(), 142);  // the touch-and-go reference speed
  auto e = finish(30);
  EXPECT_DOUBLE_EQ(e.RotationLat, 47.46);
  EXPECT_DOUBLE_EQ(e.LiftoffLat, 47.46);
  EXPECT_DOUBLE_EQ(e.RotationHeading, 341.5);
  ASSERT_TRUE(e.PhasesRaw);
  ASSERT_EQ(e.PhasesRaw->size(), 2u);
  EXPECT_EQ((*e.PhasesRaw)[0].PhaseName, "Takeoff");
  // The frame's ground speed is still 120, so 142 shows that the phase record stores the indicated
  // airspeed.
  EXPECT_DOUBLE_EQ((*e.PhasesRaw)[1].Speed, 142);
}

// The two points are found in different ways: the rotation was never captured and comes from the
// Takeoff record at 47.44, while the lift-off is captured from the Climb frame at 47.47. The log
// lines at the end tell the two ways apart.
TEST_F(CaptureTest, TakeoffPointsFallBackToThePhaseRecords) {
  startFlight();
  sim::Frame roll = frame(5);
  roll.Latitude = 47.44;
  // A Takeoff record without capture: the rotation and liftoff frames were never seen (the
  // climb was entered from another phase).
  transition(Phase::Taxi, Phase::Takeoff, roll);
  sim::Frame climb = frame(20);
  climb.Latitude = 47.47;
  climb.OnGround = false;
  transition(Phase::Landing, Phase::Climb, climb);  // liftoff captured through wasInTakeoff
  auto e = finish(30);
  EXPECT_DOUBLE_EQ(e.RotationLat, 47.44);
  EXPECT_DOUBLE_EQ(e.LiftoffLat, 47.47);
  EXPECT_EQ(logs.Lines("takeoff rotation derived from transitions (capture-path fallback)").size(), 1u);
  EXPECT_TRUE(logs.Lines("takeoff liftoff derived from transitions (capture-path fallback)").empty());
}

// The value grownBy is the number of detailed points between the start of the takeoff and the
// climb.
struct SegmentCase {
  const char* name;
  int grownBy;
  bool segment;
};

class SegmentTest : public CaptureTest, public ::testing::WithParamInterface<SegmentCase> {};

// The Takeoff change opens a stretch at the current end of the trail and the Climb change closes
// it. Two points are too few to be kept; three give a segment.
TEST_P(SegmentTest, ShortStretchesAreNotNamed) {
  startFlight();
  transition(Phase::Taxi, Phase::Takeoff, frame(1));
  addDetailedPoints(GetParam().grownBy);
  transition(Phase::Takeoff, Phase::Climb, frame(2));
  auto segments = flight.trailSegments;
  ASSERT_EQ(segments.size(), GetParam().segment ? 1u : 0u);
  if (GetParam().segment) {
    // The numbers are event index, start and end. The end is one past the last point, so three
    // points give 0 to 3.
    EXPECT_EQ(segments[0], (aviation::TrailSegment{"departure_takeoff", 0, 0, GetParam().grownBy}));
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SegmentTest,
                         ::testing::Values(SegmentCase{"two_points", 2, false}, SegmentCase{"three_points", 3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureTest, SegmentCycleOfACircuitWithATouchAndGo) {
  startFlight();
  double t = 0;
  // The points are added before the change, so the trail has 5 points at the first change, 10 at
  // the second and so on. The 30 s steps put the two touchdowns 120 s apart, too far for a bounce.
  auto step = [&](Phase from, Phase to) {
    addDetailedPoints(5);
    transition(from, to, frame(t += 30));
  };
  step(Phase::Taxi, Phase::Takeoff);
  step(Phase::Takeoff, Phase::Climb);
  step(Phase::Climb, Phase::Descent);
  step(Phase::Descent, Phase::Approach);  // the approach stretch stays open
  step(Phase::Approach, Phase::Landing);
  step(Phase::Landing, Phase::TouchAndGo);
  step(Phase::TouchAndGo, Phase::Climb);
  step(Phase::Climb, Phase::Approach);
  step(Phase::Approach, Phase::Landing);
  step(Phase::Landing, Phase::Taxi);
  using aviation::TrailSegment;
  // The approach starts at 15, the change to Descent, and not at 20, where Approach itself begins.
  // The second circuit has no Descent, so its approach starts at 40 with the change to Approach.
  // The points from 10 to 15 and from 35 to 40 belong to no segment. The takeoff of the
  // touch-and-go still has index 0; the index rises for the approach after it.
  EXPECT_EQ(flight.trailSegments, (std::vector<TrailSegment>{
                                      {"departure_takeoff", 0, 5, 10},
                                      {"approach", 0, 15, 25},
                                      {"landing_rollout", 0, 25, 30},
                                      {"tg_takeoff", 0, 30, 35},
                                      {"approach", 1, 40, 45},
                                      {"landing_rollout", 1, 45, 50},
                                  }));
}

// The ways the phase detector takes an aircraft off the runway again after a touch, each giving
// the next circuit its own landing event. Five detailed points are added before every change.
struct CycleCase {
  const char* name;
  std::vector<Phase> phases;
  const char* segments;
};

// GoogleTest finds this function through the argument's namespace and prints the case name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const CycleCase& c, std::ostream* os) { *os << c.name; }

class CaptureSegmentCycleTest : public CaptureTest, public ::testing::WithParamInterface<CycleCase> {};

// Each neighbouring pair in the list becomes one transition, so the first phase is only a starting
// point and the loop begins at 1.
TEST_P(CaptureSegmentCycleTest, EveryCircuitFlownAgainIsTheNextEvent) {
  startFlight();
  const std::vector<Phase>& phases = GetParam().phases;
  for (std::size_t i = 1; i < phases.size(); ++i) {
    addDetailedPoints(5);
    transition(phases[i - 1], phases[i], frame(30.0 * static_cast<double>(i)));
  }
  // Joins type and event index into one line, such as "approach/0 landing_rollout/0". Start and
  // end are left out because SegmentCycleOfACircuitWithATouchAndGo checks them.
  std::string got;
  for (const auto& seg : flight.trailSegments) {
    got += (got.empty() ? "" : " ") + seg.Type + "/" + std::to_string(seg.EventIdx);
  }
  EXPECT_EQ(got, GetParam().segments);
}

using P = Phase;
// The index must rise once for each circuit flown after a touch, however the aircraft left the
// runway. A go-around has no touch, so the approach before it and the one after it form a single
// segment with index 0. A second Landing right after TouchAndGo must add no further rollout.
INSTANTIATE_TEST_SUITE_P(
    Paths, CaptureSegmentCycleTest,
    ::testing::Values(
        CycleCase{"FullStop",
                  {P::Taxi, P::Takeoff, P::Climb, P::Descent, P::Approach, P::Landing, P::Taxi},
                  "departure_takeoff/0 approach/0 landing_rollout/0"},
        CycleCase{"TouchAndGoThroughTakeoff",
                  {P::Taxi, P::Takeoff, P::Climb, P::Approach, P::Landing, P::TouchAndGo, P::Takeoff, P::Climb,
                   P::Approach, P::Landing, P::Taxi},
                  "departure_takeoff/0 approach/0 landing_rollout/0 tg_takeoff/0 approach/1 landing_rollout/1"},
        // The roll after the touch is fast again so soon after the landing that the detector calls
        // it Landing once more; that is no new touchdown.
        CycleCase{"TouchAndGoThroughLandingAgain",
                  {P::Taxi, P::Takeoff, P::Climb, P::Approach, P::Landing, P::TouchAndGo, P::Landing, P::Climb,
                   P::Approach, P::Landing, P::Taxi},
                  "departure_takeoff/0 approach/0 landing_rollout/0 tg_takeoff/0 approach/1 landing_rollout/1"},
        CycleCase{"TwoTouchAndGos",
                  {P::Taxi, P::Takeoff, P::Climb, P::Approach, P::Landing, P::TouchAndGo, P::Landing, P::Cruise,
                   P::Approach, P::Landing, P::TouchAndGo, P::Climb, P::Approach, P::Landing, P::Landed},
                  "departure_takeoff/0 approach/0 landing_rollout/0 tg_takeoff/0 approach/1 landing_rollout/1 "
                  "tg_takeoff/1 approach/2 landing_rollout/2"},
        // The detector saw no acceleration on the roll and went from Landing into the climb.
        CycleCase{"LiftOffStraightOutOfTheLanding",
                  {P::Taxi, P::Takeoff, P::Climb, P::Approach, P::Landing, P::Climb, P::Descent, P::Approach,
                   P::Landing, P::Taxi},
                  "departure_takeoff/0 approach/0 landing_rollout/0 approach/1 landing_rollout/1"},
        // A flight resumed in the circuit from a checkpoint that still had the rollout of the touch
        // open: its detector starts afresh and finds the circuit's level flight.
        CycleCase{"ResumedWithTheRolloutStillOpen",
                  {P::Taxi, P::Takeoff, P::Climb, P::Approach, P::Landing, P::Unknown, P::Cruise, P::Descent,
                   P::Approach, P::Landing, P::Taxi},
                  "departure_takeoff/0 approach/0 landing_rollout/0 approach/1 landing_rollout/1"},
        CycleCase{"GoAroundKeepsOneApproach",
                  {P::Taxi, P::Takeoff, P::Climb, P::Approach, P::GoAround, P::Climb, P::Descent, P::Approach,
                   P::Landing, P::Taxi},
                  "departure_takeoff/0 approach/0 landing_rollout/0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureTest, OpenSegmentIsClosedAtTheEnd) {
  startFlight();
  transition(Phase::Descent, Phase::Approach, frame(1));
  // The two frames of finish() add two detailed points: too few for a named stretch.
  auto e = finish(10);
  // Checked before the trail is read below, since the entry may come without one.
  ASSERT_TRUE(e.LandingTrail);
  EXPECT_EQ(e.LandingTrail->size(), 2u);
  EXPECT_TRUE(e.TrailSegments.empty());

  // Four points plus the two from finish() make six, enough for a segment. Nothing changes the
  // phase after Approach, so only the end of the flight can close it.
  startFlight();
  transition(Phase::Descent, Phase::Approach, frame(1));
  addDetailedPoints(4);
  auto e2 = finish(10);
  ASSERT_EQ(e2.TrailSegments.size(), 1u);
  EXPECT_EQ(e2.TrailSegments[0].Type, "approach");
  // The segment must reach the end of the trail, including the points that finish() added.
  EXPECT_EQ(e2.TrailSegments[0].EndIdx, static_cast<std::int64_t>(e2.LandingTrail->size()));
}

TEST_F(CaptureTest, TouchdownPositionFromTheSimulatorWithAttitudeFromTheCapturedFrame) {
  startFlight();
  sim::Frame td = frame(10);
  td.Pitch = 3.5;
  td.Bank = -1.25;
  td.Latitude = 47.45;
  transition(Phase::Approach, Phase::Landing, td);  // no touchdown report yet: frame captured
  // The report arrives only with these later frames. It replaces position and heading, but pitch
  // and bank must stay as they were in the frame of the Landing change, because by now the
  // attitude is no longer that of the touchdown.
  auto e = finish(20, [](sim::Frame& f) {
    f.TouchdownLat = 47.4512;
    f.TouchdownLon = -122.3077;
    f.TouchdownHeading = 339;
  });
  EXPECT_DOUBLE_EQ(e.TouchdownLat, 47.4512);
  EXPECT_DOUBLE_EQ(e.TouchdownLon, -122.3077);
  EXPECT_DOUBLE_EQ(e.TouchdownHeading, 339);
  EXPECT_DOUBLE_EQ(e.TouchdownPitch, 3.5);
  EXPECT_DOUBLE_EQ(e.TouchdownBank, -1.25);
}

// Without a report the position comes from the captured frame as well. The latitude of 47.46 two
// seconds later must not replace the first contact at 47.45.
TEST_F(CaptureTest, TouchdownFromTheCapturedFrameWhenTheSimulatorReportsNone) {
  startFlight();
  sim::Frame td = frame(10);
  td.Latitude = 47.45;
  td.Pitch = 2;
  transition(Phase::Approach, Phase::Landing, td);
  sim::Frame bounce = frame(12);
  bounce.Latitude = 47.46;
  transition(Phase::Landing, Phase::Landing, bounce);  // a later Landing keeps the first frame
  auto e = finish(20);
  EXPECT_DOUBLE_EQ(e.TouchdownLat, 47.45);
  EXPECT_DOUBLE_EQ(e.TouchdownPitch, 2);
}

// The stored touchdown is the one of the landing that gave the rate, position and rate together,
// even when the aircraft took off again before the flight was ended.
struct WholeTouchdownCase {
  // The last two members are the latitude and rate expected in the entry.
  const char* name;
  std::vector<std::tuple<double, Phase, Phase, double, double>> transitions;  // at, from, to, lat, airborne VS
  double lat;
  double rate;
};

class WholeTouchdownTest : public CaptureTest, public ::testing::WithParamInterface<WholeTouchdownCase> {};

TEST_P(WholeTouchdownTest, PositionAndRateComeFromTheSameLanding) {
  startFlight();
  for (const auto& [at, from, to, lat, vs] : GetParam().transitions) {
    // Must come before the transition, which takes the touchdown rate from this value.
    flight.lastAirborneVS = vs;
    sim::Frame f = frame(at);
    f.Latitude = lat;
    transition(from, to, f);
  }
  // Later than every transition in the table. The frames flown here have the default position and
  // a sink rate of 300 ft/min, so the entry must not take its latitude from them.
  auto e = finish(80);
  EXPECT_DOUBLE_EQ(e.TouchdownLat, GetParam().lat);
  EXPECT_DOUBLE_EQ(e.TouchdownLon, kKSEALon);
  EXPECT_DOUBLE_EQ(e.TouchdownHeading, 340);
  EXPECT_DOUBLE_EQ(e.TouchdownRate, GetParam().rate);
}

// In the second case the landing at 60 s is 50 s after the first one and replaces position and
// rate together, giving 47.47 and 520. In the bounce case the second contact follows after 2 s, so
// 47.45 and 300 stay, and the softer 90 is ignored. A takeoff after the landing changes neither
// value.
INSTANTIATE_TEST_SUITE_P(Landings, WholeTouchdownTest,
                         ::testing::Values(WholeTouchdownCase{"TakeoffAgainAfterTheLanding",
                                                              {{10, Phase::Approach, Phase::Landing, 47.45, -300},
                                                               {20, Phase::Taxi, Phase::Takeoff, 47.44, 0}},
                                                              47.45,
                                                              300},
                                           WholeTouchdownCase{"TouchAndGoThenAnotherLanding",
                                                              {{10, Phase::Approach, Phase::Landing, 47.45, -300},
                                                               {14, Phase::Landing, Phase::TouchAndGo, 47.451, 0},
                                                               {20, Phase::TouchAndGo, Phase::Takeoff, 47.452, 0},
                                                               {60, Phase::Approach, Phase::Landing, 47.47, -520}},
                                                              47.47,
                                                              520},
                                           WholeTouchdownCase{"BounceKeepsTheFirstContact",
                                                              {{10, Phase::Approach, Phase::Landing, 47.45, -300},
                                                               {12, Phase::Landing, Phase::Landing, 47.46, -90}},
                                                              47.45,
                                                              300}),
                         [](const auto& info) { return std::string(info.param.name); });

// There is no change to Climb after the takeoff, so no rotation is captured. The earlier landing
// must not prevent the fallback to the Takeoff record.
TEST_F(CaptureTest, NewTakeoffStillTakesTheRotationFromItsRecord) {
  startFlight();
  transition(Phase::Approach, Phase::Landing, frame(10));
  sim::Frame roll = frame(20);
  transition(Phase::TouchAndGo, Phase::Takeoff, roll);
  auto e = finish(30);
  EXPECT_DOUBLE_EQ(e.RotationLat, kKSEALat);  // from the Takeoff record, as a fallback
}

}  // namespace
}  // namespace vorna::telemetry::rectest
