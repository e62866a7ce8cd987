/*
 * Feeds hand-made simulator frames to a TimeTracker and checks its real, paused and simulated
 * durations, its highest rate, and its verdict on whether the simulator clock was tampered with.
 * Frame times count from the instant at which started() starts the tracker, so a frame at second 3
 * lies 3 s into the session. The short tests and tables pass a few frames one by one. The clock
 * streams at the end are built by chaining Stream calls that share one wall clock and one
 * simulator clock, then are played into the tracker frame by frame.
 */
#include "telemetry/time_tracker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <vector>

namespace vorna::telemetry {
namespace {

using namespace std::chrono_literals;

// A fixed base of 473,040 hours past the clock's epoch keeps the results independent of the time
// at which the tests run.
const Instant kT0 = Instant{} + std::chrono::hours(24 * 365 * 54);

// The cast to Duration drops what is finer than one tick, which is why the tests compare seconds
// with a tolerance. The default zulu of 0 stays the same from frame to frame, so tests that leave
// it out show the tracker no clock movement.
sim::Frame at(double seconds, double rate = 1, bool paused = false, double zulu = 0) {
  sim::Frame f;
  f.Timestamp = kT0 + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
  f.SimRate = rate;
  f.IsPaused = paused;
  f.SimZuluTime = zulu;
  return f;
}

double secs(Duration d) { return std::chrono::duration<double>(d).count(); }

TimeTracker started() {
  TimeTracker t;
  t.Start(kT0);
  return t;
}

// simSeconds is the expected simulated time for 2 s of wall time. The test runs for 3 s, so it
// scales the value by 1.5: at rate 4, 8 becomes 12.
struct RateCase {
  const char* name;
  double rate;
  double simSeconds;  // for one 2 s gap
  double maxRate;
  bool compressed;
};

class RateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(RateTest, OneGapCountsAtTheEffectiveRate) {
  const RateCase& c = GetParam();
  TimeTracker t = started();
  t.Update(at(1, c.rate));
  t.Update(at(3, c.rate));
  // The first second also runs at the rate; the gap is what the case is about.
  EXPECT_NEAR(secs(t.SimDuration()), c.simSeconds * 1.5, 1e-6);
  // The highest rate does not drop below 1: the half_speed case runs at 0.5 throughout and still
  // expects 1.0.
  EXPECT_DOUBLE_EQ(t.MaxSimRate(), c.maxRate);
  EXPECT_EQ(t.WasCompressed(), c.compressed);
}

// A rate of 1.2 is rounded to exactly 1, and 0.05 and -3 are replaced by 1, while 0.5 is applied
// as it is. 1.5 already counts as compressed, so that limit is inclusive. The names become part of
// the test names, so GoogleTest needs them unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rates, RateTest,
                         ::testing::Values(RateCase{"real_time", 1.0, 2, 1.0, false},
                                           RateCase{"four_times", 4.0, 8, 4.0, true},
                                           RateCase{"jitter_counts_as_real", 1.2, 2, 1.0, false},
                                           RateCase{"missing_rate_counts_as_real", 0.05, 2, 1.0, false},
                                           RateCase{"negative_rate_counts_as_real", -3, 2, 1.0, false},
                                           RateCase{"half_speed", 0.5, 1, 1.0, false},
                                           RateCase{"compression_threshold", 1.5, 3, 1.5, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TimeTracker, PauseIsExcludedFromRealAndSimulatedTime) {
  TimeTracker t = started();
  for (int s = 1; s < 100; ++s) t.Update(at(s));
  // The pause opens at the first paused frame, at 100 s. The last paused frame is at 159 s, so an
  // open pause has lasted 59 s so far.
  for (int s = 100; s < 160; ++s) t.Update(at(s, 1, true));
  // While the pause is open, the real time stops at its start.
  EXPECT_NEAR(secs(t.RealDuration()), 100, 1e-6);
  EXPECT_NEAR(secs(t.PausedDuration()), 59, 1e-6);
  // The first running frame closes the pause: 160 - 100 = 60 s paused, which leaves 160 - 60 = 100
  // s of real time.
  t.Update(at(160));
  EXPECT_NEAR(secs(t.PausedDuration()), 60, 1e-6);
  EXPECT_NEAR(secs(t.RealDuration()), 100, 1e-6);
  // 99 s before the pause and the 1 s interval that ends at the unpausing frame.
  EXPECT_NEAR(secs(t.SimDuration()), 100, 1e-6);
}

TEST(TimeTracker, StopClosesAnOpenPause) {
  TimeTracker t = started();
  t.Update(at(10));
  t.Update(at(20, 1, true));
  // The pause began at 20 s and no frame ends it, so Stop has to: 50 - 20 = 30 s paused and 20 s
  // real.
  t.Stop(kT0 + 50s);
  EXPECT_FALSE(t.IsTracking());
  EXPECT_NEAR(secs(t.PausedDuration()), 30, 1e-6);
  EXPECT_NEAR(secs(t.RealDuration()), 20, 1e-6);
  t.Update(at(100));  // stopped: ignored
  EXPECT_NEAR(secs(t.RealDuration()), 20, 1e-6);
}

TEST(TimeTracker, IgnoresFramesBeforeStart) {
  TimeTracker t;
  // Rate 4 would mark the session as compressed if this frame were counted.
  t.Update(at(10, 4));
  EXPECT_EQ(t.SimDuration(), Duration::zero());
  EXPECT_FALSE(t.WasCompressed());
}

TEST(TimeTracker, ClockGoingBackAddsNoNegativeTime) {
  TimeTracker t = started();
  t.Update(at(100));
  t.Update(at(40));  // the wall clock was set back a minute
  // The intervals are 100 s, then -60 s, which counts as nothing, then 1 s, giving 101. This needs
  // the tracker to take 40 as its new reference; measured against 100, the frame at 41 would add
  // nothing.
  t.Update(at(41));
  EXPECT_NEAR(secs(t.SimDuration()), 101, 1e-6);
  EXPECT_GE(t.RealDuration(), Duration::zero());
}

TEST(TimeTracker, AbsurdRateDoesNotOverflow) {
  TimeTracker t = started();
  t.Update(at(1, 1e300));
  // One second at this rate is far beyond a 64-bit tick count. The second frame adds to a total
  // that is already huge, where a wrapped sum could turn negative.
  t.Update(at(2, 1e300));
  EXPECT_GT(t.SimDuration(), Duration::zero());
  EXPECT_TRUE(t.WasCompressed());
}

TEST(TimeTracker, AddAccumulatedCarriesEarlierTime) {
  TimeTracker t = started();
  t.Update(at(60));
  // Real seconds come first, simulated seconds second: 60 + 3600 = 3660 and 60 + 1800 = 1860.
  // Negative amounts, as in the next call, leave the total alone.
  t.AddAccumulated(3600, 1800);
  EXPECT_NEAR(secs(t.RealDuration()), 3660, 1e-6);
  EXPECT_NEAR(secs(t.SimDuration()), 1860, 1e-6);
  t.AddAccumulated(-5, -5);
  EXPECT_NEAR(secs(t.RealDuration()), 3660, 1e-6);
}

// Two frames, gapSeconds apart on the wall clock, whose simulator clock reads zuluBefore and then
// zuluAfter.
struct JumpCase {
  const char* name;
  double gapSeconds;
  double rate;
  double zuluBefore;
  double zuluAfter;
  bool manipulated;
};

class ClockJumpTest : public ::testing::TestWithParam<JumpCase> {};

TEST_P(ClockJumpTest, Decides) {
  const JumpCase& c = GetParam();
  TimeTracker t = started();
  // The first frame gives the tracker a clock reading to compare with; the verdict rests on the
  // step to the second one.
  t.Update(at(1, c.rate, false, c.zuluBefore));
  t.Update(at(1 + c.gapSeconds, c.rate, false, c.zuluAfter));
  EXPECT_EQ(t.WasTimeManipulated(), c.manipulated);
}

// From 86390 to 5 is 15 s forward across midnight, which matches the 15 s gap. Of the steps in one
// second at rate 1, 20 s forward is tolerated, while 600 s forward and 20 s back are not. With
// rate 0, a step of 100 s passes and 400 s does not, so the limit lies between them. A clock of 0
// or NaN counts as no reading rather than as a jump.
INSTANTIATE_TEST_SUITE_P(Jumps, ClockJumpTest,
                         ::testing::Values(JumpCase{"midnight_wrap", 15, 1, 86390, 5, false},
                                           JumpCase{"ten_minutes_in_a_second", 1, 1, 1000, 1600, true},
                                           JumpCase{"twenty_seconds_in_one_is_a_catch_up", 1, 1, 1000, 1020, false},
                                           JumpCase{"four_seconds_at_rate_four", 1, 4, 1000, 1004, false},
                                           JumpCase{"clock_set_back", 1, 1, 1000, 980, true},
                                           JumpCase{"large_jump_with_no_rate", 1, 0, 1000, 1400, true},
                                           JumpCase{"small_step_with_no_rate", 1, 0, 1000, 1100, false},
                                           JumpCase{"no_clock_reported", 1, 1, 1000, 0, false},
                                           JumpCase{"clock_not_a_number", 1, 1, 1000,
                                                    std::numeric_limits<double>::quiet_NaN(), false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TimeTracker, ClockJumpCheckedWhilePaused) {
  TimeTracker t = started();
  t.Update(at(1, 1, true, 1000));
  // The clock moves 4000 s within one second. A pause must not hide that, although paused frames
  // add no simulated time.
  t.Update(at(2, 1, true, 5000));
  EXPECT_TRUE(t.WasTimeManipulated());
}

// Writes the frames a simulator and an adapter produce: the simulator's clock runs at `speed`
// times wall time, and each frame is stamped when the connector gets it.
struct Stream {
  double wall = 1;      // connector clock, seconds after the tracker's start
  double zulu = 50400;  // simulator time of day
  std::vector<sim::Frame> frames;

  // Stamps the clocks as they stand, so callers move wall and zulu first and emit afterwards.
  void Emit(double rate, bool paused = false) { frames.push_back(at(wall, rate, paused, zulu)); }
  // Frames every 1/hz seconds for the given wall seconds.
  Stream& Run(double secondsLong, double speed = 1, double rate = 1, double hz = 10) {
    for (int i = 0; i < static_cast<int>(secondsLong * hz); ++i) {
      wall += 1 / hz;
      // speed is how fast the simulator clock really moves, rate is just what the frame claims.
      // Run(60, 16, 1) moves the clock 1.6 s per 0.1 s of wall time while reporting rate 1. The
      // remainder wraps the clock at midnight.
      zulu = std::fmod(zulu + speed / hz, 86400.0);
      Emit(rate);
    }
    return *this;
  }
  // The simulator stalls: the adapter goes on stamping its last values (or sends nothing), then
  // the simulator catches its clock up (or does not).
  Stream& Stall(double secondsLong, double speed, double rate, bool framesMeanwhile, bool catchUp) {
    const int ticks = static_cast<int>(secondsLong * 10);
    for (int i = 0; i < ticks; ++i) {
      wall += 0.1;
      if (framesMeanwhile) Emit(rate);
    }
    // No frame is emitted for the catch-up; the next call's first frame shows it. After 5 s at
    // speed 4 that frame is 20 s ahead, plus its own step.
    if (catchUp) zulu = std::fmod(zulu + secondsLong * speed, 86400.0);
    return *this;
  }
  // The connector falls behind by `lag` seconds and then reads the backlog within a few
  // milliseconds: the frames keep their simulator times but get nearly the same timestamp.
  Stream& Burst(double lag, double speed, double rate) {
    // A lag of 3 s makes 30 frames that arrive within 3 ms. Together they move the simulator clock
    // by lag times speed, so it matches the wall time again once the backlog is read.
    const int backlog = static_cast<int>(lag * 10);
    wall += lag;
    for (int i = 0; i < backlog; ++i) {
      wall += 0.0001;
      zulu = std::fmod(zulu + speed / 10, 86400.0);
      Emit(rate);
    }
    return *this;
  }
  Stream& SetClock(double by, bool paused = false) {
    wall += 1;
    // The added day keeps the result from going negative when the clock is set back past midnight:
    // 5 - 1800 + 86400 = 84605. This works for steps back of up to one day.
    zulu = std::fmod(zulu + by + 86400.0, 86400.0);
    Emit(1, paused);
    return *this;
  }
};

Stream startingAt(double zulu) {
  Stream s;
  s.zulu = zulu;
  return s;
}

struct ClockCase {
  const char* name;
  std::function<Stream()> stream;
  bool manipulated;
};

class SimClockTest : public ::testing::TestWithParam<ClockCase> {};

TEST_P(SimClockTest, Judges) {
  const ClockCase& c = GetParam();
  TimeTracker t = started();
  // The loop binds directly to a member of the returned Stream, which keeps that temporary alive
  // until the loop ends.
  for (const sim::Frame& f : c.stream().frames) t.Update(f);
  EXPECT_EQ(t.WasTimeManipulated(), c.manipulated);
  EXPECT_EQ(t.Summary().WasManipulated, c.manipulated);
}

// Reports the true speed as the rate in all three phases, so the stall is the one irregular thing
// in the stream, and it must not be judged as manipulation.
ClockCase stallCase(const char* name, double secondsLong, double speed, bool framesMeanwhile, bool catchUp) {
  return {
      name,
      [=] {
        Stream s;
        // The chained calls return references to s, but the lambda returns a Stream by value, so
        // the frames are copied out before s goes away.
        return s.Run(30, speed, speed).Stall(secondsLong, speed, speed, framesMeanwhile, catchUp).Run(30, speed, speed);
      },
      false};
}

// Lags, bursts and a standing clock are ordinary behaviour, and so is a replay at speed 4 that
// reports rate 1. Speed 16 reported as rate 1 is judged as manipulation, also when part of it
// arrives in a burst. Setting the clock by half an hour or more is found in either direction,
// while paused, across midnight and right after a stall that was caught up.
INSTANTIATE_TEST_SUITE_P(
    Streams, SimClockTest,
    ::testing::Values(
        stallCase("stall_half_second", 0.5, 1, true, true), stallCase("stall_two_seconds", 2, 1, true, true),
        stallCase("stall_five_seconds", 5, 1, true, true),
        stallCase("stall_five_seconds_at_rate_four", 5, 4, true, true),
        stallCase("stall_with_no_frames", 5, 4, false, true), stallCase("stall_without_catch_up", 5, 1, true, false),
        ClockCase{"stall_right_after_start", [] { return Stream{}.Run(0.3).Stall(5, 4, 4, true, true).Run(10, 4, 4); },
                  false},
        ClockCase{"backlog_read_in_a_burst", [] { return Stream{}.Run(30).Burst(3, 1, 1).Run(30); }, false},
        ClockCase{"backlog_of_a_replay_four_times_faster",
                  [] { return Stream{}.Run(30, 4, 1).Burst(5, 4, 1).Run(5, 4, 1).Burst(5, 4, 1).Run(30, 4, 1); },
                  false},
        ClockCase{"backlog_at_start", [] { return Stream{}.Run(0.2, 4, 1).Burst(10, 4, 1).Run(10, 4, 1); }, false},
        ClockCase{"rate_four_reported", [] { return Stream{}.Run(600, 4, 4); }, false},
        ClockCase{"replay_four_times_faster_at_reported_rate_one", [] { return Stream{}.Run(600, 4, 1); }, false},
        ClockCase{"across_midnight", [] { return startingAt(86390).Run(30); }, false},
        ClockCase{"clock_stands_ten_minutes", [] { return Stream{}.Run(10).Stall(600, 0, 1, true, false).Run(10); },
                  false},
        ClockCase{"two_hours_skipped", [] { return Stream{}.Run(30).SetClock(7200).Run(30); }, true},
        ClockCase{"two_hours_skipped_after_a_stall",
                  [] { return Stream{}.Run(30).Stall(5, 1, 1, true, true).SetClock(7200); }, true},
        ClockCase{"two_hours_skipped_while_paused", [] { return Stream{}.Run(30).SetClock(7200, true).Run(30); }, true},
        ClockCase{"set_back_an_hour", [] { return Stream{}.Run(30).SetClock(-3600).Run(30); }, true},
        ClockCase{"set_back_across_midnight", [] { return startingAt(86395).Run(10).SetClock(-1800).Run(10); }, true},
        ClockCase{"rate_sixteen_hidden", [] { return Stream{}.Run(60, 16, 1); }, true},
        ClockCase{"rate_sixteen_hidden_in_bursts",
                  [] { return Stream{}.Run(10, 16, 1).Burst(2, 16, 1).Run(30, 16, 1); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorna::telemetry
