// The map's overlay from the logbook's stored routes is the overlay of the flights themselves, byte
// for byte: for flights saved with their routes, for flights of an older logbook filled by the
// migration, and for flights whose route is not filled yet.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "../store/sample_flight.h"
#include "aviation/airport.h"
#include "store/sqlite.h"
#include "support/process.h"
#include "web/paths.h"
#include "web/store_flights.h"

namespace vorna::web {
namespace {

namespace fs = std::filesystem;
using logbook::Entry;
using store::testing::at;
using store::testing::sampleFlight;

std::shared_ptr<const aviation::airport::DB> airports() {
  std::istringstream csv(
      "\"id\",\"ident\",\"type\",\"name\",\"latitude_deg\",\"longitude_deg\",\"elevation_ft\",\"iso_country\"\n"
      "1,\"EGLL\",\"large_airport\",\"London Heathrow Airport\",51.4706,-0.461941,83,\"GB\"\n"
      "2,\"EGKK\",\"large_airport\",\"London Gatwick Airport\",51.148102,-0.190278,202,\"GB\"\n"
      "3,\"EDDF\",\"large_airport\",\"Frankfurt am Main Airport\",50.033333,8.570556,364,\"DE\"\n"
      "4,\"LOWW\",\"large_airport\",\"Vienna <Schwechat> & Co\",48.110298,16.5697,600,\"AT\"\n");
  auto db = std::make_shared<aviation::airport::DB>();
  EXPECT_TRUE(db->LoadCSV(csv).has_value());
  return db;
}

aviation::PhaseRecord phase(const char* name, double lat, double lon) {
  aviation::PhaseRecord p;
  p.PhaseName = name;
  p.Latitude = lat;
  p.Longitude = lon;
  return p;
}

void execSQL(const fs::path& file, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

// Every way a flight is drawn or left out: a flown track, a track broken by positions without a
// fix, an arc for want of positions, a flight that ended in the air, one landed after a cruise,
// imported ones, blank and unknown airports, a deleted flight and one from the cloud.
class StoredRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = open();
    ASSERT_TRUE(db);
    std::vector<Entry> flights;
    for (int i = 0; i < 12; ++i) flights.push_back(sampleFlight(at(2025, 3, 1 + i, 9, 0, 0), 4, 4));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    flights[1].Phases = {
        {phase("Taxi", 50.03, 8.57), phase("Cruise", 0, 0), phase("Landing", nan, 16.5), phase("Taxi", 48.11, -0.0)}};
    flights[2].Phases.reset();
    flights[2].ArrivalICAO = " egll ";
    flights[3].DayLandings = flights[3].NightLandings = 0;
    flights[3].Phases = {{phase("Takeoff", 50, 8), phase("Cruise", 51, 5)}};
    flights[4].Phases = {{phase("Takeoff", 50, 8), phase("Cruise", 51, 5)}};
    flights[5].Source = "volanta";
    flights[5].Phases = {{phase("Cruise", 50, 8)}};
    flights[6].DepartureICAO = "";
    flights[6].Phases->clear();
    flights[7].ArrivalICAO = "ZZZZ";
    flights[7].Phases.reset();
    flights[8].ArrivalICAO = "EDDF";
    flights[8].Phases.reset();
    flights[9].AircraftType = " b738 ";
    for (Entry& e : flights) ASSERT_TRUE(db->Insert(e));
    ASSERT_TRUE(db->MarkDeleted(flights[10].ID));
    Entry cloud = sampleFlight(at(2025, 2, 1, 9, 0, 0), 4, 4);
    cloud.ID = "cloud-1";
    cloud.Source = "cloud";
    ASSERT_TRUE(db->UpsertFromCloud(cloud, "2025-02-02T00:00:00Z"));
    expected = overlayOfFlights(*db);
    ASSERT_TRUE(db->Close());
  }

  fs::path path() const { return tmp.Path() / "logbook.db"; }
  std::shared_ptr<store::SQLite> open() {
    auto db = store::SQLite::Open(path());
    EXPECT_TRUE(db) << db.error().Text();
    return db ? std::shared_ptr<store::SQLite>(std::move(*db)) : nullptr;
  }
  // From the whole flights, phase records and all.
  std::string overlayOfFlights(store::SQLite& db) {
    auto flights = db.List(kOverlayFlightLimit, 0);
    EXPECT_TRUE(flights);
    return flights ? buildFlightPaths(*flights, world.get()).json : "";
  }
  // As the map asks for it.
  std::string overlayServed(std::shared_ptr<store::SQLite> db) {
    StoreFlights<store::SQLite> flights(std::move(db));
    FlightPathsCache cache;
    auto answer = cache.Get(flights, world.get());
    EXPECT_TRUE(answer);
    return answer ? answer->json : "";
  }

  vorna::testing::TempDir tmp;
  std::shared_ptr<const aviation::airport::DB> world = airports();
  std::string expected;
};

TEST_F(StoredRoutes, DrawTheSameOverlayAsTheFlightsThemselves) {
  auto db = open();
  ASSERT_TRUE(db);
  EXPECT_EQ(overlayServed(db), expected + "\n");
  // Every kind of flight is in there, so the comparison covers each.
  EXPECT_NE(expected.find("\"arc\":true"), std::string::npos);
  EXPECT_NE(expected.find("\"imported\":true"), std::string::npos);
  EXPECT_NE(expected.find("[[50.03,8.57],[0,16.5],[48.11,-0]]"), std::string::npos) << expected;
  EXPECT_EQ(expected.find("ZZZZ"), std::string::npos);
}

TEST_F(StoredRoutes, AnOlderLogbookIsFilledAtOpenAndDrawsTheSame) {
  execSQL(path(),
          "DROP INDEX idx_flights_route_unfilled; ALTER TABLE flights DROP COLUMN route_points;"
          "ALTER TABLE flights DROP COLUMN route_last_phase;");
  auto db = open();
  ASSERT_TRUE(db);
  EXPECT_EQ(overlayServed(db), expected + "\n");
  EXPECT_EQ(overlayOfFlights(*db), expected);
}

TEST_F(StoredRoutes, FlightsNotYetFilledAreDrawnFromTheirPhases) {
  auto db = open();
  ASSERT_TRUE(db);
  execSQL(path(), "UPDATE flights SET route_points = NULL, route_last_phase = 'Cruise' WHERE rowid % 2 = 0");
  EXPECT_EQ(overlayServed(db), expected + "\n");
}

TEST_F(StoredRoutes, ADamagedStoredRouteCostsOnlyThatFlightsPositions) {
  auto db = open();
  ASSERT_TRUE(db);
  execSQL(path(), "UPDATE flights SET route_points = '[[50,8],\"</script>' WHERE rowid = 1");
  const std::string answer = overlayServed(db);
  ASSERT_TRUE(nlohmann::json::accept(answer)) << answer;
  auto j = nlohmann::json::parse(answer);
  ASSERT_EQ(j["paths"].size(), nlohmann::json::parse(expected)["paths"].size());
  // The first flight stored is drawn as an arc between its airports now.
  auto arcsToVienna = [](const nlohmann::json& overlay) {
    int n = 0;
    for (const auto& p : overlay["paths"]) n += p.value("arc", false) && p["to"] == "LOWW";
    return n;
  };
  EXPECT_EQ(arcsToVienna(j), arcsToVienna(nlohmann::json::parse(expected)) + 1);
  EXPECT_EQ(answer.find("script"), std::string::npos);
}

}  // namespace
}  // namespace vorna::web
