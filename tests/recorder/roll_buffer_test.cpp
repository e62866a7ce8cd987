#include "telemetry/roll_buffer.h"

#include <gtest/gtest.h>

namespace vorna::telemetry {
namespace {

const Instant kT0 = Instant{} + std::chrono::hours(24 * 365 * 54);

sim::Frame sampleAt(double seconds, double heading, double gs, bool onGround = true) {
  sim::Frame f;
  f.Timestamp = kT0 + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  f.Latitude = 47.4 + seconds * 1e-5;
  f.Longitude = -122.3;
  f.Heading = heading;
  f.GroundSpeed = gs;
  f.IndicatedAirspeed = gs;
  f.OnGround = onGround;
  return f;
}

TEST(HeadingDiff, TakesTheShortWayRound) {
  EXPECT_DOUBLE_EQ(headingDiffDeg(350, 10), 20);
  EXPECT_DOUBLE_EQ(headingDiffDeg(10, 350), 20);
  EXPECT_DOUBLE_EQ(headingDiffDeg(90, 270), 180);
  EXPECT_DOUBLE_EQ(headingDiffDeg(720 + 5, 0), 5);
}

TEST(RollBuffer, PrefixIsTheStraightRollAfterTheTurn) {
  RollBuffer buf;
  // Taxi along the taxiway at 180°, then a 90° turn onto the runway and 40 samples of roll.
  double t = 0;
  for (int i = 0; i < 50; ++i, t += 0.1) buf.Add(sampleAt(t, 180, 12));
  for (int i = 0; i < 40; ++i, t += 0.1) buf.Add(sampleAt(t, 271 + (i % 3), 20 + i));
  auto prefix = buf.TakePrefix(272);
  ASSERT_EQ(prefix.size(), 40u);
  EXPECT_DOUBLE_EQ(prefix.front().Speed, 20);
  EXPECT_DOUBLE_EQ(prefix.back().Speed, 59);
  EXPECT_TRUE(prefix.front().OnGround);
  EXPECT_EQ(buf.Size(), 0u);
}

TEST(RollBuffer, StartHeadingAwayFromTheNewestSampleGivesNothing) {
  RollBuffer buf;
  for (int i = 0; i < 10; ++i) buf.Add(sampleAt(i * 0.1, 90, 30));
  EXPECT_TRUE(buf.TakePrefix(111).empty());
  EXPECT_EQ(buf.Size(), 0u);  // emptied all the same
}

TEST(RollBuffer, PrefixStopsAtAStopOrAtOldSamples) {
  RollBuffer stopped;
  for (int i = 0; i < 10; ++i) stopped.Add(sampleAt(i * 0.1, 90, i == 4 ? 0.5 : 30));
  EXPECT_EQ(stopped.TakePrefix(90).size(), 5u);

  RollBuffer old;
  old.Add(sampleAt(0, 90, 10));
  old.Add(sampleAt(95, 90, 30));
  old.Add(sampleAt(95.5, 90, 30));
  EXPECT_EQ(old.TakePrefix(90).size(), 2u);
}

TEST(RollBuffer, The1201stSamplePushesOutTheOldest) {
  RollBuffer buf;
  // Timestamps run backwards (the buffer takes samples from a clock that went back), which keeps
  // every sample inside the 90 s window, so the prefix walk reaches the oldest sample kept.
  // Sample 1 stands still: once sample 0 has been pushed out, it is the oldest sample and ends
  // the walk.
  for (int i = 0; i < 1201; ++i) buf.Add(sampleAt(-0.2 * i, 90, i == 1 ? 0 : 30));
  EXPECT_EQ(buf.Size(), 1200u);
  auto prefix = buf.TakePrefix(90);
  ASSERT_EQ(prefix.size(), 1199u);
  EXPECT_EQ(prefix.front().Timestamp, sampleAt(-0.2 * 2, 90, 30).Timestamp);
}

TEST(RollBuffer, SkipsAirborneDensePausedFrames) {
  RollBuffer buf;
  buf.Add(sampleAt(0, 90, 30));
  buf.Add(sampleAt(0.05, 90, 30));  // closer than 0.1 s
  buf.Add(sampleAt(0.2, 90, 30, false));
  sim::Frame paused = sampleAt(0.3, 90, 30);
  paused.IsPaused = true;
  buf.Add(paused);
  EXPECT_EQ(buf.Size(), 1u);
  buf.Add(sampleAt(-5, 90, 30));  // the clock went back: taken
  EXPECT_EQ(buf.Size(), 2u);
}

}  // namespace
}  // namespace vorna::telemetry
