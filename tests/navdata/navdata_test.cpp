/*
 * Checks the runway look-up chain from matching a position to a runway end, through deriving ends
 * from a simulator's facility record, to caching, source choice and the lookup dump. Most tests
 * build an MSFSSource around a FakeMSFS, whose answers are computed from the fixture's runway
 * ends, so what comes back can be compared with the same fixture. The fake also counts requests,
 * which tells a cache hit from a fresh request, and its connected and hang switches imitate a
 * closed or silent simulator. The resolver tests add stub sources to control which source is
 * available.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "aviation/geo.h"
#include "aviation/runway_fixture.h"
#include "core/deadline.h"
#include "navdata/debug_dump.h"
#include "navdata/match.h"
#include "navdata/msfs_fakes.h"
#include "navdata/msfs_source.h"
#include "navdata/resolver.h"
#include "support/process.h"

namespace vorna::navdata {
namespace {

using aviation::RunwayEnd;
using testfixture::fixtureEnd;
using testfixture::fixtureRunwayEnds;
using testfixture::RunwayFrame;

// Keeps the fixture's order; an airport the fixture lacks gives an empty vector.
std::vector<RunwayEnd> airportEnds(std::string_view icao) {
  std::vector<RunwayEnd> out;
  for (const auto& e : fixtureRunwayEnds()) {
    if (e.AirportIdent == icao) out.push_back(e);
  }
  return out;
}

// Each of the six ends takes a turn as the one used. The point lies only 6 m (landing) or 3 m
// (takeoff) off its centreline, so position separates the parallels, while the heading, a few
// degrees off, separates an end from its reciprocal, which shares the same strip.
TEST(RunwayMatch, PicksTheEndUsedAmongParallelAndReciprocalRunways) {
  const auto ends = airportEnds("KSEA");  // 16L/34R, 16C/34C, 16R/34L about 240 m apart
  ASSERT_EQ(ends.size(), 6u);
  for (const RunwayEnd& want : ends) {
    SCOPED_TRACE(want.RunwayIdent);
    const auto td = RunwayFrame(want).At(420, 6);
    auto got = matchLandingRunway(ends, want.HeadingDegT + 4, td.lat, td.lon);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->RunwayIdent, want.RunwayIdent);
    const auto rot = RunwayFrame(want).At(1500, -3);
    auto tk = matchTakeoffRunway(ends, want.HeadingDegT - 2, rot.lat, rot.lon);
    ASSERT_TRUE(tk);
    EXPECT_EQ(tk->RunwayIdent, want.RunwayIdent);
  }
}

// The two heading checks bracket the tolerance: 30 degrees off must still match and 40 must not.
// The far point lies 1.6 runway lengths before the threshold, with the length converted from feet
// to metres, and must fail even with a perfect heading.
TEST(RunwayMatch, NothingOffHeadingFarAwayOrWithoutRunways) {
  const auto ends = airportEnds("YSSY");
  const RunwayEnd& e = ends.front();
  const auto td = RunwayFrame(e).At(400, 0);
  EXPECT_FALSE(matchLandingRunway(ends, e.HeadingDegT + 40, td.lat, td.lon));
  EXPECT_TRUE(matchLandingRunway(ends, e.HeadingDegT + 30, td.lat, td.lon));
  const auto far = RunwayFrame(e).At(-1.6 * e.LengthFt * 0.3048, 0);
  EXPECT_FALSE(matchLandingRunway(ends, e.HeadingDegT, far.lat, far.lon));
  EXPECT_FALSE(matchLandingRunway({}, 0, td.lat, td.lon));
}

// The runway is centred on longitude 0 at the equator and heads east, so its ends lie 1500 m
// either side. 111194.93 is the metres in one degree on a sphere of radius 6371 km. Feet are cut,
// not rounded: 3000 m is 9842.5 ft and gives 9842, 45 m is 147.6 ft and gives 147.
TEST(MSFSFacility, RunwayEndsFromCentreHeadingAndLength) {
  simconnect::RunwayFacility r;
  r.LengthM = 3000;
  r.WidthM = 45;
  r.HeadingDegT = 90;
  r.PrimaryNumber = 9;
  r.SecondaryNumber = 27;
  r.Surface = 4;
  auto ends = deriveRunwayEnds("TEST", r);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].RunwayIdent, "09");
  EXPECT_EQ(ends[1].RunwayIdent, "27");
  EXPECT_EQ(ends[0].HeadingDegT, 90);
  EXPECT_EQ(ends[1].HeadingDegT, 270);
  EXPECT_NEAR(ends[0].Longitude * 111194.93, -1500, 0.01);
  EXPECT_NEAR(ends[1].Longitude * 111194.93, 1500, 0.01);
  EXPECT_EQ(ends[0].LengthFt, 9842);
  EXPECT_EQ(ends[0].WidthFt, 147);
  EXPECT_EQ(ends[0].Surface, "ASP");
  EXPECT_EQ(ends[0].OppositeIdent, "27");
  EXPECT_EQ(ends[1].OpositeLongitude, ends[0].Longitude);

  // A displaced threshold moves the end's own position inwards: -1500 + 300 = -1200 m. The
  // reciprocal end carries the same figure, 984 ft, as its opposite displacement.
  r.PrimaryThresholdLengthM = 300;
  ends = deriveRunwayEnds("TEST", r);
  EXPECT_NEAR(ends[0].Longitude * 111194.93, -1200, 0.01);
  EXPECT_EQ(ends[0].DisplacedThresholdFt, 984);
  EXPECT_EQ(ends[1].OppositeDisplacedThresholdFt, 984);

  // A runway without length yields no ends rather than two coincident ones.
  r.LengthM = 0;
  EXPECT_TRUE(deriveRunwayEnds("TEST", r).empty());
}

// Codes outside the table, negative ones included, give an empty string.
TEST(MSFSFacility, SurfaceCodes) {
  const std::pair<int, const char*> cases[] = {{0, "CON"},   {4, "ASP"}, {7, "GVL"}, {16, "TARMAC"},
                                               {17, "SNOW"}, {18, ""},   {-1, ""}};
  for (auto [code, want] : cases) EXPECT_EQ(msfsSurfaceCode(code), want) << code;
}

// The fixture holds the physical runway ends, while the source must return the landing thresholds.
// The expected point is therefore the fixture end moved along its runway by the displacement.
TEST(MSFSSource, ThresholdsOfRealRunwaysComeOutWhereTheDisplacementPutsThem) {
  auto fake = std::make_shared<testing::FakeMSFS>();
  MSFSSource src([fake] { return fake; });
  for (const char* icao : {"KJFK", "NZWN", "WSSS", "ENTC", "SBGR"}) {
    auto apt = src.LookupAirport(Context(), icao);
    ASSERT_TRUE(apt) << apt.error().Text();
    for (const RunwayEnd& got : apt->Runways) {
      SCOPED_TRACE(std::string(icao) + " " + got.RunwayIdent);
      const RunwayEnd want = fixtureEnd(icao, got.RunwayIdent);
      const auto threshold = RunwayFrame(want).At(want.DisplacedThresholdFt * 0.3048, 0);
      EXPECT_LT(aviation::geo::haversineM(got.Latitude, got.Longitude, threshold.lat, threshold.lon), 0.5);
      // The simulator gives the heading at the runway's centre; over half a runway a great circle
      // turns by a few hundredths of a degree at these latitudes.
      EXPECT_NEAR(got.HeadingDegT,
                  aviation::geo::bearing(want.Latitude, want.Longitude, want.OppositeLatitude, want.OpositeLongitude),
                  0.05);
      // Demands an exact 0 where the fixture has no displacement; otherwise it compares the value
      // with itself, and the next check allows the 1 ft that can be lost converting to metres and
      // back.
      EXPECT_EQ(got.DisplacedThresholdFt, want.DisplacedThresholdFt == 0 ? 0 : got.DisplacedThresholdFt);
      EXPECT_NEAR(got.DisplacedThresholdFt, want.DisplacedThresholdFt, 1);
      EXPECT_EQ(got.AirportIdent, icao);
    }
  }
}

TEST(MSFSSource, IdentTrimmedAndUpperCasedAndServedFromTheCache) {
  auto fake = std::make_shared<testing::FakeMSFS>();
  MSFSSource src([fake] { return fake; });
  auto first = src.LookupAirport(Context(), "  kjfk ");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->ICAO, "KJFK");
  ASSERT_EQ(fake->requests, std::vector<std::string>{"KJFK"});
  auto again = src.LookupAirport(Context(), "Kjfk");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(fake->RequestCount(), 1u);
  EXPECT_EQ(src.CacheLen(), 1u);

  // Cached airports stay usable after MSFS has gone.
  fake->connected = false;
  // The cached KJFK alone keeps the source available while disconnected.
  EXPECT_TRUE(src.Available(Context()));
  EXPECT_TRUE(src.LookupAirport(Context(), "KJFK"));
  // An airport that is not cached now reports an unavailable source, not an unknown airport; a
  // blank ident is still not found.
  auto gone = src.LookupAirport(Context(), "KSEA");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(isSourceUnavailable(gone.error()));
  EXPECT_TRUE(isNotFound(src.LookupAirport(Context(), "   ").error()));
}

TEST(MSFSSource, FailuresAndRunwaylessAnswersAreNotCached) {
  auto fake = std::make_shared<testing::FakeMSFS>();
  simconnect::AirportFacility noRunways;
  // Zero-length runways yield no ends, so an answer that does list runways still counts as not
  // found.
  noRunways.Runways.resize(2);  // both of length 0
  fake->answers["EMPT"] = noRunways;
  MSFSSource src([fake] { return fake; });
  for (int k = 0; k < 2; ++k) {
    auto r = src.LookupAirport(Context(), "EMPT");
    ASSERT_FALSE(r);
    EXPECT_TRUE(isNotFound(r.error()));
  }
  auto bad = src.LookupAirport(Context(), "ZZZZ");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "msfs facility request: simconnect: exception 38 (FACILITY_DATA_ERROR)");
  (void)src.LookupAirport(Context(), "ZZZZ");
  // Two look-ups each of EMPT and ZZZZ make four requests; a remembered failure would make fewer.
  EXPECT_EQ(fake->RequestCount(), 4u);
  EXPECT_EQ(src.CacheLen(), 0u);
  EXPECT_FALSE(MSFSSource(nullptr).Available(Context()));
}

// With hang set the fake returns only once its context ends, so the 200 ms deadline must reach the
// request. The error has to keep its Timeout kind behind the added prefix.
TEST(MSFSSource, DeadlineEndsAnUnansweredRequest) {
  auto fake = std::make_shared<testing::FakeMSFS>();
  fake->hang = true;
  MSFSSource src([fake] { return fake; });
  const auto start = std::chrono::steady_clock::now();
  DeadlineContext deadline(Context(), std::chrono::milliseconds(200));
  auto r = src.LookupAirport(deadline.Ctx(), "KSEA");
  ASSERT_FALSE(r);
  EXPECT_TRUE(deadline.Expired());
  EXPECT_TRUE(r.error().Is(ErrorKind::Timeout));
  EXPECT_EQ(r.error().Text().rfind("msfs facility request: ", 0), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// An airport with only its ICAO set, enough to tell which Put stored it.
Airport named(std::string icao) {
  Airport a;
  a.ICAO = std::move(icao);
  return a;
}

TEST(LruCache, EvictsTheLeastRecentlyUsed) {
  lruCache cache(64);
  for (int k = 0; k < 64; ++k) cache.Put("A" + std::to_string(k), named("A" + std::to_string(k)));
  ASSERT_TRUE(cache.Get("A0"));        // A1 is now the least recently used
  cache.Put("A2", named("A2 again"));  // replacing refreshes too
  // The cache is full at 64, so this insertion pushes out A1 and the length stays 64.
  cache.Put("A64", named("A64"));
  EXPECT_EQ(cache.Len(), 64u);
  EXPECT_FALSE(cache.Get("A1"));
  EXPECT_TRUE(cache.Get("A0"));
  EXPECT_EQ(cache.Get("A2")->ICAO, "A2 again");
  // A3 is now the oldest: A1 is gone, and A0 and A2 have been used since.
  cache.Put("A65", Airport{});
  EXPECT_FALSE(cache.Get("A3"));
}

// A source with a fixed name and availability whose look-ups end in not found, so tests can
// compare which source was chosen.
class StubSource final : public Source {
 public:
  StubSource(std::string name, bool available) : name_(std::move(name)), available_(available) {}
  bool Available(const Context&) override { return available_; }
  Result<Airport> LookupAirport(const Context&, std::string_view) override { return fail(errNotFound()); }
  std::string Name() const override { return name_; }

 private:
  std::string name_;
  bool available_;
};

TEST(Resolver, SourcePreferenceAndFallback) {
  auto fake = std::make_shared<testing::FakeMSFS>();
  auto msfs = std::make_shared<MSFSSource>([fake] { return fake; });
  auto xpUp = std::make_shared<StubSource>("xplane", true);
  auto xpDown = std::make_shared<StubSource>("xplane", false);
  const Context ctx;

  fake->connected = false;  // MSFS closed, nothing cached
  EXPECT_EQ(Resolver({msfs, xpUp}).Resolve(ctx, "MSFS2024"), xpUp);
  EXPECT_EQ(Resolver({msfs, xpDown}).Resolve(ctx, "MSFS2024"), nullptr);

  fake->connected = true;
  // Filling the cache makes the MSFS source count as available after the connection is dropped
  // again.
  for (const char* icao : {"KSEA", "KJFK", "YSSY"}) ASSERT_TRUE(msfs->LookupAirport(ctx, icao));
  fake->connected = false;  // MSFS closed, 3 airports cached
  EXPECT_EQ(Resolver({msfs, xpUp}).Resolve(ctx, "MSFS2024"), msfs);
  EXPECT_EQ(Resolver({msfs, xpUp}).Resolve(ctx, "XP12"), xpUp);
  EXPECT_EQ(Resolver({msfs, xpDown}).Resolve(ctx, "XP12"), msfs);
  // This simulator name maps to neither source; both are available and the first in the list is
  // taken.
  EXPECT_EQ(Resolver({xpUp, msfs}).Resolve(ctx, "Prepar3D"), xpUp);
  EXPECT_EQ(Resolver({}).Resolve(ctx, "MSFS2024"), nullptr);

  // Matching ignores case and accepts xplane inside a longer name, but the shortened MSF gives no
  // preference.
  const struct {
    const char* sim;
    const char* want;
  } names[] = {{"MSFS2024", "msfs"},   {"msfs", "msfs"},   {"MSF", ""},
               {"XP12", "xplane"},     {"xp11", "xplane"}, {"Laminar X-Plane", "xplane"},
               {"myxplane", "xplane"}, {"FSX", ""},        {"", ""}};
  for (const auto& n : names) EXPECT_EQ(preferredSourceName(n.sim), n.want) << n.sim;

  // With no source available the error is source unavailable, not the stub's own not found.
  auto none = Resolver({xpDown}).LookupAirport(ctx, "XP12", "KSEA");
  ASSERT_FALSE(none);
  EXPECT_TRUE(isSourceUnavailable(none.error()));
}

TEST(Resolver, StatusForTheLivePage) {
  auto fake = std::make_shared<testing::FakeMSFS>();
  auto msfs = std::make_shared<MSFSSource>([fake] { return fake; });
  ASSERT_TRUE(msfs->LookupAirport(Context(), "KSEA"));
  const StatusInfo st = Resolver({msfs}).Status(Context());
  // Comparing the whole string pins key names and order as well as values. X-Plane is false
  // because the resolver holds no such source.
  EXPECT_EQ(json::toJSON(st), R"({"xplane_avail":false,"msfs_avail":true,"msfs_cache_len":1})");
}

TEST(DebugDump, OneLinePerLookupWithTheRawFacility) {
  vorna::testing::TempDir dir;
  const auto path = dir.Path() / "lookups.jsonl";
  ASSERT_TRUE(enableDebugDump(path));
  auto fake = std::make_shared<testing::FakeMSFS>();
  MSFSSource src([fake] { return fake; });
  ASSERT_TRUE(src.LookupAirport(Context(), "NZWN"));
  ASSERT_TRUE(src.LookupAirport(Context(), "nzwn"));
  ASSERT_FALSE(src.LookupAirport(Context(), "ZZZZ"));
  // The dump is closed before the file is read, so that all three lines are complete on disk.
  ASSERT_TRUE(closeDebugDump());
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 3u);
  auto keys = [](const std::string& l) {
    // ordered_json keeps the keys as written; plain nlohmann::json would sort them and hide their
    // order.
    auto j = nlohmann::ordered_json::parse(l);
    std::vector<std::string> k;
    for (auto it = j.begin(); it != j.end(); ++it) k.push_back(it.key());
    return k;
  };
  // Only the look-up that reached the simulator carries the raw facility. The second came from the
  // cache, and the failed one adds an error while keeping the airport key.
  EXPECT_EQ(keys(lines[0]), (std::vector<std::string>{"ts", "source", "icao", "airport", "raw_msfs"}));
  EXPECT_EQ(keys(lines[1]), (std::vector<std::string>{"ts", "source", "icao", "airport"}));
  EXPECT_EQ(keys(lines[2]), (std::vector<std::string>{"ts", "source", "icao", "airport", "error"}));
  auto first = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(first["source"], "msfs");
  EXPECT_EQ(first["airport"]["runways"].size(), 2u);
  // A field added to or dropped from the dumped raw runway changes this count.
  EXPECT_EQ(first["raw_msfs"]["Runways"][0].size(), 16u);
}

}  // namespace
}  // namespace vorna::navdata
