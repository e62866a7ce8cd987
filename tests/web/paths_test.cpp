// The logbook overlay of the map page: which flights become lines and arcs, which airports get
// dots, and the answer of "/api/flights/paths" over HTTP.

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>

#include "aviation/airport.h"
#include "aviation/geo.h"
#include "served.h"
#include "web/paths.h"

namespace vorna::web {
namespace {

using nlohmann::json;

// A handful of real airports, and two on the equator placed for the arc segment counts.
std::shared_ptr<const aviation::airport::DB> smallWorld() {
  // Along the equator a difference in longitude is the great-circle angle itself, so an airport
  // can be placed at an exact distance by adding degrees. One nautical mile is 180 / (pi * R)
  // degrees; 1010 of them added to the 0.5 of ZZ00 put ZZ10 1010 NM to its east.
  const double degPerNM = 180.0 / (M_PI * aviation::geo::kEarthRadiusNM);
  std::ostringstream csv;
  // Some rows carry a special case that tests below depend on: KJFK has a blank name, and TWIN has
  // another ident but the same coordinates as ZZ00. The stream writes the computed longitudes with
  // six significant digits, an error of a few hundredths of a mile at most, so a distance placed
  // exactly on a segment boundary could tip either way.
  csv << "\"id\",\"ident\",\"type\",\"name\",\"latitude_deg\",\"longitude_deg\",\"elevation_ft\",\"iso_country\"\n"
      << "1,\"EGLL\",\"large_airport\",\"London Heathrow Airport\",51.4706,-0.461941,83,\"GB\"\n"
      << "2,\"EGKK\",\"large_airport\",\"London Gatwick Airport\",51.148102,-0.190278,202,\"GB\"\n"
      << "3,\"EDDF\",\"large_airport\",\"Frankfurt am Main Airport\",50.033333,8.570556,364,\"DE\"\n"
      << "4,\"KJFK\",\"large_airport\",\"\",40.639447,-73.779317,13,\"US\"\n"
      << "5,\"ZZ00\",\"small_airport\",\"Origin\",0,0.5,0,\"XX\"\n"
      << "6,\"ZZ10\",\"small_airport\",\"Ten Ten\",0," << 0.5 + 1010 * degPerNM << ",0,\"XX\"\n"
      << "7,\"ZZ80\",\"small_airport\",\"Eight Thousand\",0," << 0.5 + 8000 * degPerNM << ",0,\"XX\"\n"
      << "8,\"ZZ03\",\"small_airport\",\"Three Hundred\",0," << 0.5 + 300 * degPerNM << ",0,\"XX\"\n"
      << "9,\"TWIN\",\"small_airport\",\"Same Spot\",0,0.5,0,\"XX\"\n";
  auto db = std::make_shared<aviation::airport::DB>();
  std::istringstream in(csv.str());
  // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void. After
  // a failed load the database is still returned, and the tests that look up airports then fail as
  // well.
  EXPECT_TRUE(db->LoadCSV(in).has_value());
  return db;
}

aviation::PhaseRecord at(const char* phase, double lat, double lon) {
  aviation::PhaseRecord p;
  p.PhaseName = phase;
  p.Latitude = lat;
  p.Longitude = lon;
  return p;
}

// The defaults describe a completed flight of our own: one day landing, and a source that
// isImported answers false for. Tests that need a flight still in the air set DayLandings back to
// 0, and those about imports replace Source.
logbook::Entry flight(std::string id, std::string from, std::string to,
                      std::vector<aviation::PhaseRecord> phases = {}) {
  logbook::Entry e;
  e.ID = std::move(id);
  e.DepartureICAO = std::move(from);
  e.ArrivalICAO = std::move(to);
  e.Date = *parseRFC3339("2025-03-07T10:00:00Z");
  e.DayLandings = 1;
  e.Source = "vornalog";
  if (!phases.empty()) e.Phases = std::move(phases);
  return e;
}

// Parsing throws on malformed JSON, so a broken answer fails the test by itself. The skip counts
// are assigned, not added, so a struct used for two calls holds the counts of the last one.
json overlayOf(const std::vector<logbook::Entry>& flights, const aviation::airport::DB* db,
               OverlaySkips* skips = nullptr) {
  auto o = buildFlightPaths(flights, db);
  if (skips) *skips = o.skips;
  return json::parse(o.json);
}

TEST(FlightPaths, TrackedFlightKeepsItsPositionsWithoutTheNullIsland) {
  auto db = smallWorld();
  // Three phases go in and two points come out: the sample at 0, 0 stands for a missing position,
  // and drawing it would pull the line to the Gulf of Guinea and back.
  auto e = flight("a", "EDDF", "EGLL", {at("Taxi", 50.03, 8.57), at("Cruise", 0, 0), at("Landing", 51.47, -0.45)});
  e.AircraftType = " b738 ";
  e.Date += std::chrono::milliseconds(250);
  std::string text = buildFlightPaths({e}, db.get()).json;
  // Compared as text, since a parsed json object sorts its keys and would hide a change in their
  // order or in how the numbers are written. The comparison stops before "date", which is checked
  // on its own below.
  EXPECT_EQ(text.substr(0, text.find("\"date\"")),
            R"({"paths":[{"id":"a","from":"EDDF","to":"EGLL","points":[[50.03,8.57],[51.47,-0.45]],)");
  json j = json::parse(text);
  EXPECT_EQ(j["paths"][0]["date"], "2025-03-07T10:00:00.25Z");
  EXPECT_EQ(j["paths"][0]["aircraft"], "B738");
  // Both flags are left out of the object when they don't apply, rather than written as false.
  EXPECT_FALSE(j["paths"][0].contains("arc"));
  EXPECT_FALSE(j["paths"][0].contains("imported"));
}

TEST(FlightPaths, FlightWithoutPositionsGetsAnArcBetweenItsAirports) {
  auto db = smallWorld();
  // Lower case and a leading blank still find the airports. Only the lookup normalises the codes;
  // the answer repeats them unchanged.
  json j = overlayOf({flight("b", "egll", " EGKK")}, db.get());
  ASSERT_EQ(j["paths"].size(), 1u);
  const auto& p = j["paths"][0];
  EXPECT_EQ(p["from"], "egll");  // as stored
  EXPECT_EQ(p["to"], " EGKK");
  EXPECT_EQ(p["arc"], true);
  ASSERT_EQ(p["points"].size(), 9u);  // about 22 NM: the minimum of 8 segments
  // Points are latitude first, then longitude. Index 0 and index 8 are the ends of the 8 segments,
  // and the tight tolerance demands that the arc begins and ends at the airports themselves.
  EXPECT_NEAR(p["points"][0][0].get<double>(), 51.4706, 1e-9);
  EXPECT_NEAR(p["points"][8][1].get<double>(), -0.190278, 1e-9);
}

TEST(FlightPaths, ArcSegmentsFollowTheDistance) {
  auto db = smallWorld();
  struct Case {
    const char* to;
    std::size_t points;
  };
  // Points are segments plus one. 300 NM gets the minimum of 8 segments and so 9 points, 1010 NM
  // gets 20 and so 21, and 8000 NM gets 100 and so 101.
  for (auto c : {Case{"ZZ03", 9}, Case{"ZZ10", 21}, Case{"ZZ80", 101}}) {
    EXPECT_EQ(airportArc(db.get(), "ZZ00", c.to).size(), c.points) << c.to;
  }
  EXPECT_TRUE(airportArc(nullptr, "EGLL", "EGKK").empty());
  // With the same start and end there is no direction to draw in, so the result is empty instead
  // of nine copies of one point.
  EXPECT_TRUE(greatCircleArc(8, 10, 20, 10, 20).empty());
}

TEST(FlightPaths, GreatCircleGoesTheShortWayOverThePole) {
  // Between two points on opposite meridians at 80 degrees north the great circle crosses the pole.
  auto arc = greatCircleArc(2, 80, 0, 80, 180);
  // Two segments make arc[1] the halfway point. The ends are 10 degrees from the pole on either
  // side, so halfway is latitude 90; its longitude has no meaning there and is not checked.
  ASSERT_EQ(arc.size(), 3u);
  EXPECT_NEAR(arc[1].first, 90, 1e-6);
}

TEST(FlightPaths, SkippedFlightsAreCountedByReason) {
  auto db = smallWorld();
  auto midAir = flight("m", "EDDF", "EGLL", {at("Takeoff", 50, 8), at("Cruise", 51, 5)});
  midAir.DayLandings = 0;
  // The same phases as midAir, also ending in cruise, but the default landing stays in place. That
  // landing is what tells an arrived flight from one that stopped in mid-air, so this one is
  // drawn.
  auto landedAfterCruise = flight("l", "EDDF", "EGLL", {at("Takeoff", 50, 8), at("Cruise", 51, 5)});
  OverlaySkips skips;
  // Besides the two above, each flight meets a different reason: EGLL and egll are one field
  // despite their case, a lone blank is no code, XXXX is not in the list, and ZZ00 to TWIN has two
  // known idents at one spot, which gives an empty arc and counts as other.
  json j = overlayOf({midAir, landedAfterCruise, flight("s", "EGLL", "egll"), flight("b", "EGLL", " "),
                      flight("u", "EGLL", "XXXX"), flight("o", "ZZ00", "TWIN")},
                     db.get(), &skips);
  // Comparing the whole struct also catches a flight counted under two reasons at once.
  EXPECT_EQ(skips, (OverlaySkips{.midAir = 1, .sameField = 1, .blankICAO = 1, .unknownICAO = 1, .other = 1}));
  ASSERT_EQ(j["paths"].size(), 1u);
  EXPECT_EQ(j["paths"][0]["id"], "l");

  // Without an airport list nothing without positions can be placed.
  overlayOf({flight("n", "EGLL", "EGKK")}, nullptr, &skips);
  EXPECT_EQ(skips.unknownICAO, 1);
}

TEST(FlightPaths, AirportsAreTalliedSortedAndOnlyWhenKnown) {
  auto db = smallWorld();
  auto midAir = flight("m", "KJFK", "EGLL", {at("Takeoff", 40, -73), at("GoAround", 41, -70)});
  midAir.DayLandings = 0;
  // EDDF gets 2, from the arrival of flight 1 and the departure of flight 2, whose code is stored
  // as " eddf". EGLL gets 3, one from each numbered flight; flight 3 counts there although its
  // destination is unknown and adds no airport of its own.
  json j = overlayOf({flight("1", "EGLL", "EDDF"), flight("2", " eddf", "EGLL"), flight("3", "EGLL", "XXXX"), midAir},
                     db.get());
  ASSERT_EQ(j["airports"].size(), 3u);
  EXPECT_EQ(
      j["airports"][0],
      json::parse(R"({"icao":"EDDF","name":"Frankfurt am Main Airport","lat":50.033333,"lon":8.570556,"flights":2})"));
  EXPECT_EQ(j["airports"][1]["icao"], "EGLL");
  EXPECT_EQ(j["airports"][1]["flights"], 3);  // the mid-air flight never arrived there
  // An airport with a blank name has no "name" key, rather than an empty one.
  EXPECT_EQ(j["airports"][2], json::parse(R"({"icao":"KJFK","lat":40.639447,"lon":-73.779317,"flights":1})"));
  EXPECT_EQ(overlayOf({flight("1", "EGLL", "EDDF")}, nullptr)["airports"], json::array());
}

TEST(FlightPaths, ImportedAndAircraftLabels) {
  struct Case {
    const char* source;
    bool imported;
  };
  for (auto c : {Case{"vornalog", false}, Case{"", false}, Case{"volanta", true}}) {
    EXPECT_EQ(isImported(c.source), c.imported) << c.source;
  }
  EXPECT_EQ(canonicalAircraftLabel("b738"), "B738");
  EXPECT_EQ(canonicalAircraftLabel("my jet"), "MY JET");
  EXPECT_EQ(canonicalAircraftLabel("  "), "");
}

TEST(FlightPaths, TextsAreSafeInsideAScript) {
  // The ids and codes hold characters that could end a script element. The source ends in a byte
  // that is not valid UTF-8, which must neither break the JSON nor stop the flight from counting
  // as imported.
  auto e = flight("</script>", "<b>", "&", {at("Taxi", 1, 1), at("Taxi", 2, 2)});
  e.Source = "x\xff";
  std::string text = buildFlightPaths({e}, nullptr).json;
  EXPECT_EQ(text.find('<'), std::string::npos);
  EXPECT_EQ(text.find('&'), std::string::npos);
  json j = json::parse(text);
  EXPECT_EQ(j["paths"][0]["id"], "</script>");
  EXPECT_EQ(j["paths"][0]["imported"], true);
}

class FlightPathsRoute : public testing::ServedWeb {};

TEST_F(FlightPathsRoute, AnswersTheOverlayOfTheLogbook) {
  // Airports and flights are put in place before start(). The expected three airports are EGLL,
  // EGKK and EDDF, with EGLL shared by both flights.
  airports = smallWorld();
  store->flights = {flight("1", "EGLL", "EGKK"), flight("2", "EDDF", "EGLL", {at("Taxi", 50, 8), at("Taxi", 51, 0)})};
  start();
  auto r = get("/api/flights/paths");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  ASSERT_FALSE(r.body.empty());
  EXPECT_EQ(r.body.back(), '\n');
  json j = json::parse(r.body);
  EXPECT_EQ(j["paths"].size(), 2u);
  EXPECT_EQ(j["airports"].size(), 3u);
}

TEST_F(FlightPathsRoute, EmptyAnswersWhenTheLogbookIsEmptyOrFails) {
  start();
  EXPECT_EQ(get("/api/flights/paths").body, "{\"paths\":[],\"airports\":[]}\n");
  // A listing that fails gives the same 200 and the same body as an empty logbook, so the page
  // needs no separate error path.
  store->failList = true;
  auto r = get("/api/flights/paths");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"paths\":[],\"airports\":[]}\n");
}

// A logbook that says when it changed and counts how often the overlay's flights were listed.
class CountingStore : public testing::FakeStore {
 public:
  Result<std::vector<logbook::Route>> ListRoutes(int limit) override {
    // Counted before the call is passed on, so that a listing that fails is counted too.
    ++listed;
    return FakeStore::ListRoutes(limit);
  }
  // The cache can only notice a change through this number. Tests that alter the flights must
  // raise it themselves.
  std::optional<std::uint64_t> Generation() override { return generation; }
  int listed = 0;
  std::uint64_t generation = 1;
};

TEST(FlightPathsCache, KeepsTheAnswerUntilTheLogbookChanges) {
  auto airports = smallWorld();
  CountingStore db;
  db.flights = {flight("1", "EGLL", "EGKK"), flight("2", "EDDF", "EGLL", {at("Taxi", 50, 8), at("Taxi", 51, 0)})};
  FlightPathsCache cache;
  auto first = cache.Get(db, airports.get());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->json, buildFlightPaths(db.flights, airports.get()).json + "\n");
  EXPECT_EQ(cache.Get(db, airports.get()), first);
  // Still 1 after two calls: the second was answered without asking the store for its flights.
  EXPECT_EQ(db.listed, 1);

