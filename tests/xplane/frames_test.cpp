// From dataref values to frames: the guess table, the gear and flap fallbacks, units, rates.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "xplane/datarefs.h"
#include "xplane/frames.h"

namespace vorna::xplane {
namespace {

using Items = std::vector<std::pair<int, float>>;

// Slots not listed stay absent and read as zero, which the cases below use to stand for a dataref
// that X-Plane does not supply. Each index must be a real table slot: a negative one would become
// a huge size_t.
rref::Values values(const Items& items) {
  rref::Values v;
  for (auto [i, x] : items) {
    v.value[static_cast<std::size_t>(i)] = x;
    v.present.set(static_cast<std::size_t>(i));
  }
  return v;
}

struct GuessCase {
  const char* description;
  const char* type;
};

class ICAOGuess : public ::testing::TestWithParam<GuessCase> {};

// Rows overlap, so their order matters. "Airbus A320neo" must reach the A20N row before the plain
// A320 row, and "Airbus A350-1000" must give A35K although a bare "Airbus A350" gives A359. Letter
// case does not count, as "A321 NEO" shows, and a description that fits no row gives an empty
// type.
TEST_P(ICAOGuess, FirstMatchingRowWins) {
  EXPECT_EQ(inferICAOFromDescription(GetParam().description), GetParam().type) << GetParam().description;
}

// There is no name generator here because descriptions hold spaces and hyphens, which test names
// may not contain. The cases are numbered instead, and the failure message prints the description.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, ICAOGuess,
    ::testing::Values(GuessCase{"Boeing 737 MAX 8", "B738"}, GuessCase{"Boeing 737 MAX 9", "B38M"},
                      GuessCase{"Zibo 737MAX8", "B738"}, GuessCase{"Boeing 737-800", "B738"},
                      GuessCase{"Boeing 737-700", "B737"}, GuessCase{"Boeing 737-900ER", "B739"},
                      GuessCase{"Airbus A320neo", "A20N"}, GuessCase{"ToLiSS A321 NEO", "A21N"},
                      GuessCase{"Airbus A320", "A320"}, GuessCase{"Airbus A330-900neo", "A339"},
                      GuessCase{"Airbus A350-1000", "A35K"}, GuessCase{"Airbus A350-900 XWB", "A359"},
                      GuessCase{"Airbus A350", "A359"}, GuessCase{"Boeing 747-8 Intercontinental", "B748"},
                      GuessCase{"Boeing 777-300ER", "B77W"}, GuessCase{"Boeing 787-10", "B78X"},
                      GuessCase{"Boeing 787-9 Dreamliner", "B789"}, GuessCase{"Rotate MD-11", "MD11"},
                      GuessCase{"McDonnell Douglas MD-82", "MD82"}, GuessCase{"Embraer E195-E2", "E195"},
                      GuessCase{"Beechcraft King Air C90", "BE20"}, GuessCase{"Beechcraft King Air 350", "BE30"},
                      GuessCase{"Cessna Citation X", "C750"}, GuessCase{"Cessna 172 SP Skyhawk", "C172"},
                      GuessCase{"Cessna Grand Caravan", "C208"}, GuessCase{"Diamond DA62", "DA62"},
                      GuessCase{"Laminar Research Stinson L-5", ""}, GuessCase{"", ""}));

struct GearCase {
  const char* name;
  Items values;
  double gear;
};

class GearFallback : public ::testing::TestWithParam<GearCase> {};

// The comparison is exact, so an expected value that is not a binary fraction has to be written as
// a float. The nose gear case expects 0.4f, because 0.4f widened to double differs from 0.4.
TEST_P(GearFallback, Resolve) {
  auto v = values(GetParam().values);
  EXPECT_EQ(resolveGearDeploy(v), GetParam().gear);
}

// The cases walk down the fallback chain. A non-zero nose gear ratio wins even when a main gear
// reads 1.0; without it the larger main gear counts, so 0.25 and 0.75 give 0.75. Then either
// handle value is enough. When everything reads zero, fixed gear counts as down (1) and
// retractable gear as up (0).
INSTANTIATE_TEST_SUITE_P(
    Aircraft, GearFallback,
    ::testing::Values(
        GearCase{"nose_gear", {{kGearDeployRatio0, 0.4f}, {kGearDeployRatio1, 1.0f}, {kGearRetractable, 1}}, 0.4f},
        GearCase{
            "largest_main_gear", {{kGearDeployRatio1, 0.25f}, {kGearDeployRatio2, 0.75f}, {kGearRetractable, 1}}, 0.75},
        GearCase{"handle", {{kGearHandleDown, 1}, {kGearRetractable, 1}}, 1},
        GearCase{"handle_status", {{kGearHandleStatus, 1}, {kGearRetractable, 1}}, 1},
        GearCase{"fixed_gear_all_zero", {{kGearRetractable, 0}}, 1},
        GearCase{"retractable_all_zero", {{kGearRetractable, 1}}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct FlapCase {
  const char* name;
  Items values;
  double flaps;
};

class FlapFallback : public ::testing::TestWithParam<FlapCase> {};

TEST_P(FlapFallback, Resolve) {
  auto v = values(GetParam().values);
  EXPECT_DOUBLE_EQ(resolveFlapRatio(v), GetParam().flaps);
}

// Each of the first three cases also gives a lower source a different value, so a wrong order of
// precedence would show. Degrees are the last resort and fit a full scale of 40: 20 gives 0.5, 45
// would give 1.125 and is held at 1, and -5 is held at 0.
INSTANTIATE_TEST_SUITE_P(
    Aircraft, FlapFallback,
    ::testing::Values(FlapCase{"handle_deploy_ratio", {{kFlapHandleDeployRatio, 0.5f}, {kFlapRatio, 0.25f}}, 0.5},
                      FlapCase{"flap_ratio", {{kFlapRatio, 0.25f}, {kFlapRatioLegacy, 0.75f}}, 0.25},
                      FlapCase{"legacy_ratio", {{kFlapRatioLegacy, 0.75f}, {kFlap1Degrees, 10}}, 0.75},
                      FlapCase{"degrees_20", {{kFlap1Degrees, 20}}, 0.5},
                      FlapCase{"degrees_45", {{kFlap1Degrees, 45}}, 1},
                      FlapCase{"negative_degrees", {{kFlap1Degrees, -5}}, 0}, FlapCase{"none", {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BuildFrame, ConvertsUnitsAndCopiesTheIdentity) {
  // kOnGround and kPaused are left out on purpose: the checks for OnGround and IsPaused being
  // false rely on absent values reading as zero.
  auto v = values({{kLatitude, 47.4502f},
                   {kLongitude, -122.3088f},
                   {kElevation, 1000.0f},
                   {kHeightAGL, 100.0f},
                   {kIndicatedAirspeed, 140.0f},
                   {kGroundSpeed, 10.0f},
                   {kVerticalSpeed, -700.0f},
                   {kTrueHeading, 163.0f},
                   {kPitch, 2.5f},
                   {kBank, -3.0f},
                   {kVisibility, 9999.0f},
                   {kInCloud, 1},
                   {kGForceNormal, 1.3f},
                   {kOnRunway, 1},
                   {kZuluTime, 50400},
                   {kLocalTime, 21600},
                   {kSunPitch, 35.5f},
                   {kHasCrashed, 0},
                   {kSimSpeedActual, 2},
                   {kGearRetractable, 1}});
  AircraftIdentity id{"B738", "N738VA", "Boeing 737-800", "VNA123"};
  // The time is passed in instead of being read inside buildFrame, so the timestamp can be
  // compared exactly.
  const auto now = sim::Clock::now();
  sim::Frame f = buildFrame(v, id, now);
  EXPECT_EQ(f.Timestamp, now);
  EXPECT_EQ(f.Latitude, static_cast<double>(47.4502f)) << "widened from the 32-bit value";
  EXPECT_EQ(f.Longitude, static_cast<double>(-122.3088f));
  // Metres become feet with the factor 3.28084. The tolerance is tight enough to pin that factor:
  // dividing 1000 by 0.3048 gives about 3280.8399, which is off by 1e-4 and would fail.
  EXPECT_NEAR(f.Altitude, 3280.84, 1e-9);
  EXPECT_NEAR(f.AltitudeAGL, 328.084, 1e-9);
  // Ground speed arrives in metres per second and leaves in knots, 10 times 1.94384. The indicated
  // airspeed below is passed on unchanged.
  EXPECT_NEAR(f.GroundSpeed, 19.4384, 1e-9);
  EXPECT_EQ(f.IndicatedAirspeed, 140);
  EXPECT_EQ(f.VerticalSpeed, -700);
  EXPECT_EQ(f.Heading, 163);
  EXPECT_EQ(f.Pitch, 2.5);
  EXPECT_EQ(f.Bank, -3);
  EXPECT_FALSE(f.OnGround);
  EXPECT_TRUE(f.OnRunway);
  EXPECT_TRUE(f.InCloud);
  EXPECT_EQ(f.Visibility, 9999);
  // 1.3f widened to double is about 5e-8 away from 1.3, so an exact comparison would fail here,
  // unlike for 2.5 or 35.5.
  EXPECT_NEAR(f.GForceNormal, 1.3, 1e-6);
  EXPECT_EQ(f.AircraftType, "B738");
  EXPECT_EQ(f.AircraftReg, "N738VA");
  EXPECT_EQ(f.AircraftModel, "Boeing 737-800");
  EXPECT_EQ(f.Callsign, "VNA123");
  EXPECT_EQ(f.SimRate, 2);
  EXPECT_EQ(f.SimZuluTime, 50400);
  EXPECT_EQ(f.SimLocalTime, 21600);
  EXPECT_EQ(f.SunPitch, 35.5);
  EXPECT_TRUE(f.SimRunning);
  EXPECT_FALSE(f.IsPaused);
  // No gear ratio or handle is given, so the fallback chain runs to its end, and kGearRetractable
  // makes the result 0 instead of the 1 of fixed gear.
  EXPECT_EQ(f.GearPosition, 0);
  EXPECT_EQ(f.ApproachType, 0u);
  // This stays zero although the frame carries a vertical speed of -700.
  EXPECT_EQ(f.TouchdownVerticalSpeed, 0);
}

struct RateCase {
  const char* name;
  float paused;
  float speed;
  double rate;
};

class SimRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(SimRate, FromPauseAndSpeed) {
  // The empty braces stand for a blank identity and a default timestamp, neither of which matters
  // to the rate.
  sim::Frame f = buildFrame(values({{kPaused, GetParam().paused}, {kSimSpeedActual, GetParam().speed}}), {}, {});
  EXPECT_EQ(f.SimRate, GetParam().rate);
  EXPECT_EQ(f.IsPaused, GetParam().paused != 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SimRate,
                         ::testing::Values(RateCase{"paused", 1, 1, 0}, RateCase{"paused_fast", 1, 4, 0},
                                           RateCase{"quarter_speed_counts_as_real_time", 0, 0.25f, 1},
                                           RateCase{"half_speed", 0, 0.5f, 0.5}, RateCase{"real_time", 0, 1, 1},
                                           RateCase{"x16", 0, 16, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

struct EngineCase {
  const char* name;
  Items values;
  bool running;
};

class Engines : public ::testing::TestWithParam<EngineCase> {};

TEST_P(Engines, AnyOfThreeSigns) {
  EXPECT_EQ(buildFrame(values(GetParam().values), {}, {}).EnginesRunning, GetParam().running);
}

// Each sign is tested alone, so one is enough to count as running. The limits are strict: a flag
// of 0.5 is not running, and an N1 of exactly 15 is not, while 15.5 is.
INSTANTIATE_TEST_SUITE_P(Cases, Engines,
                         ::testing::Values(EngineCase{"running_flag", {{kEngineRunning0, 1}}, true},
                                           EngineCase{"running_flag_half", {{kEngineRunning0, 0.5f}}, false},
                                           EngineCase{"n1", {{kEngineN1, 15.5f}}, true},
                                           EngineCase{"n1_idle_below", {{kEngineN1, 15}}, false},
                                           EngineCase{"n1_percent", {{kN1Percent, 20}}, true},
                                           EngineCase{"all_off", {}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BuildFrame, NotANumberIsCleanedAndGroundJitterIsNoClimb) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto v = values({{kLatitude, nan},
                   {kGearDeployRatio0, nan},
                   {kOnGround, 1},
                   {kGroundSpeed, 5},
                   {kVerticalSpeed, 20},
                   {kSimSpeedActual, nan},
                   {kFlapHandleDeployRatio, std::numeric_limits<float>::infinity()}});
  sim::Frame f = buildFrame(v, {}, {});
  EXPECT_EQ(f.Latitude, 0);
  EXPECT_EQ(f.GearPosition, 0) << "a NaN gear ratio is not zero, so it passes to the cleaning";
  EXPECT_EQ(f.SimRate, 0);
  EXPECT_EQ(f.FlapPosition, 0);
  // The input was a climb of 20 with the aircraft on the ground and moving slowly, which is
  // reported as no vertical speed at all.
  EXPECT_EQ(f.VerticalSpeed, 0);
  EXPECT_TRUE(f.OnGround);
}

}  // namespace
}  // namespace vorna::xplane
