/*
 * Checks the rules applied to one simulator frame and the values derived from it: which readings
 * are cleaned, how the sim rate is printed, which aircraft name is chosen and how often to sample
 * at a given height. sanitizeFrame changes the frame in place, so those tests fill a Frame, call
 * it and read the same fields back. The other helpers are checked by return value alone, mostly at
 * the edges where a result switches.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sim/adapter.h"
#include "sim/frame.h"

namespace vorna::sim {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SanitizeFrame, NonFiniteBecomesZeroExceptTouchdownAndClocks) {
  Frame f;
  f.Latitude = kNaN;
  f.Longitude = -kInf;
  f.Altitude = kInf;
  f.AltitudeAGL = kNaN;
  f.IndicatedAirspeed = kNaN;
  f.GroundSpeed = kNaN;
  f.VerticalSpeed = kNaN;
  f.Heading = kNaN;
  f.Visibility = kInf;
  f.FlapPosition = kNaN;
  f.GearPosition = kNaN;
  f.AccelerationY = kNaN;
  f.GForceNormal = kNaN;
  f.SimRate = kNaN;
  f.SunPitch = kNaN;
  f.Pitch = kNaN;
  f.Bank = kNaN;
  f.TouchdownLat = kNaN;
  f.TouchdownVerticalSpeed = kInf;
  f.SimZuluTime = kNaN;
  f.SimLocalTime = kInf;
  sanitizeFrame(f);
  for (double v : {f.Latitude, f.Longitude, f.Altitude, f.AltitudeAGL, f.IndicatedAirspeed, f.GroundSpeed,
                   f.VerticalSpeed, f.Heading, f.Visibility, f.FlapPosition, f.GearPosition, f.AccelerationY,
                   f.GForceNormal, f.SimRate, f.SunPitch, f.Pitch, f.Bank}) {
    // NaN compares unequal to everything, so a reading left uncleaned fails here.
    EXPECT_EQ(v, 0.0);
  }
  // These four must come through unchanged; isnan is needed because an equality check on NaN can't
  // succeed.
  EXPECT_TRUE(std::isnan(f.TouchdownLat));
  EXPECT_TRUE(std::isinf(f.TouchdownVerticalSpeed));
  EXPECT_TRUE(std::isnan(f.SimZuluTime));
  EXPECT_TRUE(std::isinf(f.SimLocalTime));
}

struct JitterCase {
  bool onGround;
  double groundSpeed;
  double verticalSpeed;
  double expected;
};

class GroundJitter : public ::testing::TestWithParam<JitterCase> {};

// Vertical speed is zeroed only when all three conditions hold: on the ground, ground speed under
// 30 and vertical speed under 30 in size.
TEST_P(GroundJitter, SlowGroundVerticalSpeedIsNoise) {
  Frame f;
  f.OnGround = GetParam().onGround;
  f.GroundSpeed = GetParam().groundSpeed;
  f.VerticalSpeed = GetParam().verticalSpeed;
  sanitizeFrame(f);
  EXPECT_EQ(f.VerticalSpeed, GetParam().expected);
}

// Both limits are exclusive: 29 with -25 gives 0, while a ground speed of 30 or a vertical speed
// of -30 keeps the reading. The last case shows that airborne values stay, however slow the
// aircraft.
INSTANTIATE_TEST_SUITE_P(Cases, GroundJitter,
                         ::testing::Values(JitterCase{true, 29, -25, 0}, JitterCase{true, 30, -25, -25},
                                           JitterCase{true, 29, -30, -30}, JitterCase{true, 0, 29.9, 0},
                                           JitterCase{false, 10, -25, -25}));

TEST(FormatSimRate, WholeUpToOnePointTwoThenOneDecimalTiesToEven) {
  EXPECT_EQ(formatSimRate(1), "1x");
  EXPECT_EQ(formatSimRate(1.2), "1x");
  EXPECT_EQ(formatSimRate(1.25), "1.2x");
  EXPECT_EQ(formatSimRate(1.35), "1.4x");  // 1.35 is stored just above the tie
  EXPECT_EQ(formatSimRate(2), "2.0x");
  // Half is a tie between 0 and 1 and goes to the even 0, so slow rates print as 0x.
  EXPECT_EQ(formatSimRate(0.5), "0x");
  EXPECT_EQ(formatSimRate(0.25), "0x");
  EXPECT_EQ(formatSimRate(16), "16.0x");
}

struct TypeCase {
  std::string type;
  std::string model;
  std::string expected;
};

class PickAircraftType : public ::testing::TestWithParam<TypeCase> {};

TEST_P(PickAircraftType, Picks) { EXPECT_EQ(pickAircraftType(GetParam().type, GetParam().model), GetParam().expected); }

// A model such as B738 wins over the type, but a bare 737 is used only when the type is empty.
// Without a model, the text after AC_MODEL_ up to the next dot is taken; if nothing follows the
// marker, the type stays whole. Surrounding blanks are trimmed.
INSTANTIATE_TEST_SUITE_P(
    Cases, PickAircraftType,
    ::testing::Values(TypeCase{"Boeing", "B738", "B738"}, TypeCase{"Boeing", "737", "Boeing"},
                      TypeCase{"ATCCOM.AC_MODEL_A20N.0.text", "", "A20N"}, TypeCase{"", "", ""},
                      TypeCase{"", "737", "737"}, TypeCase{"  Cessna ", "  ", "Cessna"},
                      TypeCase{"x AC_MODEL_.C172", "", ".C172"},  // a leading dot keeps the whole rest
                      TypeCase{"AC_MODEL_.C172", "", ".C172"}, TypeCase{"AC_MODEL_", "", "AC_MODEL_"},
                      TypeCase{"AC_MODEL_B350", "", "B350"},
                      TypeCase{"TT:ATCCOM.AC_MODEL_A320.0.text", " A320 ", "A320"}));

// Each height limit belongs to the sparser band: 99 still gives 10, 100 already gives 5.
TEST(FrameRate, DenseNearTheGroundSparseInCruise) {
  Frame f;
  f.OnGround = true;
  f.AltitudeAGL = 5;
  EXPECT_EQ(frameRateForHeight(f), 10);
  f.OnGround = false;
  f.AltitudeAGL = 99;
  EXPECT_EQ(frameRateForHeight(f), 10);
  f.AltitudeAGL = 100;
  EXPECT_EQ(frameRateForHeight(f), 5);
  f.AltitudeAGL = 500;
  EXPECT_EQ(frameRateForHeight(f), 2);
  f.AltitudeAGL = 1000;
  EXPECT_EQ(frameRateForHeight(f), 1);
  f.OnGround = true;
  f.AltitudeAGL = 600;  // on the ground high above the reference: base rate
  EXPECT_EQ(frameRateForHeight(f), 1);
}

}  // namespace
}  // namespace vorna::sim
