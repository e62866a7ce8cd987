// Derived flight values, the CSV form, localisation and the template set.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "core/instant.h"
#include "web/embedded.h"
#include "web/flight_view.h"
#include "web/i18n.h"
#include "web/templates.h"

namespace vorna::web {
namespace {

using ::testing::HasSubstr;

Instant at(const char* text) { return *parseRFC3339(text); }

aviation::PhaseRecord phase(const char* name, const char* time, double lat = 0, double lon = 0) {
  aviation::PhaseRecord r;
  r.PhaseName = name;
  r.Timestamp = at(time);
  r.Latitude = lat;
  r.Longitude = lon;
  return r;
}

// Touchdown grade ------------------------------------------------------------------------------

struct GradeCase {
  double rate;
  const char* label;
  const char* color;
};

class Grade : public ::testing::TestWithParam<GradeCase> {};

TEST_P(Grade, ByMagnitude) {
  auto g = touchdownGrade(GetParam().rate);
  EXPECT_EQ(g.label, GetParam().label);
  EXPECT_EQ(g.color, GetParam().color);
}

INSTANTIATE_TEST_SUITE_P(Rates, Grade,
                         ::testing::Values(GradeCase{0, "", "#71717a"}, GradeCase{99.9, "Butter", "#22c55e"},
                                           GradeCase{100, "Smooth", "#4ade80"}, GradeCase{-180, "Smooth", "#4ade80"},
                                           GradeCase{200, "Acceptable", "#fbbf24"}, GradeCase{449, "Firm", "#f97316"},
                                           GradeCase{450, "Hard", "#ef4444"}, GradeCase{-900, "Hard", "#ef4444"}));

// Phase timeline -------------------------------------------------------------------------------

TEST(Timeline, MergesRepeatsAndMeasuresShares) {
  auto t = buildPhaseSegments({phase("Taxi", "2025-03-07T10:00:00Z"), phase("Taxi", "2025-03-07T10:05:00Z"),
                               phase("Takeoff", "2025-03-07T10:10:00Z"), phase("Climb", "2025-03-07T10:12:00Z"),
                               phase("CLIMB", "2025-03-07T10:20:00Z"), phase("climb", "2025-03-07T10:30:00Z")});
  ASSERT_EQ(t.segments.size(), 3u);
  EXPECT_EQ(t.segments[0].Name, "TAXI");
  EXPECT_EQ(t.segments[0].StartLbl, "10:00");
  EXPECT_NEAR(t.segments[0].WidthPct, 33.33, 0.01);
  EXPECT_EQ(t.segments[0].Color, "#52525b");
  EXPECT_EQ(t.segments[1].Name, "TAKEOFF");
  EXPECT_NEAR(t.segments[1].WidthPct, 6.67, 0.01);
  EXPECT_EQ(t.segments[2].Name, "CLIMB");
  EXPECT_EQ(t.segments[2].StartLbl, "10:12");
  EXPECT_NEAR(t.segments[2].WidthPct, 60, 0.01);
  EXPECT_EQ(t.startLbl, "10:00");
  EXPECT_EQ(t.endLbl, "10:12");
}

TEST(Timeline, NoneWithoutDuration) {
  EXPECT_TRUE(buildPhaseSegments({}).segments.empty());
  EXPECT_TRUE(buildPhaseSegments({phase("Taxi", "2025-03-07T10:00:00Z")}).segments.empty());
  auto same = buildPhaseSegments({phase("Taxi", "2025-03-07T10:00:00Z"), phase("Climb", "2025-03-07T10:00:00Z")});
  EXPECT_TRUE(same.segments.empty());
  EXPECT_EQ(same.startLbl, "");
}

TEST(Timeline, UnlistedPhasesAreGrey) {
  EXPECT_EQ(phaseColor("goaround"), "#71717a");
  EXPECT_EQ(phaseColor("parked"), "#3f3f46");
  EXPECT_EQ(phaseColor("descent"), "#38bdf8");
}

// Distance, trail, maxima ----------------------------------------------------------------------

TEST(Track, NullIslandRecordsAreBridged) {
  logbook::Entry e;
  e.Phases = std::vector<aviation::PhaseRecord>{phase("Taxi", "2025-03-07T10:00:00Z", 51.0, 0.0),
                                               phase("Climb", "2025-03-07T10:01:00Z", 0, 0),
                                               phase("Cruise", "2025-03-07T10:02:00Z", 52.0, 0.0)};
  EXPECT_NEAR(computeDistanceNM(e), 60.04, 0.01);  // one degree of latitude
  EXPECT_EQ(encodePhaseTrail(e), "[[51,0],[52,0]]");
  logbook::Entry none;
  EXPECT_EQ(computeDistanceNM(none), 0);
  EXPECT_EQ(encodePhaseTrail(none), "[]");
}

TEST(Track, MaximaOverTelemetryAndPhasesRoundHalfUp) {
  logbook::Entry e;
  aviation::PhaseRecord a, b;
  a.AltMSL = 35000.4;
  a.Speed = 250.5;
  b.AltMSL = 12000;
  b.Speed = 310.2;
  e.Telemetry = std::vector{a};
  e.Phases = std::vector{b};
  auto m = computeMaxAltSpeed(e);
  EXPECT_EQ(m.altitudeFt, 35000);
  EXPECT_EQ(m.speedKts, 310);
}

TEST(Dates, UTCForms) {
  EXPECT_EQ(isoDate(at("2025-03-07T23:59:59Z")), "2025-03-07");
  EXPECT_EQ(shortDate(at("2025-03-07T10:00:00Z")), "Mar 07");
  EXPECT_EQ(shortDate(at("2024-12-25T10:00:00Z")), "Dec 25");
}

// CSV -------------------------------------------------------------------------------------------

TEST(CSV, RowFormats) {
  logbook::Entry e;
  e.Date = at("2025-03-07T10:00:00Z");
  e.DepartureICAO = "EGLL";
  e.ArrivalICAO = "EDDF";
  e.AircraftType = "A320";
  e.AircraftModel = "Airbus A320neo";
  e.RealTotalTime = 1.25;
  e.SimTotalTime = 1.35;
  e.NightTime = 0.04;
  e.DayLandings = 1;
  e.TouchdownRate = 123.5;
  e.MaxSimRate = 4.4;
  e.WasCompressed = true;
  e.Simulator = "MSFS2024";
  e.Remarks = "smooth, \"nice\"";
  std::string out;
  appendCSVRow(out, e);
  EXPECT_EQ(out,
            "2025-03-07,EGLL,EDDF,A320,Airbus A320neo,,,,,1.2,1.4,0.0,0.0,0.0,0.0,0.0,1,0,0,0,0,124,MSFS2024,4,"
            "Yes (4x),\"smooth, \"\"nice\"\"\"\n");
}

TEST(CSV, Quoting) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"plain", "plain"}, {"", ""}, {"a,b", "\"a,b\""}, {"say \"hi\"", "\"say \"\"hi\"\"\""},
               {"two\nlines", "\"two\nlines\""}, {" lead", "\" lead\""}, {"trail ", "trail "}, {"=1+2", "=1+2"}};
  for (const auto& c : cases) {
    std::string out;
    appendCSVField(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(CSV, TextThatAFormulaCouldHideInIsDefused) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
               {"+1+2", "\"'+1+2\""},
               {"-2+3", "\"'-2+3\""},
               {"@SUM(A1)", "\"'@SUM(A1)\""},
               {"\tcmd", "\"'\tcmd\""},
               {"\rcmd", "\"'\rcmd\""},
               {"a=1", "a=1"},
               {"N123-X", "N123-X"},
               {"", ""},
               {"x,y", "\"x,y\""}};
  for (const auto& c : cases) {
    std::string out;
    appendCSVText(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(CSV, RowDefusesUserAndSimulatorTextButNotNumbers) {
  logbook::Entry e;
  e.Date = at("2025-03-07T10:00:00Z");
  e.AircraftReg = "=cmd|' /C calc'!A0";
  e.Callsign = "@ABC";
  e.AircraftModel = "-Model";
  e.TouchdownRate = -150;
  e.Remarks = "+fun";
  std::string out;
  appendCSVRow(out, e);
  EXPECT_NE(out.find(",\"'-Model\",\"'=cmd|' /C calc'!A0\",\"'@ABC\","), std::string::npos) << out;
  EXPECT_NE(out.find(",-150,"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with(",\"'+fun\"\n")) << out;
}

TEST(CSV, HeaderNamesEveryColumn) {
  std::string header = kCSVHeader;
  EXPECT_EQ(std::count(header.begin(), header.end(), ','), 25);
  EXPECT_TRUE(header.starts_with("Date,Departure,Arrival,Aircraft Type,"));
  EXPECT_TRUE(header.ends_with("Max Sim Rate,Was Compressed,Remarks\n"));
}

// Localisation ---------------------------------------------------------------------------------

TEST(Locale, Detect) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"", "en"},      {"de_DE.UTF-8", "de"}, {"pt-BR", "pt"}, {"C", "en"},  {"ja_JP", "en"},
               {"fr_CA.UTF-8", "fr"}, {"EN", "en"},    {"zh", "en"},    {"NL_be", "nl"}, {"it.UTF-8", "it"}};
  for (const auto& c : cases) EXPECT_EQ(DetectLocale(c.in), c.out) << c.in;
}

TEST(Locale, FallbackToEnglishAndToTheKey) {
  Localizer de = NewLocalizer("de");
  EXPECT_EQ(de.Lang(), "de");
  EXPECT_EQ(de.T("nav.settings"), "Einstellungen");
  EXPECT_EQ(de.T("flight.detail.title"), "Flight Detail");
  EXPECT_EQ(de.T("no.such.key"), "no.such.key");
  auto js = nlohmann::json::parse(de.JSStrings());
  EXPECT_FALSE(js.contains("flight.detail.title"));
  EXPECT_EQ(js["nav.settings"], "Einstellungen");
  Localizer unknown = NewLocalizer("xx");
  EXPECT_EQ(unknown.T("nav.settings"), "Settings");
  EXPECT_THAT(unknown.JSStrings(), HasSubstr("\"nav.settings\":\"Settings\""));
}

TEST(Locale, ScriptLiteralCannotCloseItsElement) {
  Localizer en("en", {{"k", "</script><b>&"}}, {});
  EXPECT_EQ(en.JSStrings(), R"({"k":"\u003c/script\u003e\u003cb\u003e\u0026"})");
}

// Each translation carries exactly the English keys less the ones it is known to lack.
TEST(Locale, TranslationsCoverTheEnglishKeysWithTheKnownGaps) {
  Messages en = loadMessages("en");
  ASSERT_GT(en.size(), 200u);
  auto lacking = [](const std::string& lang, const std::string& key) {
    bool gap = key == "table.remarks" || key.starts_with("flight.detail") || key.starts_with("flight.phase");
    if ((lang == "it" || lang == "nl") && (key == "map.connectedTitle" || key == "map.connectedHint")) gap = true;
    return gap;
  };
  for (auto lang : {"de", "es", "fr", "it", "pt", "nl"}) {
    Messages m = loadMessages(lang);
    for (const auto& [key, text] : en) {
      EXPECT_EQ(m.contains(key), !lacking(lang, key)) << lang << " " << key;
    }
    for (const auto& [key, text] : m) {
      EXPECT_TRUE(en.contains(key)) << lang << " has a key English lacks: " << key;
      EXPECT_FALSE(text.empty()) << lang << " " << key;
    }
  }
  EXPECT_EQ(en.at("stats.crossCountrySub"), "Flights >50nm");
  EXPECT_EQ(en.at("table.day"), "D.Ldg");
  EXPECT_EQ(loadMessages("de").at("tray.exit"), "Beenden");
  EXPECT_EQ(loadMessages("nl").at("tray.disconnected"), "Niet verbonden");
}

// Templates -------------------------------------------------------------------------------------

TEST(Templates, EveryTextKeyATemplateUsesExistsInEnglish) {
  Messages en = loadMessages("en");
  std::regex key(R"(\{\{\s*T\.([A-Za-z0-9_.]+)\s*\}\})");
  int seen = 0;
  for (auto name : EmbeddedNames("templates/")) {
    std::string text(*EmbeddedFile(name));
    for (std::sregex_iterator it(text.begin(), text.end(), key), end; it != end; ++it, ++seen)
      EXPECT_TRUE(en.contains((*it)[1].str())) << name << " uses " << (*it)[1].str();
  }
  EXPECT_GT(seen, 100);
}

TEST(Templates, ParseFailureNamesTheFile) {
  auto bad = TemplateSet::Parse({{"_header.html", "<header></header>"}, {"page.html", "{{#open}} never closed"}});
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message, HasSubstr("page.html"));
  auto badPartial = TemplateSet::Parse({{"_header.html", "{{/stray}}"}, {"page.html", "x"}});
  EXPECT_FALSE(badPartial);
}

TEST(Templates, HeaderIsInlinedAndValuesEscaped) {
  auto set = TemplateSet::Parse({{"_header.html", "<h>{{T.nav.map}}</h>"}, {"page.html", "{{> header}}[{{v}}]"}});
  ASSERT_TRUE(set) << set.error().message;
  kainjow::mustache::data shared;
  shared.set("T", templateTexts(NewLocalizer("fr")));
  kainjow::mustache::data page;
  page.set("v", "<&\"'>");
  auto out = (*set)->Render("page.html", shared, page);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "<h>Carte</h>[&lt;&amp;&quot;&apos;&gt;]");
  EXPECT_FALSE((*set)->Render("missing.html", shared, page));
}

TEST(Templates, EmbeddedSetParses) {
  auto set = TemplateSet::ParseEmbedded();
  ASSERT_TRUE(set) << set.error().message;
}

}  // namespace
}  // namespace vorna::web
