/*
 * Plays landing rolls, given as short lists of time, ground contact and speed, into a VrTGDetector
 * and checks how many touch-and-gos and full stops it counts. The frames of a roll go to one
 * detector in time order, because its verdict depends on what came before: the flight, the
 * touchdown, the lowest speed since then and the lift-off.
 */
#include "telemetry/touch_and_go.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorna::telemetry {
namespace {

const Instant kT0 = Instant{} + std::chrono::hours(24 * 365 * 54);

struct Roll {
  double t;  // seconds
  bool ground;
  double ias;
  double gs = -1;  // -1: same as ias
};

// One roll, or several in a row, with the two counts expected after the last frame.
struct TGCase {
  const char* name;
  double rotationIAS;  // 0: none recorded
  std::vector<Roll> frames;
  std::int64_t touchAndGos;
  std::int64_t fullStops;
};

class TouchAndGoTest : public ::testing::TestWithParam<TGCase> {};

TEST_P(TouchAndGoTest, Judges) {
  const TGCase& c = GetParam();
  VrTGDetector d;
  // Left unset when the case has no rotation speed, so the detector has to derive its reference
  // from the touchdown.
  if (c.rotationIAS > 0) d.SetRotationIAS(c.rotationIAS);
  for (const Roll& r : c.frames) {
    sim::Frame f;
    f.Timestamp = kT0 + std::chrono::milliseconds(static_cast<long>(r.t * 1000));
    f.OnGround = r.ground;
    f.IndicatedAirspeed = r.ias;
    // A roll that leaves out gs gets its airspeed as ground speed, which spares the table a second
    // column where the difference does not matter.
    f.GroundSpeed = r.gs < 0 ? r.ias : r.gs;
    d.Process(f);
  }
  EXPECT_EQ(d.TouchAndGos(), c.touchAndGos);
  EXPECT_EQ(d.FullStops(), c.fullStops);
}

INSTANTIATE_TEST_SUITE_P(
    Rolls, TouchAndGoTest,
    ::testing::Values(
        // Rotated at 130: the roll must fall below 117, then rise 3.9 kt above its lowest.
        TGCase{"slows_then_accelerates_then_lifts",
               130,
               {{0, false, 125},
                {1, true, 120},
                {2, true, 114},
                {3, true, 110},
                {4, true, 113},
                {5, true, 114},
                {6, true, 125},
                {7, false, 130}},
               1,
               0},
        TGCase{"accelerates_only_by_three_knots",
               130,
               {{0, false, 125}, {1, true, 120}, {2, true, 110}, {3, true, 113.8}, {4, false, 120}},
               0,
               0},
        TGCase{"slows_to_a_stop",
               130,
               {{0, false, 125}, {1, true, 120}, {2, true, 80}, {3, true, 40}, {4, true, 25, 25}},
               0,
               1},
        TGCase{"slow_airspeed_but_still_rolling_fast", 130, {{0, false, 125}, {1, true, 120}, {2, true, 28, 35}}, 0, 0},
        TGCase{
            "lifts_off_without_slowing", 130, {{0, false, 125}, {1, true, 120}, {2, true, 122}, {3, false, 128}}, 0, 0},
        // Without a rotation the reference is 92 % of the touchdown speed: 92, decel below 82.8.
        TGCase{"reference_from_touchdown_speed",
               0,
               {{0, false, 100}, {1, true, 100}, {2, true, 82.5}, {3, true, 86}, {4, false, 90}},
               1,
               0},
        TGCase{"not_slow_enough_for_the_touchdown_reference",
               0,
               {{0, false, 100}, {1, true, 100}, {2, true, 83}, {3, true, 90}, {4, false, 95}},
               0,
               0},
        TGCase{"ground_before_any_flight_is_no_landing", 0, {{0, true, 100}, {1, true, 60}, {2, true, 20, 20}}, 0, 0},
        // A bounce 4 s later continues the roll that began at the first touchdown.
        TGCase{"bounce_continues_the_roll",
               130,
               {{0, false, 125}, {1, true, 122}, {3, false, 121}, {5, true, 115}, {6, true, 100}, {7, true, 20, 20}},
               0,
               1},
        // 12 s later is a new landing: its touchdown speed restarts the judgement.
        TGCase{"second_touchdown_after_the_window_is_a_new_roll",
               130,
               {{0, false, 125},
                {1, true, 120},
                {2, true, 110},
                {3, true, 116},
                {4, false, 118},
                {13, true, 118},
                {14, true, 60},
                {15, true, 20, 20}},
               1,
               1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TouchAndGo, ResetClearsCountsAndRotation) {
  VrTGDetector d;
  d.SetRotationIAS(130);
  // Gives the detector a count to clear without playing a whole roll. After Reset the rotation
  // speed reads 0, the value the table uses for none recorded.
  d.AddFullStop();
  d.Reset();
  EXPECT_EQ(d.FullStops(), 0);
  EXPECT_EQ(d.RotationIAS(), 0);
}

}  // namespace
}  // namespace vorna::telemetry
