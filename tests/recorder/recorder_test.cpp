/*
 * Drives the recorder with made-up frames and checks its state, its log lines and the finished
 * logbook entries. Tests feed single frames built by frameAt and rollFrame, or let a flight script
 * produce a whole flight at a fixed frame rate. Frame times and the fixture's clock decide all
 * durations, and loops that step from clock rely on feed to move it on. A manual start needs an
 * accepted frame first, and a finished flight is then taken from the queue with completed(). The
 * queue and live snapshot tests build their own recorder, and two tests add a second thread.
 */
#include "telemetry/recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

#include "recorder_fixture.h"

namespace vorna::telemetry::rectest {
namespace {


// The defaults pass the frame checks, so a test changes only what it is about. In the air, 120
// knots keeps the frame from being unusable, and 3000 ft without gear or flaps lies just outside
// the detailed trail zone.
sim::Frame frameAt(Instant t, bool onGround = true) {
  sim::Frame f;
  f.Timestamp = t;
  f.Latitude = kKSEALat;
  f.Longitude = kKSEALon;
  f.Altitude = onGround ? 433 : 3433;
  f.AltitudeAGL = onGround ? 0 : 3000;
  f.OnGround = onGround;
  f.SimRunning = true;
  f.SimRate = 1;
  f.EnginesRunning = true;
  f.Visibility = 20000;
  f.IndicatedAirspeed = onGround ? 0 : 120;
  f.GroundSpeed = onGround ? 0 : 120;
  return f;
}

// Keeps the running engines and ground contact of frameAt, so the two speeds alone decide whether
// the frame counts as a takeoff roll.
sim::Frame rollFrame(Instant t, double ias, double gs) {
  sim::Frame f = frameAt(t);
  f.IndicatedAirspeed = ias;
  f.GroundSpeed = gs;
  f.Heading = 340;
  return f;
}

// Accepts fractions and negative values, so after(t, -0.2) lies before t. The explicit cast is
// needed because a floating-point duration does not convert to the clock's integer ticks by
// itself; it truncates toward zero.
Instant after(Instant t, double seconds) {
  return t + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

// ---- frames the recorder must not act on ----

TEST_F(RecorderTest, UnusableFramesChangeNothing) {
  sim::Frame nullIsland = frameAt(clock);
  nullIsland.Latitude = nullIsland.Longitude = 0;
  feed(nullIsland);
  // In the air with 25 knots indicated and 5 over the ground, the frame is unusable although its
  // position is good.
  sim::Frame slowInAir = frameAt(after(clock, 1), false);
  slowInAir.IndicatedAirspeed = 25;
  slowInAir.GroundSpeed = 5;
  feed(slowInAir);
  EXPECT_FALSE(rec.LastFrame().has_value());
  EXPECT_EQ(rec.CurrentPhase(), Phase::Unknown);

  // A latitude that is not a number is cleaned to 0 first, and then the frame is unusable.
  sim::Frame nan = frameAt(after(clock, 2));
  nan.Latitude = std::numeric_limits<double>::quiet_NaN();
  // The longitude must be zero as well, since a single zero coordinate is still a valid position.
  nan.Longitude = 0;
  feed(nan);
  EXPECT_FALSE(rec.LastFrame().has_value());
}

TEST_F(RecorderTest, NonFiniteFieldsNeverReachTheEntry) {
  sim::Frame f = frameAt(clock, false);
  feed(f);
  rec.StartRecording();
  // Fifty frames 0.2 s apart span 10 s, enough for bad values to reach the samples and running
  // totals as well as the last frame.
  for (int i = 1; i <= 50; ++i) {
    sim::Frame g = frameAt(after(clock, 0.2), false);
    g.VerticalSpeed = std::numeric_limits<double>::infinity();
    g.Heading = std::numeric_limits<double>::quiet_NaN();
    g.SimRate = std::numeric_limits<double>::quiet_NaN();
    g.TouchdownLat = std::numeric_limits<double>::quiet_NaN();
    g.TouchdownVerticalSpeed = std::numeric_limits<double>::infinity();
    feed(g);
  }
  EXPECT_EQ(rec.State(), FlightState::Recording);
  // The closing frame has only finite values, so a NaN or infinity in the entry could only have
  // come from the frames before it.
  sim::Frame crash = frameAt(after(clock, 0.2), false);
  crash.IsCrashed = true;
  feed(crash);
  auto e = completed();
  ASSERT_TRUE(e);
  for (double v : {e->TouchdownRate, e->TouchdownLat, e->TouchdownPitch, e->RealTotalTime, e->SimTotalTime}) {
    EXPECT_TRUE(std::isfinite(v));
  }
  ASSERT_TRUE(e->Telemetry);
  for (const auto& r : *e->Telemetry) EXPECT_TRUE(std::isfinite(r.Heading));
}

TEST_F(RecorderTest, ClockGoingBackNeitherSplitsNorLosesTheFlight) {
  auto s = script();
  s.Rate(10).Parked(2).EnginesOn(2).Taxi(10, 10).Roll(15, 10, 60).Fly(30, 600, 70);
  // The automatic start has to have happened before the clock jumps, otherwise the test would not
  // cover a flight in progress.
  ASSERT_EQ(rec.State(), FlightState::Recording);
  s.With([](sim::Frame& f) { f.Timestamp -= std::chrono::hours(1); });  // the wall clock is set back
  s.Fly(25, -600, 65).LandAndRoll(10, 5).Taxi(3, 5).Parked(31);
  EXPECT_EQ(rec.State(), FlightState::Idle);
  auto e = completed();
  ASSERT_TRUE(e);
  // The first call took the entry, so an empty second result shows that the flight was not split
  // in two.
  EXPECT_FALSE(completed().has_value());
  EXPECT_EQ(e->DayLandings, 1);
  EXPECT_GE(e->RealTotalTime, 0);
  EXPECT_GE(e->SimTotalTime, 0);
  // A single start line rules out a restart after the jump, which the final state alone would not
  // show.
  EXPECT_EQ(logs.Lines("flight starting").size(), 1u);
}

TEST_F(RecorderTest, AbsurdRatesAndTouchdownValuesStayNumbers) {
  feed(frameAt(clock, false));
  rec.StartRecording();
  Instant t = clock;
  for (int i = 0; i < 20; ++i) {
    sim::Frame f = frameAt(t = after(t, 1), false);
    // 1e300 is finite, so cleaning out NaN and infinity does not catch it. The totals must cope
    // with it without overflowing to infinity.
    f.SimRate = 1e300;
    f.GForceNormal = 1e300;
    f.SimZuluTime = std::numeric_limits<double>::infinity();
    feed(f);
  }
  sim::Frame crash = frameAt(after(t, 1), false);
  crash.TouchdownLat = 1e300;
  crash.TouchdownVerticalSpeed = -1e300;
  crash.IsCrashed = true;
  feed(crash);
  auto e = completed();
  ASSERT_TRUE(e);
  // A simulation rate above real time marks the flight as compressed, however absurd the rate is.
  EXPECT_TRUE(e->WasCompressed);
  EXPECT_DOUBLE_EQ(e->TouchdownLat, 0);  // not a position
  for (double v : {e->SimTotalTime, e->MaxSimRate, e->TouchdownGForce, e->RealTotalTime}) EXPECT_TRUE(std::isfinite(v));
}

// ---- the automatic-recording gate ----

struct RollStep {
  // The defaults describe running engines and no pause, so a step written as two speeds depends on
  // those speeds alone.
  double ias;
  double gs;
  bool engines = true;
  bool paused = false;
};

struct GateCase {
  const char* name;
  std::vector<RollStep> steps;
  bool autoRecord;
  bool starts;
};

class GateTest : public RecorderTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(GateTest, StartsOnlyOnASustainedRoll) {
  const GateCase& c = GetParam();
  rec.SetAutoRecord(c.autoRecord);
  Instant t = clock;
  for (const RollStep& s : c.steps) {
    // Each step is 0.1 s later than the one before, so three qualifying steps cover only 0.2 s:
    // the gate counts frames and does not ask for a long roll.
    t = after(t, 0.1);
    sim::Frame f = rollFrame(t, s.ias, s.gs);
    f.EnginesRunning = s.engines;
    f.IsPaused = s.paused;
    feed(f);
  }
  EXPECT_EQ(rec.State(), c.starts ? FlightState::Recording : FlightState::Idle);
  EXPECT_EQ(rec.AutoRecordTriggered(), c.starts);
  // The read above cleared the notice, so a second read must return false even in the cases that
  // started a recording.
  EXPECT_FALSE(rec.AutoRecordTriggered());  // a one-shot notice
}

// Meets both speed limits: indicated airspeed above 40 and enough ground speed, where 12 is too
// slow. The live snapshot test uses it too.
const RollStep kQ{45, 20};

// Three qualifying frames in a row are needed. The restart case has four of them, but the slow one
// splits them two and two, so nothing starts. An airspeed of exactly 40 does not qualify, and a
// paused frame does not count even at full speed.
INSTANTIATE_TEST_SUITE_P(
    Rolls, GateTest,
    ::testing::Values(GateCase{"three_qualifying_frames", {kQ, kQ, kQ}, true, true},
                      GateCase{"third_frame_too_slow", {kQ, kQ, {45, 12}}, true, false},
                      GateCase{"a_slow_frame_restarts_the_count", {kQ, kQ, {45, 12}, kQ, kQ}, true, false},
                      GateCase{"airspeed_not_above_40", {{40, 20}, {40, 20}, {40, 20}}, true, false},
                      GateCase{"engines_off", {{45, 20, false}, {45, 20, false}, {45, 20, false}}, true, false},
                      GateCase{"paused", {kQ, {45, 20, true, true}, kQ}, true, false},
                      GateCase{"automatic_recording_off", {kQ, kQ, kQ, kQ}, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecorderTest, GateStaysClosedTenSecondsAfterAManualEnd) {
  feed(frameAt(clock));
  rec.StartRecording();
  rec.EndFlight();  // never airborne: discarded, and the cooldown starts
  ASSERT_EQ(rec.State(), FlightState::Idle);
  // Kept apart because clock moves on with the frames, while the cooldown is measured from the end
  // of the flight.
  const Instant ended = clock;

  // These frames would open the gate if there were no cooldown. The first comes 1.1 s after the
  // end, which leaves the 8.9 s expected in the log line.
  for (int i = 1; i <= 5; ++i) feed(rollFrame(after(ended, 1 + 0.1 * i), 45, 20));
  EXPECT_EQ(rec.State(), FlightState::Idle);
  auto blocked = logs.Lines("auto-record: gate blocked while rolling");
  ASSERT_FALSE(blocked.empty());
  EXPECT_NE(blocked.front().find("cooldown_left=8.9s"), std::string::npos) << blocked.front();
  EXPECT_NE(blocked.front().find("auto_record=true"), std::string::npos);
  // The space after 45 makes the match cover the whole number, so 450 or 45.5 would not pass.
  EXPECT_NE(blocked.front().find("ias=45 "), std::string::npos);

  // The frames lie 10.1 to 10.3 s after the end, all past the cooldown.
  for (int i = 1; i <= 3; ++i) feed(rollFrame(after(ended, 10 + 0.1 * i), 45, 20));
  EXPECT_EQ(rec.State(), FlightState::Recording);
}

// ---- teleports ----

struct TeleportCase {
  // The case names end up in test names, so they use underscores and no dots: 2_1_nm stands for
  // 2.1 nautical miles.
  const char* name;
  double rate;
  double jumpNM;
  bool pausedBefore;
  bool discarded;
};

class TeleportTest : public RecorderTest, public ::testing::WithParamInterface<TeleportCase> {};

TEST_P(TeleportTest, DiscardsAPhantomFlight) {
  const TeleportCase& c = GetParam();
  sim::Frame first = frameAt(clock, false);
  feed(first);
  rec.StartRecording();
  ASSERT_EQ(rec.State(), FlightState::Recording);
  // A pause explains a jump, for example when the user moves the aircraft, so the position after
  // it must not be judged against the one before.
  if (c.pausedBefore) {
    sim::Frame paused = frameAt(after(clock, 1), false);
    paused.IsPaused = true;
    feed(paused);
  }
  sim::Frame jumped = frameAt(after(clock, 1), false);
  // Projects due east by the wanted distance; 1852 is the number of metres in a nautical mile.
  auto p = aviation::geo::projectMeters(kKSEALat, kKSEALon, 90, c.jumpNM * 1852);
  jumped.Latitude = p.Lat;
  jumped.Longitude = p.Lon;
  jumped.SimRate = c.rate;
  feed(jumped);

  EXPECT_EQ(rec.State(), c.discarded ? FlightState::Idle : FlightState::Recording);
  EXPECT_EQ(logs.Contains("teleport detected"), c.discarded);
  // Must hold even after a discard: the frame before the jump stays as the last one.
  ASSERT_TRUE(rec.LastFrame());
  // A teleport frame is not remembered.
  EXPECT_EQ(rec.LastFrame()->Longitude == jumped.Longitude, !c.discarded);
  // Empty in both outcomes: a discarded flight leaves no entry, and an accepted jump leaves the
  // flight still recording.
  EXPECT_FALSE(completed().has_value());
}

// For frames one second apart the limit is 2 nm times the simulation rate, with rates below 1
// treated as 1. At rate 4 it is 8 nm, so 7.9 passes and 8.1 does not; at 0.25 it stays 2 nm, so
// 2.1 is a teleport.
INSTANTIATE_TEST_SUITE_P(Jumps, TeleportTest,
                         ::testing::Values(TeleportCase{"real_time_2_1_nm", 1, 2.1, false, true},
                                           TeleportCase{"real_time_1_9_nm", 1, 1.9, false, false},
                                           TeleportCase{"slow_rate_counts_as_real_time", 0.25, 2.1, false, true},
                                           TeleportCase{"four_times_7_9_nm", 4, 7.9, false, false},
                                           TeleportCase{"four_times_8_1_nm", 4, 8.1, false, true},
                                           TeleportCase{"right_after_a_pause", 1, 50, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecorderTest, TeleportLogNamesBothPositions) {
  feed(frameAt(clock, false));
  rec.StartRecording();
  sim::Frame jumped = frameAt(after(clock, 1), false);
  // From latitude 47.449 this is 0.151 degrees north. At 60 nautical miles per degree that makes
  // 9.06, logged as 9.1.
  jumped.Latitude = 47.6;
  feed(jumped);
  auto lines = logs.Lines("teleport detected — discarding phantom flight");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("dist_nm=9.1"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("from=\"47.4490,-122.3090\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("to=\"47.6000,-122.3090\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("threshold=2"), std::string::npos) << lines[0];
}

// ---- a short flight that lands and taxis, for the end-of-flight rules ----

FlightScript& hopAndTaxi(FlightScript& s) {
  // The roll from 10 to 60 knots opens the automatic gate, so no manual start is needed. The
  // script ends still taxiing, which leaves the way the flight ends to the test, and it is
  // returned so that a caller can chain more steps.
  return s.Rate(10)
      .Parked(2)
      .EnginesOn(2)
      .Taxi(10, 10)
      .Roll(15, 10, 60)
      .Fly(30, 600, 70)
      .Fly(25, -600, 65)
      .LandAndRoll(10, 5)
      .Taxi(3, 5);
}

TEST_F(RecorderTest, PhaseChangesWhileIdleChangeNothing) {
  // With the gate off, the hop that records itself in other tests runs through without a
  // recording, and only phase detection is at work.
  rec.SetAutoRecord(false);
  auto s = script();
  hopAndTaxi(s);
  ASSERT_EQ(rec.State(), FlightState::Idle);
  ASSERT_EQ(rec.CurrentPhase(), Phase::Taxi);  // the detector saw the takeoff and the landing
  const FlightInProgress flight = rec.Flight();
  EXPECT_EQ(flight.dayLandings, 0);
  EXPECT_TRUE(flight.transitions.empty());
  EXPECT_TRUE(flight.trailSegments.empty());
  // Rotation and touchdown values come from phase changes, so a zero here shows that those changes
  // are ignored while idle.
  EXPECT_EQ(rec.RotationIAS(), 0);
  EXPECT_EQ(rec.LastTouchdownRate(), 0);
  EXPECT_TRUE(logs.Lines("touchdown recorded").empty());
  EXPECT_TRUE(logs.Lines("rotation recorded").empty());
}

TEST_F(RecorderTest, ParkedCountdownEndsTheFlightAfter30Seconds) {
  auto s = script();
  hopAndTaxi(s);
  ASSERT_EQ(rec.State(), FlightState::Recording);
  s.Parked(0.5);  // three frames confirm Parked
  ASSERT_EQ(rec.CurrentPhase(), Phase::Parked);
  auto countdownStart = logs.Lines("parked with engines off — flight ends in 30s");
  ASSERT_EQ(countdownStart.size(), 1u);
  // At ten frames per second, 0.5 s gives five parked frames. The third is two frames before the
  // last, hence 0.2 s back, and the countdown runs from it.
  const Instant since = after(s.Now(), -0.2);  // the third parked frame

  // Moving the clock without feeding a frame reads the countdown alone. It rounds up to whole
  // seconds, so it shows 0 only once the full 30 s are over.
  clock = after(since, 0.8);
  EXPECT_EQ(rec.ParkedCountdown(), 30);  // 29.2 s left
  clock = after(since, 29.8);
  EXPECT_EQ(rec.ParkedCountdown(), 1);  // 0.2 s left
  clock = after(since, 30);
  EXPECT_EQ(rec.ParkedCountdown(), 0);

  // The script is 0.2 s past the start of the countdown, so this reaches 29.8 s and the flight
  // must still be open. The next two frames reach exactly 30 s, which is enough to end it.
  s.Parked(29.6);
  EXPECT_EQ(rec.State(), FlightState::Recording);
  s.Parked(0.2);
  EXPECT_EQ(rec.State(), FlightState::Idle);
  EXPECT_EQ(logs.Lines("flight ended: parked for 30s").size(), 1u);
  EXPECT_TRUE(completed().has_value());
  EXPECT_EQ(rec.ParkedCountdown(), 0);
}

TEST_F(RecorderTest, MovingBeforeThe30SecondsCancelsTheCountdown) {
  auto s = script();
  hopAndTaxi(s);
  // The countdown starts at the third parked frame, 0.3 s in, so only 29.6 s have run when the
  // aircraft moves again.
  s.Parked(29.9);
  ASSERT_EQ(rec.State(), FlightState::Recording);
  s.Taxi(2, 6);
  EXPECT_EQ(logs.Lines("parked countdown cancelled — engines restarted or moving").size(), 1u);
  EXPECT_EQ(rec.ParkedCountdown(), 0);
  // Together with the first stop this is far more than 30 s parked. The flight stays open only if
  // the earlier time was dropped.
  s.Parked(20);
  EXPECT_EQ(rec.State(), FlightState::Recording);  // a new countdown started, not finished
}

// ---- landings and counts ----

TEST_F(RecorderTest, UnjudgedLandingsMakeUpOneFullStop) {
  auto s = script();
  s.Rate(10).Parked(2).EnginesOn(2).Taxi(10, 10).Roll(15, 10, 70).Fly(40, 600, 75).Fly(30, 0, 90);
  // Gear and flaps are set before the first descent, so the approaches are flown in landing
  // configuration.
  s.Gear(1).Flaps(0.5).Fly(38, -600, 70);
  s.Roll(4, 70, 55).Roll(4, 55, 70).Fly(40, 600, 75);  // touch-and-go
  s.Fly(30, 0, 90).Fly(38, -600, 70);
  s.Roll(3, 70, 72).Fly(40, 600, 75);  // touches and lifts off without slowing: judged neither way
  s.Fly(30, 0, 90).Fly(38, -600, 70);
  s.Roll(5, 70, 50);  // the third landing is still rolling fast when the user ends the flight
  rec.EndFlight();

  auto e = completed();
  ASSERT_TRUE(e);
  // All three touchdowns count as landings. One is judged a touch-and-go, and the two that were
  // judged neither way add one full stop between them, so the two kinds need not add up to the
  // landings.
  EXPECT_EQ(e->DayLandings, 3);
  EXPECT_EQ(e->NightLandings, 0);
  EXPECT_EQ(e->TouchAndGos, 1);
  EXPECT_EQ(e->FullStops, 1);
  EXPECT_EQ(e->GoArounds, 0);
  EXPECT_EQ(e->FlightRules, "VFR");
  // The descent was flown at -600; the entry keeps the rate as a positive number.
  EXPECT_DOUBLE_EQ(e->TouchdownRate, 600);
}

TEST_F(RecorderTest, SecondFlightStartsItsCountsAfresh) {
  auto s = script();
  hopAndTaxi(s).Parked(31);
  auto first = completed();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->FullStops, 1);
  // Makes sure the first flight stored a rotation point, otherwise the comparison at the end would
  // prove nothing.
  EXPECT_NE(first->RotationLat, 0);

  // The second flight starts on its takeoff roll and ends before any landing.
  s.Taxi(1, 5).Roll(10, 10, 60).Fly(5, 600, 70);
  // Having been airborne, this flight is completed rather than discarded as a ghost, even without
  // a landing.
  rec.EndFlight();
  auto second = completed();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->FullStops, 0);
  EXPECT_EQ(second->TouchAndGos, 0);
  EXPECT_EQ(second->DayLandings, 0);
  EXPECT_EQ(second->TouchdownRate, 0);
  // The second takeoff happens farther along the track. An equal latitude would mean the first
  // flight's rotation point had been carried over.
  EXPECT_NE(second->RotationLat, first->RotationLat);
}

TEST_F(RecorderTest, NightAndInstrumentTimeIgnoreGaps) {
  // Set before the first frame, so that the whole flight lies in darkness at the Seattle position.
  clock = kSeattleNight;
  feed(frameAt(clock, false));
  rec.StartRecording();
  Instant t = clock;
  for (int i = 0; i < 10; ++i) {
    t = after(t, 1);
    sim::Frame f = frameAt(t, false);
    // The time between two frames goes by the state of the later one. Five of the ten one-second
    // steps end in cloud, which gives 5 s of instrument time against 10 s of night.
    f.InCloud = i < 5;
    feed(f);
  }
  EXPECT_DOUBLE_EQ(rec.Flight().nightSeconds, 10);
  EXPECT_DOUBLE_EQ(rec.Flight().imcSeconds, 5);

  t = after(t, 6);  // a stall of the link: counts for neither
  sim::Frame late = frameAt(t, false);
  late.InCloud = true;
  feed(late);
  EXPECT_DOUBLE_EQ(rec.Flight().nightSeconds, 10);
  EXPECT_DOUBLE_EQ(rec.Flight().imcSeconds, 5);

  // A gap of 4.9 s still counts in full, while the 6 s above did not. Low visibility alone is
  // enough for instrument time, without cloud: 5 + 4.9 = 9.9.
  t = after(t, 4.9);
  sim::Frame murky = frameAt(t, false);
  murky.Visibility = 4000;
  feed(murky);
  EXPECT_NEAR(rec.Flight().imcSeconds, 9.9, 1e-9);

  t = after(t, 1);
  sim::Frame onGround = frameAt(t, true);
  onGround.InCloud = true;  // fog on the ground is not instrument flight
  feed(onGround);
  EXPECT_NEAR(rec.Flight().imcSeconds, 9.9, 1e-9);
  // Night time goes on counting on the ground: 10 + 4.9 + 1 = 15.9, with the 6 s gap left out.
  EXPECT_NEAR(rec.Flight().nightSeconds, 15.9, 1e-9);
}

TEST_F(RecorderTest, DayFramesAddNoNightTime) {
  feed(frameAt(clock, false));
  rec.StartRecording();
  // The same ten one-second steps as in the night test, but at the fixture's starting time.
  for (int i = 1; i <= 10; ++i) feed(frameAt(after(clock, 1), false));
  EXPECT_DOUBLE_EQ(rec.Flight().nightSeconds, 0);
}

// ---- start, end, ghost and crash ----

TEST_F(RecorderTest, GhostRecordingIsDiscardedWithItsCheckpoint) {
  const auto checkpoint = std::filesystem::path(dataDir()) / "flight.json";
  // Planting the file by hand means its absence at the end proves that the discard removes a
  // checkpoint, not merely that none was written.
  std::ofstream(checkpoint) << "{}";
  feed(frameAt(clock));
  rec.StartRecording();
  EXPECT_EQ(logs.Lines("recording started manually").size(), 1u);
  rec.EndFlight();
  EXPECT_EQ(rec.State(), FlightState::Idle);
  EXPECT_EQ(logs.Lines("endFlight: discarding ghost recording (never airborne, no crash)").size(), 1u);
  EXPECT_EQ(logs.Lines("phantom flight discarded").size(), 1u);
  EXPECT_FALSE(completed().has_value());
  EXPECT_FALSE(std::filesystem::exists(checkpoint));
}

TEST_F(RecorderTest, CrashOnTheGroundStillCompletesTheFlight) {
  feed(frameAt(clock));
  rec.StartRecording();
  sim::Frame crash = frameAt(after(clock, 10));
  // This flight was never airborne either; the crash is what keeps it from being discarded like
  // the ghost recording above.
  crash.IsCrashed = true;
  feed(crash);
  EXPECT_EQ(rec.State(), FlightState::Idle);
  EXPECT_EQ(logs.Lines("flight ended: crash detected").size(), 1u);
  auto e = completed();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->DepartureICAO, "KSEA");
  EXPECT_EQ(e->ArrivalICAO, "KSEA");
  EXPECT_EQ(e->Source, "vornalog");
  EXPECT_EQ(e->Simulator, "MSFS2024");
  EXPECT_EQ(e->ConnectorVersion, "1.1.15");
  EXPECT_FALSE(e->TaxiOutTime.has_value());  // a manual start measures no taxi-out
}

// A frame with these speeds is normally dropped before it has any effect, so the crash flag must
// be acted on in spite of that. Otherwise a simulator that freezes the aircraft on impact would
// leave the flight open.
TEST_F(RecorderTest, CrashFrozenInTheAirStillEndsTheFlight) {
  feed(frameAt(clock, false));
  rec.StartRecording();
  sim::Frame frozen = frameAt(after(clock, 1), false);
  frozen.IndicatedAirspeed = 0;  // unusable otherwise: in the air with no speed
  frozen.GroundSpeed = 0;
  frozen.IsCrashed = true;
  feed(frozen);
  EXPECT_EQ(rec.State(), FlightState::Idle);
  EXPECT_EQ(logs.Lines("flight ended: crash detected").size(), 1u);
  EXPECT_TRUE(completed().has_value());
}

TEST_F(RecorderTest, LandingRollWhileIdleStartsNoFlight) {
  auto s = script();
  // Puts the aircraft at 300 ft with engines running before any frame is fed, as when the
  // connection is made in flight. The rollout that follows is fast enough to pass for a takeoff
  // roll, so speed alone must not open the gate.
  s.Rate(10).With([](sim::Frame& f) {
    f.OnGround = false;
    f.AltitudeAGL = 300;
    f.EnginesRunning = true;
  });
  s.Fly(20, -600, 70).LandAndRoll(15, 20).Taxi(5, 10);
  EXPECT_EQ(rec.State(), FlightState::Idle);
  EXPECT_TRUE(logs.Lines("auto-record: sustained takeoff roll, starting recording").empty());
  // The next takeoff roll does start one.
  s.Roll(15, 10, 60);
  // The block ends with the landing: the same recorder must still react to a real takeoff.
  EXPECT_EQ(rec.State(), FlightState::Recording);
}

TEST_F(RecorderTest, StartRecordingNeedsTelemetryAndIsNotRepeated) {
  rec.StartRecording();
  EXPECT_EQ(logs.Lines("cannot start recording: no telemetry data").size(), 1u);
  EXPECT_EQ(rec.State(), FlightState::Idle);
  feed(frameAt(clock));
  rec.StartRecording();
  // The second call must change nothing but the log. The single departure line below shows that
  // the start was not run through again.
  rec.StartRecording();
  EXPECT_EQ(logs.Lines("recording already active").size(), 1u);
  EXPECT_EQ(logs.Lines("departure airport detected").size(), 1u);
}

TEST_F(RecorderTest, SimulatorSessionStoppingEndsTheFlight) {
  auto s = script();
  hopAndTaxi(s);
  // Everything but the time stays at its default, so both coordinates are zero. The stopped
  // session has to be noticed even though such a frame is otherwise unusable.
  sim::Frame menu;
  menu.Timestamp = after(s.Now(), 1);
  menu.SimRunning = false;
  feed(menu);
  EXPECT_EQ(rec.State(), FlightState::Idle);
  EXPECT_EQ(logs.Lines("flight ended: sim session stopped (user exited to menu)").size(), 1u);
  auto e = completed();
  ASSERT_TRUE(e);
  // The menu frame carries no position and no plan is attached: the arrival stays unknown.
  EXPECT_EQ(e->ArrivalICAO, "");
  EXPECT_EQ(e->DepartureICAO, "KSEA");
}

TEST_F(RecorderTest, ArrivalFallsBackToThePlanInUpperCase) {
  logbook::SimBriefOFP plan;
  plan.Origin = "KSEA";
  plan.Destination = "kpdx";
  rec.SetOFP(plan);
  feed(frameAt(clock, false));
  rec.StartRecording();
  EXPECT_EQ(logs.Lines("SimBrief OFP attached to flight").size(), 1u);
  ASSERT_TRUE(rec.GetOFP());
  // The plan is kept as it was given. Upper case is applied only when its destination becomes the
  // arrival, as the entry below shows.
  EXPECT_EQ(rec.GetOFP()->Destination, "kpdx");
  // 400 s are 0.11 hours, stored as 0.1. A flight under three minutes would round to 0 and make
  // the cross-country check meaningless.
  for (int i = 0; i < 400; ++i) feed(frameAt(after(clock, 1), false));
  rec.Reset();  // the connection ended: the end frame has no position
  EXPECT_EQ(logs.Lines("force-ending flight due to recorder reset").size(), 1u);
  auto e = completed();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ArrivalICAO, "KPDX");
  // KPDX is known to the airport list, so the cross-country rule can use it.
  EXPECT_DOUBLE_EQ(e->RealTotalTime, 0.1);
  EXPECT_DOUBLE_EQ(e->CrossCountry, 0.1);
}

struct XCCase {
  const char* name;
  double endLat, endLon;
  const char* arrival;
  bool crossCountry;
};

class CrossCountryTest : public RecorderTest, public ::testing::WithParamInterface<XCCase> {};

TEST_P(CrossCountryTest, NeedsTwoDifferentAirportsMoreThan50NMApart) {
  const XCCase& c = GetParam();
  feed(frameAt(clock, false));
  rec.StartRecording();
  // Six minutes of flight, then a crash at the end position so the flight completes there.
  Instant t = clock;
  // With the crash frame the flight lasts 361 s, which rounds to 0.1 hours. Cross-country time is
  // either that whole value or 0.
  for (int i = 0; i < 360; ++i) feed(frameAt(t = after(t, 1), false));
  sim::Frame end = frameAt(after(t, 1), false);
  end.Latitude = c.endLat;
  end.Longitude = c.endLon;
  end.IsCrashed = true;
  // The end position is far away: a pause before it keeps the jump from being a teleport.
  sim::Frame paused = frameAt(after(t, 0.5), false);
  paused.IsPaused = true;
  feed(paused);
  feed(end);
  auto e = completed();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ArrivalICAO, c.arrival);
  EXPECT_DOUBLE_EQ(e->RealTotalTime, 0.1);
  EXPECT_DOUBLE_EQ(e->CrossCountry, c.crossCountry ? 0.1 : 0);
}

// The first position is about 112 nm from the start and lies at an airport. The second is only
// about 5 nm away, too near to count. The last has no airport close by, so the arrival stays empty
// and no cross-country time is given, whatever the distance.
INSTANTIATE_TEST_SUITE_P(Ends, CrossCountryTest,
                         ::testing::Values(XCCase{"far_airport", 45.5887, -122.598, "KPDX", true},
                                           XCCase{"neighbouring_airport", 47.53, -122.302, "KBFI", false},
                                           XCCase{"same_airport", 47.449, -122.309, "KSEA", false},
                                           XCCase{"no_airport_nearby", 46.5, -122.5, "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecorderTest, RunEndsTheFlightWhenTheQueueCloses) {
  sim::FrameQueue frames(10);
  Context ctx;
  // The thread uses ctx and frames by reference, so it has to be joined before they go out of
  // scope.
  std::thread runner([&] { rec.Run(ctx, frames); });
  sim::Frame air = frameAt(clock, false);
  // A start is refused without telemetry, so the loop below waits until the other thread has
  // processed this frame.
  frames.TrySend(air);
  while (!rec.LastFrame()) std::this_thread::yield();
  rec.StartRecording();
  for (int i = 0; i < 5; ++i) {
    air.Timestamp = after(air.Timestamp, 0.5);
    while (frames.TrySend(air) == SendResult::Full) std::this_thread::yield();
  }
  // Closing the queue is what makes Run return, so it must come before the join, which would
  // otherwise wait forever.
  frames.Close();
  runner.join();
  EXPECT_EQ(rec.State(), FlightState::Idle);
  EXPECT_TRUE(completed().has_value());
}

TEST_F(RecorderTest, FullCompletedQueueDropsTheEntryWithAWarning) {
  // Room for a single entry, and nothing takes it out between the two flights, so the second one
  // finds the queue full.
  auto queue = std::make_shared<CompletedQueue>(1);
  Recorder small(testAirports(), "", queue);
  small.SetClock([this] { return clock; });
  for (int flight = 0; flight < 2; ++flight) {
    sim::Frame f = frameAt(clock, false);
    small.Process(f);
    small.StartRecording();
    clock = after(clock, 1);
    f.Timestamp = clock;
    // The crash ends each flight one second after its start, and also keeps it from being
    // discarded as a ghost.
    f.IsCrashed = true;
    small.Process(f);
    clock = after(clock, 1);
  }
  // The overflow costs only the entry: the recorder neither blocks nor makes the queue larger.
  EXPECT_EQ(queue->size(), 1u);
  EXPECT_EQ(logs.Lines("completed channel full, dropping entry").size(), 1u);
}

// ---- identity, overrides, flight rules ----

TEST_F(RecorderTest, OverrideSetBeforeIdentificationIsUsedAndLogged) {
  // Given before the first frame, so the override is already there when the simulator reports its
  // own registration.
  rec.SetRegistrationOverride("D-EVNA");
  sim::Frame f = frameAt(clock, false);
  f.AircraftType = "C172";
  f.AircraftReg = "N172VC";
  f.Callsign = "N172VC";
  feed(f);
  rec.StartRecording();
  f.Timestamp = after(clock, 1);
  feed(f);
  auto lines = logs.Lines("aircraft identified");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("override=true"), std::string::npos) << lines[0];
  // The registration comes from the override and not from the reported N172VC, while the type
  // still comes from the simulator.
  EXPECT_NE(lines[0].find("reg=D-EVNA"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("icao=C172"), std::string::npos) << lines[0];
}

TEST_F(RecorderTest, OverridesSetLaterStillWinAtTheEnd) {
  sim::Frame f = frameAt(clock, false);
  f.AircraftType = "B738";
  f.AircraftModel = "Boeing 737-800 Vornalog Air";
  f.AircraftReg = "N738VA";
  f.Callsign = "VNA123";
  feed(f);
  rec.StartRecording();
  f.Timestamp = after(clock, 1);
  feed(f);
  // Identification was logged without an override, so the values in the entry show that overrides
  // are applied when the flight ends, not frozen at this point.
  EXPECT_NE(logs.Lines("aircraft identified").at(0).find("override=false"), std::string::npos);
  rec.SetRegistrationOverride("G-VRNA");
  rec.SetCallsignOverride("VRN1");
  f.Timestamp = after(clock, 1);
  f.IsCrashed = true;
  feed(f);
  auto e = completed();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->AircraftType, "B738");
  EXPECT_EQ(e->AircraftReg, "G-VRNA");
  EXPECT_EQ(e->Callsign, "VRN1");
  EXPECT_EQ(e->FlightRules, "IFR");  // an airliner type
  // Overrides carry over to the next flight and survive a reset.
  rec.Reset();
  EXPECT_EQ(rec.GetRegistrationOverride(), "G-VRNA");
  EXPECT_EQ(rec.GetCallsignOverride(), "VRN1");
}

struct RulesCase {
  const char* name;
  // A null pointer skips the setter altogether, which differs from choosing VFR: the manual flag
  // then stays false and the type decides.
  const char* userChoice;  // nullptr: none
  const char* aircraftType;
  const char* expected;
  bool manual;
};

class RecorderFlightRulesTest : public RecorderTest, public ::testing::WithParamInterface<RulesCase> {};

TEST_P(RecorderFlightRulesTest, UserChoiceIsNeverOverwritten) {
  const RulesCase& c = GetParam();
  if (c.userChoice) rec.SetFlightRules(c.userChoice);
  sim::Frame f = frameAt(clock, false);
  f.AircraftType = c.aircraftType;
  feed(f);
  rec.StartRecording();
  f.Timestamp = after(clock, 1);
  feed(f);
  // Checked during the flight and again in the entry, since the type seen meanwhile or the
  // completion step could each replace the user's choice.
  EXPECT_EQ(rec.GetFlightRules(), c.expected);
  EXPECT_EQ(rec.FlightRulesManuallySet(), c.manual);
  f.Timestamp = after(clock, 1);
  f.IsCrashed = true;
  feed(f);
  auto e = completed();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->FlightRules, c.expected);
}

// The choice must match IFR exactly. The text ifr is stored as VFR, yet still counts as manual, so
// an airliner type does not turn it back to IFR.
INSTANTIATE_TEST_SUITE_P(Choices, RecorderFlightRulesTest,
                         ::testing::Values(RulesCase{"inferred_vfr", nullptr, "C172", "VFR", false},
                                           RulesCase{"inferred_ifr", nullptr, "A20N", "IFR", false},
                                           RulesCase{"user_ifr_in_a_cessna", "IFR", "C172", "IFR", true},
                                           RulesCase{"user_vfr_in_an_airliner", "VFR", "B738", "VFR", true},
                                           RulesCase{"lower_case_is_vfr", "ifr", "B738", "VFR", true},
                                           RulesCase{"no_type_ever_reported", nullptr, "", "VFR", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecorderTest, RemarksAreCutTo255BytesOnACharacterBoundary) {
  rec.SetRemarks(std::string(300, 'x'));
  EXPECT_EQ(rec.GetRemarks(), std::string(255, 'x'));
  // 254 ASCII bytes and a two-byte character: the character does not fit and is left out whole.
  rec.SetRemarks(std::string(254, 'x') + "\xC3\xA9" + "tail");
  // With the two-byte character the text would be 256 bytes, one too many, and a cut at 255 would
  // leave half a character and invalid UTF-8.
  EXPECT_EQ(rec.GetRemarks(), std::string(254, 'x'));
}

// ---- samples ----

TEST_F(RecorderTest, DetailedTrailStopsAt30000Points) {
  FlightInProgress flight;
  // One below the limit. The sampling step is called directly on a flight, so no recorder has to
  // be fed tens of thousands of frames.
  flight.landingTrail.resize(29999);
  Instant t = clock;
  // Each frame is rolling and 0.1 s after the last, so all five are due. Only the first still
  // fits.
  for (int i = 0; i < 5; ++i) sampleFrame(flight, rollFrame(t = after(t, 0.1), 20, 20), Phase::Takeoff);
  EXPECT_EQ(flight.landingTrail.size(), 30000u);
}

TEST_F(RecorderTest, DetailedTrailIsDenseOnlyNearTheGround) {
  feed(frameAt(clock));
  rec.StartRecording();
  Instant t = clock;
  for (int i = 0; i < 10; ++i) feed(rollFrame(t = after(t, 0.1), 20, 20));  // rolling: every 0.1 s
  EXPECT_EQ(rec.Flight().landingTrail.size(), 10u);
  // At 500 ft the interval doubles to 0.2 s, so every second frame adds a point: 5 out of 10,
  // which makes 15.
  for (int i = 0; i < 10; ++i) {
    sim::Frame f = frameAt(t = after(t, 0.1), false);
    f.AltitudeAGL = 500;
    feed(f);  // low in the air: every 0.2 s
  }
  EXPECT_EQ(rec.Flight().landingTrail.size(), 15u);
  for (int i = 0; i < 10; ++i) feed(frameAt(t = after(t, 0.1), false));  // 3000 ft clean: none
  EXPECT_EQ(rec.Flight().landingTrail.size(), 15u);
}

TEST_F(RecorderTest, TrailFollowsTheSamplingIntervalAndSkipsPauses) {
  feed(frameAt(clock));
  rec.StartRecording();
  Instant t = clock;
  // The first point is taken at once; once the phase is Taxi, one every 4 s: at 1, 5, 9, 13, 17 s.
  for (int i = 0; i < 20; ++i) {
    // No airspeed and 10 knots over the ground is taxiing, well below the automatic gate.
    sim::Frame f = rollFrame(t = after(t, 1), 0, 10);
    feed(f);
  }
  ASSERT_EQ(rec.CurrentPhase(), Phase::Taxi);
  EXPECT_EQ(rec.Trail().size(), 5u);
  // Without the pause rule, 20 more seconds of taxiing at one point every 4 s would add five
  // points.
  for (int i = 0; i < 20; ++i) {
    sim::Frame f = rollFrame(t = after(t, 1), 0, 10);
    f.IsPaused = true;
    feed(f);
  }
  EXPECT_EQ(rec.Trail().size(), 5u);
}

TEST_F(RecorderTest, ApproachIsCountedOncePerChangeOfType) {
  feed(frameAt(clock, false));
  rec.StartRecording();
  Instant t = clock;
  // Captures t by reference, so time runs on from one call to the next and no frame repeats an
  // earlier time.
  auto fly = [&](std::uint32_t type, int frames) {
    for (int i = 0; i < frames; ++i) {
      sim::Frame f = frameAt(t = after(t, 1), false);
      f.ApproachType = type;
      feed(f);
    }
  };
  // Twenty frames of the same type count once. After a gap with type 0 the same type counts again,
  // and the change from 4 to 10 counts without a gap, which gives three.
  fly(4, 20);
  fly(0, 2);
  fly(4, 3);
  fly(10, 1);
  auto lines = logs.Lines("approach detected");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("type=ILS"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("airport=KSEA"), std::string::npos) << lines[0];
  EXPECT_NE(lines[2].find("type=RNAV"), std::string::npos) << lines[2];
  sim::Frame crash = frameAt(after(t, 1), false);
  crash.IsCrashed = true;
  feed(crash);
  auto e = completed();
  ASSERT_TRUE(e && e->Approaches);
  ASSERT_EQ(e->Approaches->size(), 3u);
  EXPECT_EQ((*e->Approaches)[1], (aviation::Approach{"ILS", "KSEA", ""}));
}

// ---- off-blocks ----

TEST_F(RecorderTest, FlightStartedOnTheRollTakesOffBlocksAsItsDate) {
  auto s = script();
  s.Rate(10).Parked(2).EnginesOn(2);
  // The script is at its last parked frame, so the first taxi frame, where the aircraft leaves the
  // blocks, comes one tenth of a second later.
  const Instant offBlocks = after(s.Now(), 0.1);
  s.Taxi(6 * 60 - 4, 10).Roll(15, 10, 60);
  ASSERT_EQ(rec.State(), FlightState::Recording);
  EXPECT_EQ(logs.Lines("block clock: off blocks").size(), 1u);
  EXPECT_EQ(logs.Lines("block clock: adopted taxi-out at takeoff roll").size(), 1u);
  s.Fly(20, 600, 70);
  rec.EndFlight();
  auto e = completed();
  ASSERT_TRUE(e);
  // The flight is dated from leaving the blocks, several minutes before the roll that started the
  // recording.
  EXPECT_EQ(e->Date, offBlocks);
  ASSERT_TRUE(e->TaxiOutTime.has_value());
  // The 356 s of taxiing come to roughly 0.1 hours after rounding.
  EXPECT_DOUBLE_EQ(*e->TaxiOutTime, 0.1);
}

TEST_F(RecorderTest, ShutdownBeforeTakeoffDiscardsTheBlockClock) {
  auto s = script();
  s.Rate(10).Parked(2).EnginesOn(2).Taxi(60, 10).Parked(2).EnginesOn(2);
  // Taken after the shutdown and restart. If the first taxi were kept, the date would be more than
  // a minute too early.
  const Instant secondOffBlocks = after(s.Now(), 0.1);
  s.Taxi(30, 10).Roll(15, 10, 60).Fly(20, 600, 70);
  rec.EndFlight();
  auto e = completed();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Date, secondOffBlocks);
  EXPECT_EQ(logs.Lines("block clock: shut down before takeoff, discarding taxi-out").size(), 1u);
}

TEST_F(RecorderTest, ResetForgetsTheFlightButKeepsTheSettings) {
  rec.SetAutoRecord(false);
  rec.SetRegistrationOverride("D-EVNA");
  rec.SetFlightRules("IFR");
  rec.SetRemarks("night check");
  feed(frameAt(clock));
  // Nothing is being recorded, so this only clears state. Flight rules and remarks belong to a
  // flight and return to their defaults; the registration override and the automatic setting
  // belong to the user and stay.
  rec.Reset();
  EXPECT_FALSE(rec.LastFrame());
  EXPECT_EQ(rec.GetFlightRules(), "VFR");
  EXPECT_FALSE(rec.FlightRulesManuallySet());
  EXPECT_EQ(rec.GetRemarks(), "");
  EXPECT_EQ(rec.GetRegistrationOverride(), "D-EVNA");
  EXPECT_EQ(rec.CurrentPhase(), Phase::Unknown);
  // Automatic recording stays off.
  Instant t = clock;
  // Five qualifying frames, two more than the gate needs, so an idle recorder shows that the
  // setting survived.
  for (int i = 0; i < 5; ++i) feed(rollFrame(t = after(t, 0.1), 45, 20));
  EXPECT_EQ(rec.State(), FlightState::Idle);
}

TEST_F(RecorderTest, DeparturePrepCueFiresOncePerParking) {
  // The hook may run on another thread, so the counter is atomic and the string is guarded by the
  // mutex.
  std::atomic<int> calls{0};
  std::string lastIdent;
  std::mutex mu;
  rec.SetDeparturePrepHook([&](const std::string& ident) {
    std::lock_guard lock(mu);
    lastIdent = ident;
    ++calls;
  });
  auto s = script();
  s.Rate(10).Parked(1).EnginesOn(1).Taxi(2, 5).Taxi(1, 0).Taxi(2, 5);  // taxi, stop, taxi: once
  s.Parked(1).EnginesOn(1).Taxi(2, 5);                                 // parked in between: again
  // Waits up to 2 s for the second call. The further 50 ms give an unwanted third call time to
  // show up before the count is checked.
  for (int i = 0; i < 200 && calls < 2; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(logs.Lines("departure prep cue").size(), 2u);
  std::lock_guard lock(mu);
  EXPECT_EQ(lastIdent, "KSEA");
}

// ---- the live snapshot ----

// Every frame of this cruise adds its position to the trail, so a snapshot that mixed two
// moments would show a last frame that is not the trail's newest point.
TEST(RecorderLive, ASnapshotTakenWhileFramesArriveIsOneMoment) {
  Recorder rec(testAirports(), "");
  const Instant t0 = std::chrono::system_clock::now();
  rec.Process(frameAt(t0, false));
  rec.StartRecording();
  constexpr int kFrames = 2000;
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    for (int i = 1; i <= kFrames; ++i) {
      // Frames are 60 s apart, longer than the 30 s cruise interval, so each one is due for the
      // trail. The 0.001 degree step is about 0.06 nm, far too small to pass for a teleport.
      sim::Frame f = frameAt(after(t0, 60.0 * i), false);
      f.Latitude += i * 0.001;
      rec.Process(f);
    }
    done = true;
  });
  int read = 0, mixed = 0;
  while (!done) {
    LiveSnapshot s = rec.Live(false);
    // Snapshots without a trail point or a last frame have nothing to compare and are not counted
    // as read.
    if (s.trail.empty() || !s.lastFrame) continue;
    ++read;
    if (s.trail.back().Lat != s.lastFrame->Latitude) ++mixed;
  }
  feeder.join();
  // Read after the join, so all frames are in and the result no longer depends on timing.
  LiveSnapshot last = rec.Live(false);
  ASSERT_EQ(last.state, FlightState::Recording);
  ASSERT_GE(last.trail.size(), static_cast<std::size_t>(kFrames));
  EXPECT_EQ(last.trail.back().Lat, last.lastFrame->Latitude);
  // If the feeder finished before a single snapshot was compared, the check for mixed ones would
  // pass without having tested anything.
  EXPECT_GT(read, 0);
  EXPECT_EQ(mixed, 0) << "of " << read << " snapshots";
}

// The one-shot notice of an automatic start is cleared only by the read that takes it.
TEST_F(RecorderTest, LiveSnapshotTakesTheAutoRecordNoticeOnlyWhenAsked) {
  Instant t = kSeattleNoon;
  feed(frameAt(t));
  // Two frames more than the gate's count, so the notice must also outlast frames that arrive
  // after the start.
  for (int i = 1; i <= Recorder::kAutoRecordRollFrames + 2; ++i) feed(rollFrame(after(t, 0.1 * i), kQ.ias, kQ.gs));
  ASSERT_EQ(rec.State(), FlightState::Recording);
  EXPECT_TRUE(rec.Live(false).autoRecordTriggered);
  EXPECT_TRUE(rec.Live(true).autoRecordTriggered);
  EXPECT_FALSE(rec.Live(true).autoRecordTriggered);
  EXPECT_FALSE(rec.AutoRecordTriggered());
}

}  // namespace
}  // namespace vorna::telemetry::rectest