  db.flights.pop_back();
  ++db.generation;
  auto second = cache.Get(db, airports.get());
  ASSERT_TRUE(second);
  EXPECT_EQ(db.listed, 2);
  EXPECT_EQ(second->json, buildFlightPaths(db.flights, airports.get()).json + "\n");
  // The first answer is still held and read after the cache has moved on to the second, and it
  // keeps its old text.
  EXPECT_NE(second->json, first->json);

  // A failed listing is not kept; the next request tries again.
  ++db.generation;
  db.failList = true;
  EXPECT_FALSE(cache.Get(db, airports.get()));
  db.failList = false;
  EXPECT_TRUE(cache.Get(db, airports.get()));
  // Four listings in all: the first build, the rebuild after the change, the one that failed and
  // the retry after it. The generation did not move between the last two, so a remembered failure
  // would have left the count at 3.
  EXPECT_EQ(db.listed, 4);
}

TEST(FlightPathsCache, AStoreThatCannotTellBuildsEveryTime) {
  testing::FakeStore db;
  // The flight has positions of its own, so it is drawn although no airport list is given.
  db.flights = {flight("1", "EDDF", "EGLL", {at("Taxi", 50, 8), at("Taxi", 51, 0)})};
  FlightPathsCache cache;
  auto first = cache.Get(db, nullptr);
  db.flights.clear();
  auto second = cache.Get(db, nullptr);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->json, second->json);
}

