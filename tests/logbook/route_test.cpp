// A flight's route for the map: which positions it keeps, and which stored texts can go into an
// answer as they are.

#include "logbook/route.h"

#include <gtest/gtest.h>

#include <limits>

namespace vorna::logbook {
namespace {

aviation::PhaseRecord at(const char* name, double lat, double lon) {
  aviation::PhaseRecord p;
  p.PhaseName = name;
  p.Latitude = lat;
  p.Longitude = lon;
  return p;
}

TEST(Route, KeepsThePositionsInOrderWithoutTheOnesWithoutAFix) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    PhaseList phases;
    const char* points;
    const char* last;
  };
  // A position is dropped when both coordinates are 0, which includes -0.0 and values that are not
  // finite: (inf, -inf) becomes (0, 0) and goes, while (nan, 8) becomes (0, 8) and stays. The last
  // phase is taken from the full list, so "Descent" is reported although its position was dropped.
  const Case cases[] = {
      {std::nullopt, "[]", ""},
      {PhaseList(std::in_place), "[]", ""},
      {PhaseList({at("Taxi", 50.03, 8.57), at("Cruise", 0, 0), at("Landing", 1e-7, -0.25)}),
       "[[50.03,8.57],[1e-7,-0.25]]", "Landing"},
      // As stored and read back: a number that is not finite is 0.
      {PhaseList({at("Climb", nan, 8), at("Cruise", inf, -inf), at("Descent", -0.0, 0)}), "[[0,8]]", "Descent"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(routePoints(c.phases), c.points);
    EXPECT_EQ(routeLastPhase(c.phases), c.last);
    // Ties writer and checker together: whatever routePoints produces has to pass isRoutePoints.
    EXPECT_TRUE(isRoutePoints(routePoints(c.phases)));
  }
}

TEST(Route, OnlyTheFormItWritesGoesIntoAnAnswerAsItIs) {
  // Exponents with a capital E or a plus sign and a negative zero are valid JSON numbers and pass
  // too.
  for (const char* good : {"[]", "[[1,2]]", "[[50.03,8.57],[-0,16.5]]", "[[1e-7,1E+21],[0.5,-12.25e3]]"}) {
    EXPECT_TRUE(isRoutePoints(good)) << good;
  }
  // Some of these are valid JSON, such as "[ [1,2]]" and "null", but not in the compact form of
  // number pairs.
  for (const char* bad :
       {"",         "[",        "]",        "[[1,2]",   "[[1,2],]",     "[[1]]",     "[[1,2,3]]", "[[\"a\",1]]",
        "[[1,2]]x", "[ [1,2]]", "[[01,2]]", "[[1.,2]]", "[[-,2]]",      "[[1e,2]]",  "[[NaN,2]]", "{}",
        "null",     "[[1,2e]]", "[[1,2.]]", "[[1,-]]",  "[[1,2],[3,4]", "[[1,2]],]", "[[1,2]]]"}) {
    EXPECT_FALSE(isRoutePoints(bad)) << bad;
  }
}

TEST(Route, AFlightHasALineWithTwoPositions) {
  Route r;
  for (auto [points, line] : {std::pair{"[]", false}, {"[[1,2]]", false}, {"[[1,2],[3,4]]", true}}) {
    r.Points = points;
    EXPECT_EQ(hasLine(r), line) << points;
  }
}

}  // namespace
}  // namespace vorna::logbook
