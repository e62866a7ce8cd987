/*
 * Checks how well a SimBrief plan fits a flown entry and how the planned figures compare with the
 * flown ones. MatchScore adds 30 points for the origin, 30 for the destination, 20 for the
 * aircraft type and up to 20 for how shortly before the flight the plan was fetched.
 * PlannedVsActual gives no result without a plan.
 */
#include "logbook/entry.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vorna::logbook {
namespace {

using namespace std::chrono_literals;

const Instant kFlightStart = parseRFC3339("2024-05-01T10:00:00Z").value();

struct ScoreCase {
  std::string name;
  std::string origin, destination, type;
  // Positive means fetched before the flight began, negative after it.
  Instant::duration fetchedBeforeFlight;
  std::int64_t want;
};

class MatchScoreTest : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(MatchScoreTest, Scored) {
  Entry e;
  e.DepartureICAO = "EDDF";
  e.ArrivalICAO = "LSZH";
  e.AircraftType = "A320";
  e.Date = kFlightStart;
  SimBriefOFP plan;
  plan.Origin = GetParam().origin;
  plan.Destination = GetParam().destination;
  plan.AircraftICO = GetParam().type;
  plan.FetchedAt = kFlightStart - GetParam().fetchedBeforeFlight;
  EXPECT_EQ(plan.MatchScore(e), GetParam().want);
}

// The time part is 20 up to one hour, falls evenly to 0 at four hours and drops its fraction:
// three hours give 20 * (1 - 2/3) = 6.67, so 80 + 6 = 86.
INSTANTIATE_TEST_SUITE_P(
    Table, MatchScoreTest,
    ::testing::Values(ScoreCase{"AllMatchWithinTheHour", "EDDF", "LSZH", "A320", 30min, 100},
                      ScoreCase{"ExactlyOneHour", "EDDF", "LSZH", "A320", 1h, 100},
                      ScoreCase{"TwoHoursBefore", "EDDF", "LSZH", "A320", 2h, 93},  // 20 * (1 - 1/3) = 13.33
                      ScoreCase{"FetchedAtTheStart", "EDDF", "LSZH", "A320", 0s, 100},
                      ScoreCase{"FetchedAfterTheFlightBegan", "EDDF", "LSZH", "A320", -1s, 80},
                      ScoreCase{"ExactlyFourHoursEarnsZero", "EDDF", "LSZH", "A320", 4h, 80},
                      ScoreCase{"JustUnderFourHours", "EDDF", "LSZH", "A320", 4h - 1min, 80},  // 0.11 truncated
                      ScoreCase{"ThreeHoursBefore", "EDDF", "LSZH", "A320", 3h, 86},           // 6.67 truncated
                      ScoreCase{"FourHoursAndANanosecond", "EDDF", "LSZH", "A320", 4h + 1ns, 80},
                      ScoreCase{"OnlyOrigin", "EDDF", "LFPG", "B738", 10h, 30},
                      ScoreCase{"ComparisonIsCaseSensitive", "eddf", "lszh", "a320", 10h, 0}),
    [](const auto& info) { return info.param.name; });

TEST(MatchScore, EmptyOriginMatchesUnknownDeparture) {
  Entry e;
  e.ArrivalICAO = "LSZH";
  SimBriefOFP plan;
  plan.Destination = "LSZH";
  EXPECT_EQ(plan.MatchScore(e), 30 + 30 + 20 + 20);  // both dates zero: fetched "at the start"
  // The plan still has the zero time, now centuries before the flight, so the last 20 points go.
  e.Date = kFlightStart;
  EXPECT_EQ(plan.MatchScore(e), 30 + 30 + 20);
}

// The gap is 584 years, while 64-bit nanoseconds reach about 292. The 80 points come from empty
// texts that match.
TEST(MatchScore, InstantsCenturiesApartDoNotOverflow) {
  Entry e;
  e.Date = parseRFC3339("2262-01-01T00:00:00Z").value();
  SimBriefOFP plan;
  plan.FetchedAt = parseRFC3339("1678-01-01T00:00:00Z").value();
  EXPECT_EQ(plan.MatchScore(e), 80);
}

TEST(PlannedVsActual, AbsentWithoutAPlan) { EXPECT_FALSE(Entry{}.PlannedVsActual().has_value()); }

TEST(PlannedVsActual, ComparesBlockTimeAndCopiesThePlan) {
  Entry e;
  e.SimTotalTime = 2.5;
  SimBriefOFP plan;
  plan.TimeBlock = 140;
  plan.FuelTrip = 5200;
  plan.Route = "SULUS UZ29 TORPA";
  plan.CruiseFL = 360;
  e.SimBriefOFP = plan;
  const auto c = e.PlannedVsActual();
  ASSERT_TRUE(c.has_value());
  // 2.5 h are 150 min, 10 over the planned 140.
  EXPECT_EQ(*c, (FlightComparison{140, 2.5, 10, 5200, "SULUS UZ29 TORPA", 360}));
  // 120 min against 140 gives a negative difference.
  e.SimTotalTime = 2;
  EXPECT_DOUBLE_EQ(e.PlannedVsActual()->TimeDiffMin, -20);
}

}  // namespace
}  // namespace vorna::logbook
