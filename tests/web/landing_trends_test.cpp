// The landings page's averages, best and worst, and summary per aircraft type.
#include "web/landing_trends.h"

#include <gtest/gtest.h>

namespace vorna::web {
namespace {

// Without dist the row stands for an unmeasured landing, whatever its other values; that is how
// the cases below tell the two kinds apart.
logbook::LandingRow row(const char* id, const char* type, double rate, std::optional<std::int64_t> dist = std::nullopt,
                        double dev = 0, std::int64_t score = 0, double g = 0) {
  logbook::LandingRow r;
  r.ID = id;
  r.AircraftType = type;
  r.TouchdownRate = rate;
  r.TouchdownDistM = dist;
  r.CenterlineDevM = dev;
  r.LandingScore = score;
  r.TouchdownGForce = g;
  r.Landings = 1;
  return r;
}

TEST(LandingTrends, AveragesCountOnlyWhatWasMeasured) {
  // Offsets count by their size; the unmeasured landing adds to the rate only; a rate of 0 (not
  // recorded) to nothing but the count.
  const std::vector<logbook::LandingRow> rows = {row("a", "C172", 100, 300, -2, 60, 1.2),
                                                 row("b", "C172", -300, 500, 4, 40, 1.4), row("c", "A20N", 200),
                                                 row("d", "A20N", 0)};
  // Worked through: rate (100 + 300 + 200) / 3 = 200, with the sign of -300 dropped and the 0 left
  // out; offset (2 + 4) / 2 = 3; distance (300 + 500) / 2 = 400.
  const auto t = landingTrends(rows);
  EXPECT_EQ(t.all.landings, 4);
  EXPECT_EQ(t.all.measured, 2);
  EXPECT_DOUBLE_EQ(t.all.rateFpm, 200);
  EXPECT_DOUBLE_EQ(t.all.centerlineOffsetM, 3);
  EXPECT_DOUBLE_EQ(t.all.touchdownDistM, 400);
  EXPECT_DOUBLE_EQ(t.all.score, 50);
  EXPECT_DOUBLE_EQ(t.all.g, 1.3);
  ASSERT_EQ(t.byAircraft.size(), 2u);
  EXPECT_EQ(t.byAircraft[0].aircraftType, "A20N");  // two each: by type
  EXPECT_EQ(t.byAircraft[0].averages.measured, 0);
  // The recorded 200 alone; counting the 0 would give 100.
  EXPECT_DOUBLE_EQ(t.byAircraft[0].averages.rateFpm, 200);
  // The unrecorded 0 must not win as the softest touchdown.
  EXPECT_DOUBLE_EQ(t.byAircraft[0].softestRateFpm, 200);
  EXPECT_EQ(t.byAircraft[1].bestScore, 60);
  EXPECT_DOUBLE_EQ(t.byAircraft[1].softestRateFpm, 100);
}

// Best and worst are indices into the rows passed in, empty when there are none. Among measured
// landings the score decides first, then the rate.
TEST(LandingTrends, BestAndWorst) {
  const struct {
    const char* name;
    std::vector<logbook::LandingRow> rows;
    std::optional<std::size_t> best, worst;
  } cases[] = {
      {"none", {}, std::nullopt, std::nullopt},
      {"one is both", {row("a", "C172", 120)}, 0, 0},
      {"by score among the measured",
       {row("a", "C172", 300, 300, 0, 50), row("b", "C172", 90, 300, 0, 70), row("c", "C172", 50, 300, 0, 20)},
       1,
       2},
      {"only measured landings compete once there is one",
       {row("a", "C172", 40), row("b", "C172", 500, 900, 0, 5), row("c", "C172", 900)},
       1,
       1},
      {"the same score: the softer touchdown",
       {row("a", "C172", 300, 300, 0, 60), row("b", "C172", 100, 300, 0, 60)},
       1,
       0},
      {"unmeasured by the softer rate", {row("a", "C172", -400), row("b", "C172", 150), row("c", "C172", 600)}, 1, 2},
      {"ties keep the earlier landing", {row("a", "C172", 100, 300, 0, 60), row("b", "C172", 100, 300, 0, 60)}, 0, 0},
  };
  for (const auto& c : cases) {
    // In the unmeasured case the sizes 400, 150 and 600 are compared, so index 1 is best and 2
    // worst. Where one landing is measured, the unmeasured 40 is softer than its 500 but does not
    // compete, so index 1 is both.
    const auto t = landingTrends(c.rows);
    EXPECT_EQ(t.best, c.best) << c.name;
    EXPECT_EQ(t.worst, c.worst) << c.name;
  }
}

}  // namespace
}  // namespace vorna::web
