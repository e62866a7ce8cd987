// Nearest-airport searches: compared with a plain scan over real rows, the radius boundary, and
// the order of airports at the same distance.

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "airport/support.h"
#include "aviation/airport.h"
#include "aviation/csv_reader.h"
#include "aviation/geo.h"

namespace vorna::aviation::airport {
namespace {

using test::fixture;
using test::loadText;

struct Point {
  std::string ident;
  double lat, lon;
};

// The kept rows of a fixture, read with the CSV reader alone.
std::vector<Point> keptRows(const std::string& name) {
  std::ifstream in(fixture(name), std::ios::binary);
  CsvReader reader(in);
  std::vector<Point> out;
  EXPECT_TRUE(reader.Next().value_or(false));
  while (reader.Next().value_or(false)) {
    std::string type(reader.Field(2));
    if (type != "large_airport" && type != "medium_airport" && type != "small_airport") continue;
    out.push_back({std::string(reader.Field(1)), std::stod(std::string(reader.Field(4))),
                   std::stod(std::string(reader.Field(5)))});
  }
  return out;
}

// The search as defined: every airport whose one-degree cell lies in the square window of
// ceil(max / 60) + 1 cells around the point's cell, in cell order and then row order.
std::vector<std::pair<double, std::string>> scan(const std::vector<Point>& rows, double lat, double lon, double maxNM) {
  int r = static_cast<int>(std::ceil(maxNM / 60));
  int latCell = static_cast<int>(std::floor(lat)), lonCell = static_cast<int>(std::floor(lon));
  std::vector<std::pair<double, std::string>> hits;
  for (int dy = -r - 1; dy <= r + 1; ++dy) {
    for (int dx = -r - 1; dx <= r + 1; ++dx) {
      for (const Point& p : rows) {
        if (static_cast<int>(std::floor(p.lat)) != latCell + dy ||
            static_cast<int>(std::floor(p.lon)) != lonCell + dx) {
          continue;
        }
        double d = geo::haversineNM(lat, lon, p.lat, p.lon);
        if (d <= maxNM) hits.emplace_back(d, p.ident);
      }
    }
  }
  std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return hits;
}

TEST(AirportNearest, AgreesWithAPlainScanOverRealRows) {
  // Two documents into one database: the grid must hold the rows of both.
  DB db = test::loadFile(fixture("benelux.csv"));
  {
    std::ifstream in(fixture("amsterdam_all_types.csv"), std::ios::binary);
    ASSERT_TRUE(db.LoadCSV(in).has_value());
  }
  std::vector<Point> rows = keptRows("benelux.csv");
  for (const Point& p : keptRows("amsterdam_all_types.csv")) rows.push_back(p);
  ASSERT_EQ(db.Count(), rows.size());

  std::vector<std::pair<double, double>> points;
  for (const Point& p : rows) {
    points.emplace_back(p.lat, p.lon);
    points.emplace_back(p.lat + 0.031, p.lon - 0.047);
    points.emplace_back(p.lat - 0.066, p.lon + 0.052);
  }
  for (double lat = 49.3; lat < 53.8; lat += 0.37) {
    for (double lon = 2.4; lon < 7.5; lon += 0.41) points.emplace_back(lat, lon);
  }

  int compared = 0;
  for (double radius : {2.0, 5.0, 15.0, 40.0, 60.0, 61.0, 150.0}) {
    for (auto [lat, lon] : points) {
      auto expected = scan(rows, lat, lon, radius);
      auto nearest = db.Nearest(lat, lon, radius);
      ASSERT_EQ(nearest.has_value(), !expected.empty()) << lat << "," << lon << " r=" << radius;
      if (nearest) {
        EXPECT_EQ(nearest->Airport->Ident, expected.front().second) << lat << "," << lon << " r=" << radius;
        EXPECT_EQ(nearest->DistNM, expected.front().first);
        ++compared;
      }
      auto list = db.NearestN(lat, lon, radius, 4);
      ASSERT_EQ(list.size(), std::min<std::size_t>(4, expected.size()));
      for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].Airport->Ident, expected[i].second) << lat << "," << lon << " r=" << radius << " #" << i;
        EXPECT_EQ(list[i].DistNM, expected[i].first);
      }
    }
  }
  EXPECT_GT(compared, 500);
}

TEST(AirportNearest, FindsSchipholFromItsRunway) {
  DB db = test::loadFile(fixture("amsterdam_all_types.csv"));
  // Threshold of runway 18R, about 2 NM north-west of the reference point.
  auto hit = db.Nearest(52.3617, 4.7119, 5);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->Airport->Ident, "EHAM");
  EXPECT_NEAR(hit->DistNM, 3.7, 0.2);
}

