/*
 * Checks when the block clock starts, which time it takes as off-blocks and what discards it, by
 * feeding it short runs of frames together with a time tracker that must be running exactly when
 * the clock is. A table row gives steps with seconds, ground speed and flags, and frameOf() turns
 * them into frames on one time base. Three moving frames in a row start the clock, which then
 * takes the time of the first of them.
 */
#include "telemetry/block_clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorna::telemetry {
namespace {

using namespace std::chrono_literals;

// Far from the zero instant, which means "not started" in these tests, so a real off-blocks time
// cannot be taken for it.
const Instant kT0 = Instant{} + std::chrono::hours(24 * 365 * 54);

struct Step {
  double t;  // seconds
  double gs;
  bool engines = true;
  bool paused = false;
  Phase phase = Phase::Taxi;
};

sim::Frame frameOf(const Step& s) {
  sim::Frame f;
  f.Timestamp = kT0 + std::chrono::milliseconds(static_cast<long>(s.t * 1000));
  f.OnGround = true;
  f.EnginesRunning = s.engines;
  f.GroundSpeed = s.gs;
  f.IsPaused = s.paused;
  f.SimRate = 1;
  return f;
}

struct ClockCase {
  const char* name;
  std::vector<Step> steps;
  bool running;
  double offBlocksAt;  // seconds; ignored when not running
};

class BlockClockTest : public ::testing::TestWithParam<ClockCase> {};

TEST_P(BlockClockTest, Runs) {
  const ClockCase& c = GetParam();
  BlockClock clock;
  TimeTracker tracker;
  for (const Step& s : c.steps) clock.Update(frameOf(s), s.phase, tracker);
  EXPECT_EQ(clock.Running(), c.running);
  EXPECT_EQ(tracker.IsTracking(), c.running);
  if (c.running) {
    EXPECT_EQ(clock.OffBlocks(), kT0 + std::chrono::milliseconds(static_cast<long>(c.offBlocksAt * 1000)));
  } else {
    EXPECT_TRUE(isZero(clock.OffBlocks()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockClockTest,
    ::testing::Values(
        ClockCase{"three_moving_frames_start_at_the_first", {{10, 5}, {11, 5}, {12, 5}}, true, 10},
        ClockCase{"third_frame_too_slow", {{10, 5}, {11, 5}, {12, 2}}, false, 0},
        ClockCase{"restart_after_a_stop", {{10, 5}, {11, 5}, {12, 2}, {13, 4}, {14, 4}, {15, 4}}, true, 13},
        ClockCase{"three_knots_counts", {{10, 3}, {11, 3}, {12, 3}}, true, 10},
        ClockCase{"engines_off_is_pushback_not_off_blocks", {{10, 5, false}, {11, 5, false}, {12, 5, false}}, false, 0},
        ClockCase{"paused_frame_breaks_the_run", {{10, 5}, {11, 5, true, true}, {12, 5}}, false, 0},
        ClockCase{"parked_again_discards", {{10, 5}, {11, 5}, {12, 5}, {20, 0, false, false, Phase::Parked}}, false, 0},
        ClockCase{"parked_frame_resets_the_count",
                  {{10, 5}, {11, 5}, {12, 5, true, false, Phase::Parked}, {13, 5}},
                  false,
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BlockClock, RunningClockFeedsTheTracker) {
  BlockClock clock;
  TimeTracker tracker;
  // These frames at 60, 61 and 62 s start the clock at 60 s. The next one at 420 s makes 360 s, or
  // 0.1 h, so the time before the third frame counts as well.
  for (int s = 0; s < 3; ++s) clock.Update(frameOf({60.0 + s, 8}), Phase::Taxi, tracker);
  clock.Update(frameOf({420, 0}), Phase::Taxi, tracker);  // holding short, still not parked
  EXPECT_NEAR(tracker.RealHours(), 0.1, 1e-9);
  clock.Reset();
  EXPECT_FALSE(clock.Running());
  EXPECT_EQ(clock.RollFrames(), 0);
}

}  // namespace
}  // namespace vorna::telemetry
