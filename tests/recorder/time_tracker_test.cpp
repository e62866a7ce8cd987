#include "telemetry/time_tracker.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vorna::telemetry {
namespace {

using namespace std::chrono_literals;

const Instant kT0 = Instant{} + std::chrono::hours(24 * 365 * 54);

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
  EXPECT_DOUBLE_EQ(t.MaxSimRate(), c.maxRate);
  EXPECT_EQ(t.WasCompressed(), c.compressed);
}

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
  for (int s = 100; s < 160; ++s) t.Update(at(s, 1, true));
  // While the pause is open, the real time stops at its start.
  EXPECT_NEAR(secs(t.RealDuration()), 100, 1e-6);
  EXPECT_NEAR(secs(t.PausedDuration()), 59, 1e-6);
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
  t.Stop(kT0 + 50s);
  EXPECT_FALSE(t.IsTracking());
  EXPECT_NEAR(secs(t.PausedDuration()), 30, 1e-6);
  EXPECT_NEAR(secs(t.RealDuration()), 20, 1e-6);
  t.Update(at(100));  // stopped: ignored
  EXPECT_NEAR(secs(t.RealDuration()), 20, 1e-6);
}

TEST(TimeTracker, IgnoresFramesBeforeStart) {
  TimeTracker t;
  t.Update(at(10, 4));
  EXPECT_EQ(t.SimDuration(), Duration::zero());
  EXPECT_FALSE(t.WasCompressed());
}

TEST(TimeTracker, ClockGoingBackAddsNoNegativeTime) {
  TimeTracker t = started();
  t.Update(at(100));
  t.Update(at(40));  // the wall clock was set back a minute
  t.Update(at(41));
  EXPECT_NEAR(secs(t.SimDuration()), 101, 1e-6);
  EXPECT_GE(t.RealDuration(), Duration::zero());
}

TEST(TimeTracker, AbsurdRateDoesNotOverflow) {
  TimeTracker t = started();
  t.Update(at(1, 1e300));
  t.Update(at(2, 1e300));
  EXPECT_GT(t.SimDuration(), Duration::zero());
  EXPECT_TRUE(t.WasCompressed());
}

TEST(TimeTracker, AddAccumulatedCarriesEarlierTime) {
  TimeTracker t = started();
  t.Update(at(60));
  t.AddAccumulated(3600, 1800);
  EXPECT_NEAR(secs(t.RealDuration()), 3660, 1e-6);
  EXPECT_NEAR(secs(t.SimDuration()), 1860, 1e-6);
  t.AddAccumulated(-5, -5);
  EXPECT_NEAR(secs(t.RealDuration()), 3660, 1e-6);
}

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
  t.Update(at(1, c.rate, false, c.zuluBefore));
  t.Update(at(1 + c.gapSeconds, c.rate, false, c.zuluAfter));
  EXPECT_EQ(t.WasTimeManipulated(), c.manipulated);
}

INSTANTIATE_TEST_SUITE_P(
    Jumps, ClockJumpTest,
    ::testing::Values(JumpCase{"midnight_wrap", 15, 1, 86390, 5, false},
                    JumpCase{"ten_minutes_in_a_second", 1, 1, 1000, 1600, true},
                    JumpCase{"ratio_twenty", 1, 1, 1000, 1020, true},
                    JumpCase{"four_seconds_at_rate_four", 1, 4, 1000, 1004, false},
                    JumpCase{"clock_set_back", 1, 1, 1000, 980, true},
                    JumpCase{"large_jump_with_no_rate", 1, 0, 1000, 1400, true},
                    JumpCase{"small_step_with_no_rate", 1, 0, 1000, 1100, false},
                    JumpCase{"no_clock_reported", 1, 1, 1000, 0, false},
                    JumpCase{"clock_not_a_number", 1, 1, 1000, std::numeric_limits<double>::quiet_NaN(), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TimeTracker, ClockJumpCheckedWhilePaused) {
  TimeTracker t = started();
  t.Update(at(1, 1, true, 1000));
  t.Update(at(2, 1, true, 5000));
  EXPECT_TRUE(t.WasTimeManipulated());
}

}  // namespace
}  // namespace vorna::telemetry