// Shortest text that reads back as the same double, so a CSV row carries the exact position.
std::string exactText(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

DB oneAirport(const std::string& ident, double lat, double lon) {
  return loadText("id,ident,type,name,latitude_deg,longitude_deg,iso_country\n1," + ident + ",small_airport,N," +
                  exactText(lat) + "," + exactText(lon) + ",XX\n");
}

// A search point due south of (airportLat, lon) from which haversineNM gives exactly `nm`.
// Latitudes near 0 are dense enough that bisection on the search point reaches the exact value.
std::optional<double> searchLatitudeAtExactly(double airportLat, double lon, double nm) {
  auto dist = [&](double lat) { return geo::haversineNM(lat, lon, airportLat, lon); };
  double lo = -1e-3, hi = 1e-3;  // dist(lo) > nm > dist(hi) for an airport about nm north of 0
  if (!(dist(lo) > nm && dist(hi) < nm)) return std::nullopt;
  for (int i = 0; i < 400 && lo < hi; ++i) {
    double mid = lo + (hi - lo) / 2;
    double d = dist(mid);
    if (d == nm) return mid;
    if (d > nm) {
      if (lo == mid) break;
      lo = mid;
    } else {
      if (hi == mid) break;
      hi = mid;
    }
  }
  return std::nullopt;
}

TEST(AirportNearest, RadiusIsInclusive) {
  const double lon = 10.25;
  const double airportLat = 5.0 / geo::kEarthRadiusNM * 180 / M_PI;
  auto searchLat = searchLatitudeAtExactly(airportLat, lon, 5.0);
  ASSERT_TRUE(searchLat.has_value()) << "no search point gives exactly 5.0 NM";
  const double lat = *searchLat;
  double beyond = lat + 5.1 / geo::kEarthRadiusNM * 180 / M_PI;

  DB at5 = oneAirport("AT50", airportLat, lon);
  auto hit = at5.Nearest(lat, lon, 5.0);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->DistNM, 5.0);
  EXPECT_EQ(at5.NearestN(lat, lon, 5.0, 3).size(), 1u);

  DB at51 = oneAirport("AT51", beyond, lon);
  EXPECT_FALSE(at51.Nearest(lat, lon, 5.0).has_value());
  EXPECT_TRUE(at51.NearestN(lat, lon, 5.0, 3).empty());
  EXPECT_TRUE(at51.Nearest(lat, lon, 5.2).has_value());
}

// Airports at exactly the same distance: Nearest keeps the first one met (lower-latitude cell
// first, then row order), NearestN puts the one met later first.
struct TieCase {
  const char* name;
  const char* rows;  // after the header
  double lat, lon;   // search point
  const char* nearest;
  const char* firstOfList;
};

void PrintTo(const TieCase& c, std::ostream* os) { *os << c.name; }

class TieTest : public ::testing::TestWithParam<TieCase> {};

TEST_P(TieTest, NearestAndNearestNBreakTiesOppositeWays) {
  const TieCase& c = GetParam();
  DB db = loadText(std::string("id,ident,type,name,latitude_deg,longitude_deg,iso_country\n") + c.rows);
  auto hit = db.Nearest(c.lat, c.lon, 10);
  ASSERT_TRUE(hit.has_value());
  auto list = db.NearestN(c.lat, c.lon, 10, 5);
  ASSERT_EQ(list.size(), 2u);
  ASSERT_EQ(list[0].DistNM, list[1].DistNM) << "the fixture must place both at the same distance";
  EXPECT_EQ(hit->Airport->Ident, c.nearest);
  EXPECT_EQ(list[0].Airport->Ident, c.firstOfList);
}

INSTANTIATE_TEST_SUITE_P(
    Ties, TieTest,
    ::testing::Values(
        // North and south of a point on a cell edge: the southern one is in the lower cell and
        // wins although it comes later in the file.
        TieCase{"DifferentCells", "1,NRTH,small_airport,N,0.0625,10.5,XX\n2,STH,small_airport,S,-0.0625,10.5,XX\n", 0.0,
                10.5, "STH", "NRTH"},
        // East and west in the same cell: the earlier row wins.
        TieCase{"SameCell", "1,EAST,small_airport,E,50.5,10.5625,XX\n2,WEST,small_airport,W,50.5,10.4375,XX\n", 50.5,
                10.5, "EAST", "WEST"}),
    [](const ::testing::TestParamInfo<TieCase>& info) { return std::string(info.param.name); });

TEST(AirportNearest, NearestNKeepsTheClosestN) {
  DB db = test::loadFile(fixture("benelux.csv"));
  // Between Brussels and Antwerp.
  auto two = db.NearestN(51.0, 4.45, 100, 2);
  ASSERT_EQ(two.size(), 2u);
  auto all = db.NearestN(51.0, 4.45, 100, 1000);
  ASSERT_GT(all.size(), 2u);
  EXPECT_EQ(two[0].Airport, all[0].Airport);
  EXPECT_EQ(two[1].Airport, all[1].Airport);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](auto& a, auto& b) { return a.DistNM < b.DistNM; }));
  EXPECT_EQ(db.Nearest(51.0, 4.45, 100)->Airport, all[0].Airport);
}

TEST(AirportNearest, NothingToFind) {
  DB empty = newDB();
  EXPECT_EQ(empty.Count(), 0u);
  EXPECT_EQ(empty.GetByIdent("EHAM"), nullptr);
  EXPECT_FALSE(empty.Nearest(52.3, 4.7, 5).has_value());
  EXPECT_TRUE(empty.NearestN(52.3, 4.7, 5, 3).empty());

  DB db = test::loadFile(fixture("benelux.csv"));
  EXPECT_TRUE(db.NearestN(52.3, 4.7, 50, 0).empty());
  EXPECT_TRUE(db.NearestN(52.3, 4.7, 50, -1).empty());
  EXPECT_FALSE(db.Nearest(52.3, 4.7, -1).has_value());
  EXPECT_FALSE(db.Nearest(std::nan(""), 4.7, 5).has_value());
  EXPECT_FALSE(db.Nearest(52.3, 4.7, std::nan("")).has_value());
  // Far out at sea.
  EXPECT_FALSE(db.Nearest(55.5, 3.0, 15).has_value());
}

}  // namespace
}  // namespace vorna::aviation::airport
