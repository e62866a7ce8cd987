/*
 * Pins down the pure rules the recorder applies to single frames: how often to sample, how to
 * round, which frames are unusable, and where the detailed trail applies. The table-driven tests
 * pair a case struct with a parameterized fixture and copy the row into an otherwise default
 * frame, so a field the row leaves out keeps its default. The other tests call the rules directly
 * with values chosen on or beside a limit. No state passes from one test to another.
 */
#include "telemetry/recorder_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vorna::telemetry {
namespace {

using std::chrono::milliseconds;

struct IntervalCase {
  Phase phase;
  long trailMs;
  long telemetryMs;
};

class IntervalTest : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(IntervalTest, PerPhase) {
  EXPECT_EQ(trailSampleInterval(GetParam().phase), milliseconds(GetParam().trailMs));
  EXPECT_EQ(telemetrySampleInterval(GetParam().phase), milliseconds(GetParam().telemetryMs));
}

// Trail and telemetry intervals are independent: Landing samples the trail every second but
// telemetry only every 15 s, while Takeoff samples both each second. The phase text becomes the
// test name, so it must be unique and hold only letters, digits or underscores, as GoogleTest
// demands.
INSTANTIATE_TEST_SUITE_P(
    Phases, IntervalTest,
    ::testing::Values(IntervalCase{Phase::Taxi, 4000, 15000}, IntervalCase{Phase::Takeoff, 1000, 1000},
                      IntervalCase{Phase::Climb, 5000, 10000}, IntervalCase{Phase::Descent, 5000, 10000},
                      IntervalCase{Phase::GoAround, 5000, 10000}, IntervalCase{Phase::Approach, 1000, 3000},
                      IntervalCase{Phase::Landing, 1000, 15000}, IntervalCase{Phase::Landed, 1000, 15000},
                      IntervalCase{Phase::TouchAndGo, 1000, 15000}, IntervalCase{Phase::Unknown, 30000, 15000},
                      IntervalCase{Phase::Parked, 30000, 15000}, IntervalCase{Phase::Pushback, 30000, 15000},
                      IntervalCase{Phase::Cruise, 30000, 15000}),
    [](const auto& info) { return std::string(String(info.param.phase)); });

// A default Instant as the last sample time means nothing was sampled yet. The limit is inclusive:
// 999 ms is too early, 1000 ms is due. A time before the last sample is due at once, otherwise
// sampling would stall until the clock caught up.
TEST(SampleDue, FirstAfterIntervalOrClockBack) {
  const Instant t0 = Instant{} + std::chrono::hours(1000);
  EXPECT_TRUE(sampleDue(Instant{}, t0, milliseconds(1000)));
  EXPECT_FALSE(sampleDue(t0, t0 + milliseconds(999), milliseconds(1000)));
  EXPECT_TRUE(sampleDue(t0, t0 + milliseconds(1000), milliseconds(1000)));
  EXPECT_TRUE(sampleDue(t0, t0 - milliseconds(1), milliseconds(1000)));
}

TEST(Rounding, HalvesAwayFromZero) {
  EXPECT_DOUBLE_EQ(roundAlt(1234.45), 1234.5);
  EXPECT_DOUBLE_EQ(roundVS(-640.45), -640.5);
  // 140.125, like 0.125 and 1.25 below, is exact in binary, so these are true ties and tell
  // rounding away from zero apart from rounding to even, which would give 140.12.
  EXPECT_DOUBLE_EQ(roundSpeed(140.125), 140.13);
  EXPECT_DOUBLE_EQ(roundControl(0.125), 0.13);
  EXPECT_DOUBLE_EQ(roundLatLon(47.44794349), 47.4479435);
  EXPECT_DOUBLE_EQ(roundHours(0.04), 0.0);
  EXPECT_DOUBLE_EQ(roundHours(0.05), 0.1);
  EXPECT_DOUBLE_EQ(roundHours(1.25), 1.3);
  // 0.104999 is 10.4999 steps of 0.01, so it goes down to 10 steps.
  EXPECT_DOUBLE_EQ(roundTo(0.104999, 0.01), 0.1);
  // The sign bit has to be read directly because -0.0 compares equal to 0.0.
  EXPECT_FALSE(std::signbit(roundVS(-0.01)));  // never stored as -0
}

struct FrameCase {
  const char* name;
  double lat, lon;
  bool onGround;
  double ias, gs;
  bool invalid;
};

class InvalidFrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(InvalidFrameTest, Judges) {
  const FrameCase& c = GetParam();
  sim::Frame f;
  f.Latitude = c.lat;
  f.Longitude = c.lon;
  f.OnGround = c.onGround;
  f.IndicatedAirspeed = c.ias;
  f.GroundSpeed = c.gs;
  EXPECT_EQ(isInvalidFrame(f), c.invalid);
}

// Both coordinates must be zero for a position to be rejected; latitude 0 at longitude 10 is
// valid. The speed rule applies only in the air, and an airspeed of 30 is enough to pass even with
// a ground speed of 5.
INSTANTIATE_TEST_SUITE_P(Frames, InvalidFrameTest,
                         ::testing::Values(FrameCase{"null_island", 0, 0, true, 0, 0, true},
                                           FrameCase{"equator_only", 0, 10, true, 0, 0, false},
                                           FrameCase{"slow_in_the_air", 47, -122, false, 25, 5, true},
                                           FrameCase{"slow_on_the_ground", 47, -122, true, 0, 0, false},
                                           FrameCase{"flying", 47, -122, false, 120, 130, false},
                                           FrameCase{"hovering_into_the_wind", 47, -122, false, 30, 5, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ZoneCase {
  const char* name;
  double agl;
  bool onGround;
  double gs, gear, flaps;
  bool inZone;
  long intervalMs;
};

class ZoneTest : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(ZoneTest, Judges) {
  const ZoneCase& c = GetParam();
  sim::Frame f;
  f.AltitudeAGL = c.agl;
  f.OnGround = c.onGround;
  f.GroundSpeed = c.gs;
  f.GearPosition = c.gear;
  f.FlapPosition = c.flaps;
  EXPECT_EQ(inDetailedTrailZone(f), c.inZone);
  EXPECT_EQ(detailedTrailInterval(f), milliseconds(c.intervalMs));
}

// Both height limits are exclusive: 999 is inside clean, 1000 is not, and gear or flaps raise the
// limit to just under 3000. On the ground a speed above 5 is needed. The interval is defined
// outside the zone too: 100 ms while rolling, 200 ms in the other rows.
INSTANTIATE_TEST_SUITE_P(Zones, ZoneTest,
                         ::testing::Values(ZoneCase{"low", 999, false, 150, 0, 0, true, 200},
                                           ZoneCase{"clean_at_1000", 1000, false, 150, 0, 0, false, 200},
                                           ZoneCase{"gear_down_at_2999", 2999, false, 150, 1, 0, true, 200},
                                           ZoneCase{"flaps_out_at_2500", 2500, false, 150, 0, 0.31, true, 200},
                                           ZoneCase{"configured_at_3000", 3000, false, 150, 1, 1, false, 200},
                                           ZoneCase{"rolling", 0, true, 6, 1, 0, true, 100},
                                           ZoneCase{"standing", 0, true, 5, 1, 0, false, 200}),
                         [](const auto& info) { return std::string(info.param.name); });

// The acceleration is used only when the reported value is 0. It is divided by 32.174 and its sign
// dropped: 64.348 gives 2.0 and -32.174 gives 1.0. With both at zero the result is 0, not 1.
TEST(LoadFactor, PrefersTheReportedValue) {
  sim::Frame f;
  f.GForceNormal = 1.4;
  f.AccelerationY = 64.348;
  EXPECT_DOUBLE_EQ(loadFactor(f), 1.4);
  f.GForceNormal = 0;
  EXPECT_DOUBLE_EQ(loadFactor(f), 2.0);
  f.AccelerationY = -32.174;
  EXPECT_DOUBLE_EQ(loadFactor(f), 1.0);
  f.AccelerationY = 0;
  EXPECT_DOUBLE_EQ(loadFactor(f), 0);
}

TEST(ApproachTypeText, NamesTheCodes) {
  EXPECT_EQ(approachTypeText(0), "NONE");
  EXPECT_EQ(approachTypeText(4), "ILS");
  EXPECT_EQ(approachTypeText(8), "VOR/DME");
  EXPECT_EQ(approachTypeText(11), "BC");
  EXPECT_EQ(approachTypeText(12), "UNKNOWN");
}

struct RulesCase {
  const char* code;
  const char* rules;
};

class FlightRulesTest : public ::testing::TestWithParam<RulesCase> {};

TEST_P(FlightRulesTest, Infers) { EXPECT_EQ(inferFlightRules(GetParam().code), GetParam().rules); }

// F10 beside F100 and B350 beside B738 show that a shared beginning is not enough for IFR. Case
// does not matter, and an unknown or empty code falls back to VFR.
INSTANTIATE_TEST_SUITE_P(Codes, FlightRulesTest,
                         ::testing::Values(RulesCase{"b738", "IFR"}, RulesCase{"B738", "IFR"}, RulesCase{"A20N", "IFR"},
                                           RulesCase{"CRJ9", "IFR"}, RulesCase{"F100", "IFR"}, RulesCase{"F10", "VFR"},
                                           RulesCase{"C172", "VFR"}, RulesCase{"UNKN", "VFR"}, RulesCase{"", "VFR"},
                                           RulesCase{"B350", "VFR"}, RulesCase{"CONC", "IFR"}));

// A default frame reports no touchdown. Both NaN and a latitude of 400, which is finite but off
// the globe, must be refused.
TEST(TouchdownReport, OnlyRealPositionsCount) {
  sim::Frame f;
  EXPECT_FALSE(reportsTouchdownPosition(f));
  f.TouchdownLat = 47.4;
  f.TouchdownLon = -122.3;
  EXPECT_TRUE(reportsTouchdownPosition(f));
  f.TouchdownLat = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(reportsTouchdownPosition(f));
  f.TouchdownLat = 400;
  EXPECT_FALSE(reportsTouchdownPosition(f));
}

TEST(StoredForms, RoundAsTheLogbookKeepsThem) {
  sim::Frame f;
  f.Timestamp = Instant{} + std::chrono::hours(1000);
  f.Latitude = 47.123456789;
  f.Longitude = -122.987654321;
  f.Altitude = 433.26;
  f.AltitudeAGL = 12.34;
  f.IndicatedAirspeed = 141.236;
  f.VerticalSpeed = -640.44;
  // Rounds to 360.00, which has to be stored as 0 so that a heading stays below 360.
  f.Heading = 359.996;
  f.FlapPosition = 0.125;
  f.GearPosition = 1;
  f.OnGround = true;
  auto p = landingPointFrom(f);
  EXPECT_DOUBLE_EQ(p.Latitude, 47.1234568);
  EXPECT_DOUBLE_EQ(p.Longitude, -122.9876543);
  EXPECT_DOUBLE_EQ(p.AltMSL, 433.3);
  EXPECT_DOUBLE_EQ(p.AltAGL, 12.3);
  EXPECT_DOUBLE_EQ(p.Speed, 141.24);
  EXPECT_DOUBLE_EQ(p.VS, -640.4);
  EXPECT_DOUBLE_EQ(p.Heading, 0);
  EXPECT_DOUBLE_EQ(p.Flaps, 0.13);
  EXPECT_TRUE(p.OnGround);
  auto r = phaseRecordFrom(Phase::Approach, f.Timestamp, f);
  EXPECT_EQ(r.Phase, 8);
  EXPECT_EQ(r.PhaseName, "Approach");
  EXPECT_DOUBLE_EQ(r.Speed, 141.24);
  EXPECT_DOUBLE_EQ(r.Gear, 1);
}

}  // namespace
}  // namespace vorna::telemetry
