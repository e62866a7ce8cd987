#include "aviation/geo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

namespace vorna::aviation::geo {
namespace {

Instant utc(const char* text) {
  auto t = parseRFC3339(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t.value_or(Instant{});
}

double degMin(double deg, double min) { return deg + min / 60; }

// Published great-circle distances between real airports (Great Circle Mapper, WGS-84 ellipsoid).
// The sphere differs from the ellipsoid by up to half a percent, which bounds the tolerance.
struct AirportPair {
  const char* name;
  double lat1, lon1, lat2, lon2;
  double publishedNM;
};

class AirportDistanceTest : public ::testing::TestWithParam<AirportPair> {};

TEST_P(AirportDistanceTest, MatchesPublishedDistance) {
  const AirportPair& p = GetParam();
  EXPECT_NEAR(haversineNM(p.lat1, p.lon1, p.lat2, p.lon2), p.publishedNM, p.publishedNM * 0.005);
  EXPECT_NEAR(haversineM(p.lat1, p.lon1, p.lat2, p.lon2), p.publishedNM * 1852, p.publishedNM * 1852 * 0.005);
  // Symmetric.
  EXPECT_DOUBLE_EQ(haversineNM(p.lat1, p.lon1, p.lat2, p.lon2), haversineNM(p.lat2, p.lon2, p.lat1, p.lon1));
}

INSTANTIATE_TEST_SUITE_P(Published, AirportDistanceTest,
                         ::testing::Values(AirportPair{"KJFK_EGLL", 40.639801, -73.7789, 51.4706, -0.461941, 2999},
                                           AirportPair{"KLAX_KJFK", 33.942501, -118.407997, 40.639801, -73.7789, 2151},
                                           AirportPair{"KLAX_YSSY", 33.942501, -118.407997, -33.946098, 151.177002,
                                                       6507}),
                         [](const auto& info) { return std::string(info.param.name); });

// The worked example of the Aviation Formulary (Ed Williams): LAX (33°57'N 118°24'W) to
// JFK (40°38'N 73°47'W) is 0.623585 radians of arc, initial true course 1.150035 radians.
constexpr double kLaxLat = 33 + 57 / 60.0, kLaxLon = -(118 + 24 / 60.0);
constexpr double kJfkLat = 40 + 38 / 60.0, kJfkLon = -(73 + 47 / 60.0);

TEST(Geodesy, FormularyDistanceAndCourse) {
  EXPECT_NEAR(haversine(kLaxLat, kLaxLon, kJfkLat, kJfkLon, 1.0), 0.623585, 1e-6);
  EXPECT_NEAR(toRad(bearing(kLaxLat, kLaxLon, kJfkLat, kJfkLon)), 1.150035, 1e-6);
}

TEST(Geodesy, FormularyRadialPoint) {
  // 100 NM from LAX on the 066 radial is 34°37'N 116°33'W (published to the minute).
  const LatLon p = projectMeters(kLaxLat, kLaxLon, 66, 100 * 1852);
  EXPECT_NEAR(p.Lat, degMin(34, 37), 1.0 / 60);
  EXPECT_NEAR(p.Lon, -degMin(116, 33), 1.0 / 60);
}

TEST(Geodesy, FormularyCrossTrack) {
  // D (34°30'N 116°30'W) lies about 7 NM right of the LAX–JFK course, about 99 NM along it.
  const double xtd = crossTrackDistance(kLaxLat, kLaxLon, kJfkLat, kJfkLon, 34.5, -116.5);
  const double atd = distanceAlongRunway(kLaxLat, kLaxLon, kJfkLat, kJfkLon, 34.5, -116.5);
  EXPECT_NEAR(xtd / 1852, 7, 0.5);
  EXPECT_NEAR(atd / 1852, 99, 1);
}

TEST(Geodesy, OneDegreeOfLatitude) {
  EXPECT_EQ(haversineM(10, 20, 10, 20), 0);
  EXPECT_NEAR(haversineM(0, 0, 1, 0), 111194.9, 0.05);
  EXPECT_NEAR(haversineNM(0, 0, 1, 0), 60.0405, 0.00005);
}

TEST(Geodesy, AntipodesDoNotBreakTheFormula) {
  EXPECT_NEAR(haversineM(0, 0, 0, 180), std::numbers::pi * kEarthRadiusM, 1e-6);
  EXPECT_NEAR(haversineM(45, 10, -45, -170), std::numbers::pi * kEarthRadiusM, 1);
}

struct BearingCase {
  double lat2, lon2, want;
};

class BearingTest : public ::testing::TestWithParam<BearingCase> {};

TEST_P(BearingTest, FromOrigin) {
  const double b = bearing(0, 0, GetParam().lat2, GetParam().lon2);
  EXPECT_NEAR(b, GetParam().want, 1e-9);
  EXPECT_GE(b, 0);
  EXPECT_LT(b, 360);
}

INSTANTIATE_TEST_SUITE_P(Cardinal, BearingTest,
                         ::testing::Values(BearingCase{1, 0, 0}, BearingCase{0, 1, 90}, BearingCase{-1, 0, 180},
                                           BearingCase{0, -1, 270}, BearingCase{1, -1e-20, 0}));

TEST(Geodesy, CrossAndAlongTrackAtRunwayScale) {
  // A line heading north from (47, 8); a point 100 m east of its start is 100 m right.
  const LatLon east = projectMeters(47, 8, 90, 100);
  EXPECT_NEAR(crossTrackDistance(47, 8, 47.03, 8, east.Lat, east.Lon), 100, 0.01);
  EXPECT_NEAR(distanceAlongRunway(47, 8, 47.03, 8, east.Lat, east.Lon), 0, 0.01);
  const LatLon west = projectMeters(47, 8, 270, 100);
  EXPECT_NEAR(crossTrackDistance(47, 8, 47.03, 8, west.Lat, west.Lon), -100, 0.01);

  const LatLon ahead = projectMeters(47, 8, 0, 1500);
  EXPECT_NEAR(distanceAlongRunway(47, 8, 47.03, 8, ahead.Lat, ahead.Lon), 1500, 0.01);
  const LatLon behind = projectMeters(47, 8, 180, 300);
  EXPECT_NEAR(distanceAlongRunway(47, 8, 47.03, 8, behind.Lat, behind.Lon), -300, 0.01);

  // Line points 0.5 m apart give no direction to measure along.
  const LatLon close = projectMeters(47, 8, 0, 0.5);
  EXPECT_EQ(distanceAlongRunway(47, 8, close.Lat, close.Lon, ahead.Lat, ahead.Lon), 0);
}

TEST(Geodesy, ProjectionWrapsTheDateLine) {
  const LatLon p = projectMeters(0, 179.999, 90, 1000);
  EXPECT_NEAR(p.Lon, -179.992, 0.0001);
  EXPECT_NEAR(p.Lat, 0, 1e-9);
  const LatLon q = projectMeters(0, -179.999, 270, 1000);
  EXPECT_NEAR(q.Lon, 179.992, 0.0001);
}

struct HeadingCase {
  double a, b, diff;
};

class HeadingDiffTest : public ::testing::TestWithParam<HeadingCase> {};

TEST_P(HeadingDiffTest, SmallestAngle) {
  EXPECT_DOUBLE_EQ(absHeadingDiff(GetParam().a, GetParam().b), GetParam().diff);
  EXPECT_DOUBLE_EQ(absHeadingDiff(GetParam().b, GetParam().a), GetParam().diff);
}

INSTANTIATE_TEST_SUITE_P(Table, HeadingDiffTest,
                         ::testing::Values(HeadingCase{10, 350, 20}, HeadingCase{0, 180, 180},
                                           HeadingCase{90, 270.5, 179.5}, HeadingCase{725, 5, 0},
                                           HeadingCase{-90, 90, 180}, HeadingCase{123.25, 123.25, 0}));

struct NormalizeCase {
  double in, out;
};

class NormalizeTest : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeTest, IntoHalfTurns) { EXPECT_DOUBLE_EQ(normalizeHeading(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(Table, NormalizeTest,
                         ::testing::Values(NormalizeCase{180, 180}, NormalizeCase{-180, -180}, NormalizeCase{181, -179},
                                           NormalizeCase{-181, 179}, NormalizeCase{540, 180}, NormalizeCase{-540, -180},
                                           NormalizeCase{359.5, -0.5}, NormalizeCase{1080.25, 0.25}));

TEST(Geodesy, NormalizingGarbageEndsInsteadOfLooping) {
  EXPECT_TRUE(std::isnan(normalizeHeading(std::numeric_limits<double>::infinity())));
  EXPECT_LE(std::fabs(normalizeHeading(1e300)), 180);
}

TEST(Geodesy, CrossCountryNeedsMoreThanFiftyNM) {
  // Along a meridian one NM is 1/60.0405 of a degree on this sphere.
  EXPECT_FALSE(isCrossCountry(47, 8, 47 + 49.99 / 60.0405, 8));
  EXPECT_TRUE(isCrossCountry(47, 8, 47 + 50.01 / 60.0405, 8));
  EXPECT_FALSE(isCrossCountry(47, 8, 47, 8));
}

// Sun positions from published references. The model is a low-precision one (its declination
// is off by up to about a degree), so each tolerance says how close it must come.
struct SunCase {
  const char* name;
  const char* time;
  double lat, lon;
  double elevation;
  double tolerance;
};

class SunElevationTest : public ::testing::TestWithParam<SunCase> {};

TEST_P(SunElevationTest, MatchesReference) {
  const SunCase& c = GetParam();
  EXPECT_NEAR(sunElevation(utc(c.time), c.lat, c.lon), c.elevation, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Published, SunElevationTest,
    ::testing::Values(
        // NREL Solar Position Algorithm (Reda & Andreas 2004), its worked example: Golden, CO,
        // 17 Oct 2003 12:30:30 at UTC-7, topocentric zenith 50.11162°.
        SunCase{"NrelSpaExample", "2003-10-17T12:30:30-07:00", 39.742476, -105.1786, 90 - 50.11162, 1.5},
        // Royal Observatory Greenwich (51°28'38"N) at local solar noon on the solstices: the
        // sun stands 90° - 51.477° ± 23.44° (obliquity of the ecliptic).
        SunCase{"GreenwichJuneNoon", "2024-06-20T12:02:00Z", 51.4772, -0.0015, 90 - 51.4772 + 23.44, 0.3},
        SunCase{"GreenwichDecemberNoon", "2024-12-21T11:58:00Z", 51.4772, -0.0015, 90 - 51.4772 - 23.44, 0.3},
        // Published sunrise and sunset for London on 21 June 2024: 04:43 and 21:21 BST, when the
        // sun's centre is 0.833° below the horizon (refraction and semi-diameter).
        SunCase{"LondonSunrise", "2024-06-21T03:43:00Z", 51.5074, -0.1278, -0.833, 0.3},
        SunCase{"LondonSunset", "2024-06-21T20:21:00Z", 51.5074, -0.1278, -0.833, 0.3},
        // Equinox day at noon UTC on the equator at Greenwich's meridian: near the zenith, less
        // the equation of time (about 7.5 minutes, so 1.9° of hour angle).
        SunCase{"EquinoxEquator", "2024-03-21T12:00:00Z", 0, 0, 88.1, 0.3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SunElevation, CivilTwilightCountsAsDay) {
  // London, 21 Dec 2024: sunset 15:53, end of civil twilight 16:34 GMT.
  EXPECT_FALSE(isNight(utc("2024-12-21T12:00:00Z"), 51.5074, -0.1278));
  EXPECT_FALSE(isNight(utc("2024-12-21T16:20:00Z"), 51.5074, -0.1278));
  EXPECT_TRUE(isNight(utc("2024-12-21T16:50:00Z"), 51.5074, -0.1278));
  EXPECT_TRUE(isNight(utc("2024-12-21T23:00:00Z"), 51.5074, -0.1278));
}

TEST(SunElevation, TheNightRuleIsStrictlyBelowMinusSix) {
  // Walk through dusk second by second: the first night second is the first one below -6°.
  Instant t = utc("2024-12-21T16:20:00Z");
  while (!isNight(t, 51.5074, -0.1278)) {
    EXPECT_GE(sunElevation(t, 51.5074, -0.1278), -6);
    t += std::chrono::seconds(1);
    ASSERT_LT(t, utc("2024-12-21T17:00:00Z"));
  }
  EXPECT_LT(sunElevation(t, 51.5074, -0.1278), -6);
  EXPECT_GT(sunElevation(t, 51.5074, -0.1278), -6.01);
}

TEST(SunElevation, DoesNotDependOnTheComputersTimeZone) {
  const Instant t = utc("2024-06-21T03:43:00+05:30");
  const double before = sunElevation(t, 51.5074, -0.1278);
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  ::setenv("TZ", "Pacific/Kiritimati", 1);
  ::tzset();
  const double after = sunElevation(t, 51.5074, -0.1278);
  if (old) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  EXPECT_EQ(before, after);
  EXPECT_NEAR(before, sunElevation(utc("2024-06-20T22:13:00Z"), 51.5074, -0.1278), 1e-12);
}

}  // namespace
}  // namespace vorna::aviation::geo
