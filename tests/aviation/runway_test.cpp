/*
 * Pins how runway records convert feet to metres and how they are written as JSON. A table drives
 * the length methods through truncation and negative cases, and the record tests compare exact
 * text, so key names, key order and the leaving out of zero members cannot change unnoticed.
 */
#include "aviation/runway.h"

#include <gtest/gtest.h>

namespace vorna::aviation {
namespace {

struct LengthCase {
  std::int64_t lengthFt, displacedFt;
  std::int64_t usableFt, usableM, lengthM, displacedM;
};

class RunwayLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(RunwayLengthTest, MetresAreTruncated) {
  RunwayEnd r;
  r.LengthFt = GetParam().lengthFt;
  r.DisplacedThresholdFt = GetParam().displacedFt;
  EXPECT_EQ(r.UsableLengthFt(), GetParam().usableFt);
  EXPECT_EQ(r.UsableLengthM(), GetParam().usableM);
  EXPECT_EQ(r.LengthM(), GetParam().lengthM);
  EXPECT_EQ(r.DisplacedThresholdM(), GetParam().displacedM);
}

// Usable metres come from usable feet, not from the two metre figures: 8843 ft gives 2695, while
// 3000 - 304 would give 2696. A displacement longer than the runway gives a negative length, with
// no clamp to zero.
INSTANTIATE_TEST_SUITE_P(Table, RunwayLengthTest,
                         ::testing::Values(LengthCase{10000, 0, 10000, 3048, 3048, 0},
                                           LengthCase{9843, 1000, 8843, 2695, 3000, 304},   // 2695.35, 3000.15, 304.8
                                           LengthCase{3, 0, 3, 0, 0, 0},                    // 0.9144 m
                                           LengthCase{1000, 1500, -500, -152, 304, 457}));  // -152.4 towards zero

TEST(RunwayRecords, JsonKeysInFieldOrder) {
  RunwayEnd r;
  r.AirportIdent = "LSZH";
  r.RunwayIdent = "14";
  r.Latitude = 47.4825;
  r.Longitude = 8.5369;
  r.ElevationFt = 1416;
  r.HeadingDegT = 137.5;
  r.LengthFt = 10827;
  r.WidthFt = 197;
  r.Surface = "asphalt";
  r.OppositeIdent = "32";
  r.OppositeLatitude = 47.4586;
  r.OpositeLongitude = 8.5706;
  r.OppositeDisplacedThresholdFt = 1476;
  const std::string text = json::toJSON(r);
  // The displacement was never set, yet its key is written with 0; this record leaves nothing out.
  EXPECT_EQ(text, R"({"airport_ident":"LSZH","runway_ident":"14","latitude":47.4825,"longitude":8.5369,)"
                  R"("elevation_ft":1416,"heading_deg_t":137.5,"displaced_threshold_ft":0,"length_ft":10827,)"
                  R"("width_ft":197,"surface":"asphalt","opposite_ident":"32","opposite_latitude":47.4586,)"
                  R"("opposite_longitude":8.5706,"opposite_displaced_threshold_ft":1476})");
  auto back = json::fromJSON<RunwayEnd>(text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, r);
}

TEST(RunwayRecords, UncomputedRolloutAndLiftoffMembersAreOmittedWhenZero) {
  LandingAnalysis la;
  TakeoffAnalysis ta;
  EXPECT_EQ(json::toJSON(la).find("rollout_"), std::string::npos);
  EXPECT_EQ(json::toJSON(ta).find("liftoff_vs_fpm"), std::string::npos);
  la.RolloutSampleCount = 3;
  la.RolloutDistM = 812.5;
  ta.LiftoffVS = 1250;
  // The match also fixes the place of the rollout members, just before remaining_ft, and shows
  // that those still zero stay out between them.
  EXPECT_NE(json::toJSON(la).find(R"("rollout_sample_count":3,"rollout_dist_m":812.5,"remaining_ft")"),
            std::string::npos);
  // The closing brace makes liftoff_vs_fpm the last key, and ground_roll_ft is written even at 0.
  EXPECT_NE(json::toJSON(ta).find(R"("ground_roll_ft":0,"liftoff_vs_fpm":1250})"), std::string::npos);
}

}  // namespace
}  // namespace vorna::aviation