class MapPage : public testing::ServedWeb {};

TEST_F(MapPage, CarriesTheIconStyleAndTileSettingsAsScriptSafeJSON) {
  sync->prefs = Preferences{};
  sync->prefs->iconStyle = "plane";
  sync->prefs->themeMode = "light";
  ServerConfig cfg = config();
  // The closing tag inside the URL would end the page's script early if it were written as it
  // stands.
  cfg.MapPageTilesDark = "http://tiles.test/dark/{z}/{y}/{x}?a=</script>";
  start(cfg);
  auto r = get("/");
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("class=\"theme-light\""), std::string::npos);
  auto at = r.body.find("window.__mapConfig = ");
  ASSERT_NE(at, std::string::npos);
  auto end = r.body.find(";</script>", at);
  // 21 is the length of "window.__mapConfig = ", so the cut holds just the JSON between the
  // assignment and the semicolon before the closing tag. Parsing gives the URL back unchanged,
  // while the raw form must not appear anywhere in the page.
  json config = json::parse(r.body.substr(at + 21, end - at - 21));
  EXPECT_EQ(config["iconStyle"], "plane");
  EXPECT_EQ(config["tiles"]["dark"], "http://tiles.test/dark/{z}/{y}/{x}?a=</script>");
  EXPECT_EQ(r.body.find("?a=</script>"), std::string::npos);
  for (const char* script :
       {"/static/leaflet.js", "/static/header-status.js", "/static/onboarding.js", "/static/map.js"})
    EXPECT_NE(r.body.find(script), std::string::npos) << script;
  EXPECT_EQ(get("/static/map.js").status, 200);
  EXPECT_EQ(get("/static/map.css").status, 200);
}

TEST_F(MapPage, OnlyTheRootPathIsTheMap) {
  start();
  for (const char* path : {"/index.html", "/map", "/logbook/"}) {
    auto r = get(path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_NE(r.body.find("id=\"back-to-logbook\""), std::string::npos) << path;
  }
}

}  // namespace
}  // namespace vorna::web
