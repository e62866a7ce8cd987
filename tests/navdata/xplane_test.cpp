/*
 * Tests the reading of X-Plane airport data at three levels: the row parser, the cached source
 * that answers airport look-ups, and the functions that find apt.dat in installation folders. The
 * parser tests feed text or a file and compare the airports that come back through a callback. The
 * source tests work on a copy of the fixture in a temporary directory and steer re-parsing through
 * the file's modification time, so a test must write the file first and set its time afterwards.
 * The discovery tests build small folder trees and compare the path that is chosen.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "aviation/geo.h"
#include "aviation/runway_fixture.h"
#include "navdata/apt_dat.h"
#include "navdata/xplane_discovery.h"
#include "navdata/xplane_source.h"
#include "support/process.h"

namespace vorna::navdata {
namespace {

namespace fs = std::filesystem;
using vorna::testing::TempDir;

// Read in place by the parser test; the source tests change their apt.dat and therefore work on a
// copy of it.
const fs::path kFixture = fs::path(VORNA_SOURCE_DIR) / "tests/navdata/fixtures/apt.dat";

// Splits at '\n' only, so a '\r' before it stays in the line that the parser gets. Finish() is
// needed because an airport's runway rows may run up to the end of the text, where no further row
// closes it.
std::vector<Airport> parseText(std::string_view text) {
  std::vector<Airport> out;
  AptDatParser p([&](Airport&& a) { out.push_back(std::move(a)); });
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    p.Feed(text.substr(start, end - start));
    // Steps over the newline. Without a final newline, end is text.size() and start passes it,
    // which ends the loop; "a\n\nb" feeds "a", "" and "b", while a trailing newline adds no empty
    // line.
    start = end + 1;
  }
  p.Finish();
  return out;
}

// Replaces existing content. Binary mode keeps line ends as given, and the unnamed stream closes
// at the end of its statement, so the text is written before a caller sets the modification time.
void writeFile(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Sets access and modification time alike, in whole seconds. A failed ASSERT here leaves only this
// helper, not the test that called it.
void setMtime(const fs::path& p, std::time_t t) {
  struct utimbuf times {
    t, t
  };
  ASSERT_EQ(::utime(p.c_str(), &times), 0);
}

// A complete row with 26 fields. Both ends share one longitude, so the runway runs exactly north
// to south; the 30.48 m displaced threshold of 16R is 100 ft.
constexpr std::string_view kRunway =
    "100 45.00 1 0 0.25 1 2 1 16R 47.46379900 -122.31800100 30.48 0.00 3 0 1 0 34L 47.44049800 -122.31800100 0.00 "
    "0.00 3 0 1 0";

TEST(AptDat, FixtureFromRealRunwaysParsesIntoBothEnds) {
  std::vector<Airport> airports;
  auto n = parseAptDat(Context(), kFixture, [&](Airport&& a) { airports.push_back(std::move(a)); });
  ASSERT_TRUE(n) << n.error().Text();
  EXPECT_EQ(*n, 8);  // the seaplane base and the heliport are not airports with runways
  ASSERT_EQ(airports.size(), 8u);
  std::size_t ends = 0;
  for (const Airport& a : airports) {
    EXPECT_EQ(a.Name, a.ICAO + " International");
    for (const auto& e : a.Runways) {
      SCOPED_TRACE(a.ICAO + " " + e.RunwayIdent);
      const auto want = testfixture::fixtureEnd(a.ICAO, e.RunwayIdent);
      // Stops at an end the fixture table does not give, so the checks below never compare against
      // a blank record.
      ASSERT_FALSE(want.RunwayIdent.empty());
      ++ends;
      EXPECT_NEAR(e.Latitude, want.Latitude, 1e-8);
      EXPECT_NEAR(e.Longitude, want.Longitude, 1e-8);
      EXPECT_EQ(e.OppositeIdent, want.OppositeIdent);
      // Published lengths count stopways at some airports; the file gives only the two ends.
      EXPECT_NEAR(e.LengthFt, want.LengthFt, want.LengthFt * 0.05);
      // A plain subtraction would put 359.9999 and 0.0001 almost 360 degrees apart, hence the
      // heading difference.
      EXPECT_LT(aviation::geo::absHeadingDiff(e.HeadingDegT, testfixture::RunwayFrame(want).Heading()), 1e-4);
      EXPECT_NEAR(e.DisplacedThresholdFt, want.DisplacedThresholdFt, 1);
      EXPECT_NEAR(e.WidthFt, want.WidthFt, 1);
      EXPECT_EQ(e.Surface, "ASP");
      EXPECT_EQ(e.AirportIdent, a.ICAO);
      EXPECT_EQ(e.ElevationFt, 0);
    }
  }
  // The loop sees only ends the parser delivered; this count shows that none is missing.
  EXPECT_EQ(ends, testfixture::fixtureRunwayEnds().size());
}

TEST(AptDat, RowsTheReaderKeepsAndSkips) {
  // Repeated spaces, a tab and a closing '\r' are there on purpose: the name must come back as
  // "Seattle Tacoma Intl".
  const std::string hdr = "1 433 1 0 KSEA  Seattle   Tacoma\tIntl\r";
  // An airport is delivered only if it got a runway. A heliport or seaplane header closes the open
  // airport, so a runway row after it is not added: with one runway read before the seaplane row
  // the result is one airport with 2 ends, not 4. The ends value is compared only when airports is
  // not zero.
  struct Case {
    const char* name;
    std::string text;
    std::size_t airports;
    std::size_t ends;  // of the first airport
  } cases[] = {
      {"one runway", hdr + "\n" + std::string(kRunway), 1, 2},
      {"runway with 21 fields drops the airport",
       hdr + "\n" +
           "100 45.00 1 0 0.25 1 2 1 16R 47.46379900 -122.31800100 30.48 0.00 3 0 1 0 34L "
           "47.44049800 -122.31800100 0.00\n",
       0, 0},
      {"bad latitude skips that runway only",
       hdr + "\n" + std::string(kRunway) + "\n" +
           "100 45 1 0 0.25 1 2 1 16C 47.4 -122.31 0 0 3 0 1 0 34C abc -122.31 0 0 3 0 1 0\n",
       1, 2},
      {"heliport stops the airport", hdr + "\n17 0 0 0 HELI Pad\n" + std::string(kRunway), 0, 0},
      {"seaplane base stops the airport",
       hdr + "\n" + std::string(kRunway) + "\n16 0 0 0 SEAW Lake\n" + std::string(kRunway), 1, 2},
      {"header with four fields opens nothing", "1 433 1 0\n" + std::string(kRunway), 0, 0},
      {"runway before any header", std::string(kRunway) + "\n" + hdr, 0, 0},
      {"blank lines and a lone row code are skipped", hdr + "\n\n   \n1\n" + std::string(kRunway), 1, 2},
      {"unknown rows between", hdr + "\n9999 x y\n110 1 0.25 150 A\n" + std::string(kRunway), 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseText(c.text);
    // Must be an ASSERT, since got[0] is read next; a failure here also skips the remaining cases.
    ASSERT_EQ(got.size(), c.airports);
    if (c.airports) {
      EXPECT_EQ(got[0].Runways.size(), c.ends);
    }
  }
  auto one = parseText(hdr + "\n" + std::string(kRunway));
  EXPECT_EQ(one[0].ICAO, "KSEA");
  EXPECT_EQ(one[0].Name, "Seattle Tacoma Intl");
  EXPECT_EQ(one[0].ElevFt, 433);
  // The threshold belongs to 16R, the first end in the row. The end 34L must report the same 100
  // ft as that of its opposite.
  EXPECT_EQ(one[0].Runways[0].DisplacedThresholdFt, 100);
  EXPECT_EQ(one[0].Runways[1].OppositeDisplacedThresholdFt, 100);
  // 45 m is 147.6 ft, and the expected width is the whole number below it.
  EXPECT_EQ(one[0].Runways[0].WidthFt, 147);
  // With a single runway the airport's position is the midpoint between its two ends.
  EXPECT_NEAR(one[0].Lat, (47.463799 + 47.440498) / 2, 1e-9);
  // 16R is the northern end, so its heading is due south and that of 34L due north.
  EXPECT_NEAR(one[0].Runways[0].HeadingDegT, 180, 1e-6);
  EXPECT_NEAR(one[0].Runways[1].HeadingDegT, 0, 1e-6);
  // An elevation that is not a number becomes 0 and does not drop the airport. The header has just
  // five fields, so a missing name is accepted too.
  EXPECT_EQ(parseText("1 x 1 0 ABCD\n" + std::string(kRunway))[0].ElevFt, 0);
}

// Codes come as text. An unlisted number such as 6 or 99 and the non-number "x" all give an empty
// surface.
TEST(AptDat, SurfaceCodes) {
  const std::pair<const char*, const char*> cases[] = {{"1", "ASP"},   {"2", "CON"},   {"3", "TURF"},   {"5", "GVL"},
                                                       {"12", "LAKE"}, {"14", "SNOW"}, {"15", "TRANS"}, {"99", ""},
                                                       {"x", ""},      {"6", ""}};
  for (auto [code, want] : cases) EXPECT_EQ(aptDatSurface(code), want) << code;
}

TEST(AptDat, OverlongLineAndMissingFile) {
  TempDir dir;
  const auto p = dir.Path() / "apt.dat";
  writeFile(p, "I\n1200\n1 0 0 0 AAAA A\n" + std::string(kAptDatMaxLine + 10, 'x') + "\n99\n");
  auto r = parseAptDat(Context(), p, [](Airport&&) {});
  ASSERT_FALSE(r);
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the rest
  // of the message open.
  EXPECT_EQ(r.error().Text().rfind("scan apt.dat: ", 0), 0u) << r.error().Text();
  auto missing = parseAptDat(Context(), dir.Path() / "none", [](Airport&&) {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text().rfind("open apt.dat: ", 0), 0u);
}

// The member order matters: apt and cache are built from dir, so dir must be declared before them.
struct SourceFixture {
  TempDir dir;
  fs::path apt = dir.Path() / "X-Plane 12" / "Global Scenery" / "Global Airports" / "Earth nav data" / "apt.dat";
  fs::path cache = dir.Path() / "data" / "navdata.db";

  // The fixed modification time lets a test rewrite the file and then put the same time back.
  SourceFixture() {
    fs::create_directories(apt.parent_path());
    fs::copy_file(kFixture, apt);
    setMtime(apt, 1700000000);
  }
  // Each call opens a new source on the same cache file, which stands for a new run of the
  // program. The discovery callback returns nothing, so the path can come only from the configured
  // value.
  std::unique_ptr<XPlaneSource> Source(std::string configured = "") {
    if (configured.empty()) configured = apt.string();
    auto s = XPlaneSource::New(cache, configured, [] { return std::string(); });
    EXPECT_TRUE(s) << s.error().Text();
    return std::move(*s);
  }
};

TEST(XPlaneSource, LooksUpFromTheCacheAndReparsesOnlyWhenTheFileChanges) {
  SourceFixture f;
  {
    // The inner block ends this source before the file is changed, so the later look-ups start
    // from a newly opened cache.
    auto src = f.Source();
    ASSERT_TRUE(src->Available(Context()));
    // The leading space and the lower case must not matter to the look-up.
    auto a = src->LookupAirport(Context(), " kjfk");
    ASSERT_TRUE(a) << a.error().Text();
    EXPECT_EQ(a->ICAO, "KJFK");
    EXPECT_EQ(a->Runways.size(), 2u);
    auto none = src->LookupAirport(Context(), "EGLL");
    ASSERT_FALSE(none);
    EXPECT_TRUE(isNotFound(none.error()));
  }
  // Same modification time, different content: a new run keeps the cache (no parse).
  std::string text = vorna::testing::readFile(f.apt);
  // Both strings have 9 characters, so the file keeps its size and only the airport's name
  // differs.
  const std::string patched = text.replace(text.find("KJFK KJFK"), 9, "KJFK KJFX");
  writeFile(f.apt, patched);
  // Writing has just changed the modification time; without this line the source would see a new
  // file and parse it.
  setMtime(f.apt, 1700000000);
  EXPECT_EQ(f.Source()->LookupAirport(Context(), "KJFK")->Name, "KJFK International");
  // A new modification time: the next run parses again.
  setMtime(f.apt, 1700000100);
  EXPECT_EQ(f.Source()->LookupAirport(Context(), "KJFK")->Name, "KJFX International");
}

TEST(XPlaneSource, AnUnfinishedParseIsNeverTakenForACompleteCache) {
  SourceFixture f;
  Context cancelled;
  // Cancelled before the look-up, so the parse that the look-up starts cannot complete.
  cancelled.Cancel();
  auto src = f.Source();
  auto r = src->LookupAirport(cancelled, "KSEA");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrorKind::Cancelled));
  // The next look-up parses again instead of trusting what the first one left.
  auto again = src->LookupAirport(Context(), "KSEA");
  ASSERT_TRUE(again) << again.error().Text();
  // Six ends are three whole runways, which a partly filled cache might not give.
  EXPECT_EQ(again->Runways.size(), 6u);

  // A truncated file (no end row) fails, and so does every run until the file is whole.
  SourceFixture t;
  std::string text = vorna::testing::readFile(t.apt);
  // Cuts the text just before the first "KSEA", which also removes the end row.
  writeFile(t.apt, text.substr(0, text.find("KSEA")));
  setMtime(t.apt, 1700000200);
  auto cut = t.Source()->LookupAirport(Context(), "BIKF");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().Text(), "scan apt.dat: the file ends without its end row 99 (truncated?)");
  // The modification time is unchanged since the failed parse, so this shows that a failure is not
  // recorded as a finished one.
  EXPECT_FALSE(t.Source()->LookupAirport(Context(), "BIKF"));
  writeFile(t.apt, text);
  setMtime(t.apt, 1700000300);
  EXPECT_TRUE(t.Source()->LookupAirport(Context(), "BIKF"));
}

TEST(XPlaneSource, MissingFileAndUnusableCachePath) {
  TempDir dir;
  auto src = XPlaneSource::New(dir.Path() / "navdata.db", (dir.Path() / "nowhere" / "apt.dat").string(),
                               [] { return std::string(); });
  ASSERT_TRUE(src);
  // A configured path counts as available without a look at the file; the look-up then reports
  // that it is missing.
  EXPECT_TRUE((*src)->Available(Context()));
  auto r = (*src)->LookupAirport(Context(), "KSEA");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text().rfind("stat apt.dat: ", 0), 0u) << r.error().Text();

  auto none = XPlaneSource::New(dir.Path() / "navdata2.db", "", [] { return std::string(); });
  ASSERT_TRUE(none);
  EXPECT_FALSE((*none)->Available(Context()));
  // With no path at all the error is of its own kind, different from an airport that was not
  // found.
  EXPECT_TRUE(isSourceUnavailable((*none)->LookupAirport(Context(), "KSEA").error()));

  auto empty = XPlaneSource::New("", "", nullptr);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(), "xplane navdata cache: xpCache: empty db path");
  // A regular file where a folder is needed makes creating the cache directory fail whatever the
  // user's permissions.
  writeFile(dir.Path() / "file", "x");
  auto blocked = XPlaneSource::New(dir.Path() / "file" / "navdata.db", "", nullptr);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().Text().rfind("xplane navdata cache: mkdir cache dir: ", 0), 0u);
}

TEST(XPlaneDiscovery, InstallationFolders) {
  TempDir dir;
  const fs::path root = dir.Path() / "X-Plane 12";
  const fs::path global = root / "Global Scenery/Global Airports/Earth nav data/apt.dat";
  const fs::path custom = root / "Custom Scenery/Global Airports/Earth nav data/apt.dat";
  writeFile(global, "99\n");
  EXPECT_EQ(FindAptDatInRoot(root), global.string());
  EXPECT_EQ(resolveConfiguredPath(root.string()), global.string());
  // A folder two levels below the installation resolves by walking up.
  fs::create_directories(root / "Output" / "preferences");
  EXPECT_EQ(resolveConfiguredPath((root / "Output" / "preferences").string()), global.string());
  writeFile(custom, "99\n");
  // With both files present, the one under Custom Scenery is preferred to the global one.
  EXPECT_EQ(FindAptDatInRoot(root), custom.string());
  // The search does not go down into subfolders: the parent of an installation gives an empty
  // path.
  EXPECT_EQ(FindAptDatInRoot(dir.Path()), "");
  // A path that cannot be resolved comes back unchanged, whether it does not exist or is a folder
  // outside any installation.
  EXPECT_EQ(resolveConfiguredPath((dir.Path() / "no-such").string()), (dir.Path() / "no-such").string());
  fs::create_directories(dir.Path() / "empty");
  EXPECT_EQ(resolveConfiguredPath((dir.Path() / "empty").string()), (dir.Path() / "empty").string());

  // The environment variable wins, even for a file outside any installation; then installations in order.
  const fs::path loose = dir.Path() / "elsewhere" / "my-apt.dat";
  writeFile(loose, "99\n");
  EXPECT_EQ(discoverAptDat({loose.string(), {root.string()}}), loose.string());
  EXPECT_EQ(discoverAptDat({root.string(), {}}), custom.string());
  // A value naming nothing that exists is passed over, and so is the first candidate; the second
  // candidate then gives the file.
  EXPECT_EQ(discoverAptDat({(dir.Path() / "gone").string(), {(dir.Path() / "x").string(), root.string()}}),
            custom.string());
  EXPECT_EQ(discoverAptDat({"", {(dir.Path() / "x").string()}}), "");

  // A source without a configured path discovers the file at its first availability check.
  int calls = 0;
  // Gives nothing on the first call and the path from the second call on.
  auto src = XPlaneSource::New(dir.Path() / "navdata.db", "", [&] { return ++calls < 2 ? "" : custom.string(); });
  ASSERT_TRUE(src);
  EXPECT_FALSE((*src)->Available(Context()));
  EXPECT_TRUE((*src)->Available(Context()));
  EXPECT_TRUE((*src)->Available(Context()));
  // Three checks but two calls: an empty answer is asked for again, while a path once found is
  // kept.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ((*src)->AptDatPath(), custom.string());
}

TEST(XPlaneDiscovery, SteamLibraries) {
  // Backslashes are escaped once for C++ and once for the file format, so four of them are one in
  // the result. Line ends are mixed. The empty path, the "path" without a value and the entry
  // written on one line add nothing to the expected list.
  const std::string vdf =
      "\"libraryfolders\"\r\n{\r\n\t\"0\"\r\n\t{\r\n\t\t\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\r\n"
      "\t}\r\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"\n\t\t\"label\"\t\t\"\"\n"
      "\t\t\"path\"\t\t\"\"\n\t\t\"path\"\n\t}\n\t\"2\" { \"path\" \"/home/pilot/Games/Steam\" }\n}\n";
  const auto libs = steamLibraryFolders(vdf);
  ASSERT_EQ(libs, (std::vector<std::string>{"C:\\Program Files (x86)\\Steam", "D:\\SteamLibrary"}));
  const auto win = xplaneInstallCandidates(true, "C:\\Users\\pilot", libs);
  // Fixed places come first, then the home folder at index 5, then the Steam libraries in the
  // order given.
  ASSERT_EQ(win.size(), 9u);
  EXPECT_EQ(win[0], "C:\\X-Plane 12");
  EXPECT_EQ(win[5], "C:\\Users\\pilot\\X-Plane 12");
  EXPECT_EQ(win[6], "C:\\Program Files (x86)\\Steam\\steamapps\\common\\X-Plane 12");
  EXPECT_EQ(win[8], "D:\\SteamLibrary\\steamapps\\common\\X-Plane 12");
  // The Steam folder under the home directory is a candidate even though it is not in the list
  // passed in.
  const auto lin = xplaneInstallCandidates(false, "/home/pilot", {"/mnt/games/SteamLibrary"});
  EXPECT_EQ(lin, (std::vector<std::string>{"/home/pilot/X-Plane 12",
                                           "/home/pilot/.local/share/Steam/steamapps/common/X-Plane 12",
                                           "/mnt/games/SteamLibrary/steamapps/common/X-Plane 12"}));
}

}  // namespace
}  // namespace vorna::navdata
