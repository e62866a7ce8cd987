// Derived flight values, the CSV form, localisation and the template set.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <sstream>

#include "core/instant.h"
#include "web/embedded.h"
#include "web/flight_view.h"
#include "web/i18n.h"
#include "web/templates.h"

namespace vorna::web {
namespace {

using ::testing::HasSubstr;

// Dereferences the parse result unchecked, so it is meant for well-formed literals only.
Instant at(const char* text) { return *parseRFC3339(text); }

// The default position 0,0 counts as no position, which suits the timeline tests, where only name
// and time matter.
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

// The sign of the rate must not matter: 100 and -180 both give Smooth, 450 and -900 both give
// Hard.
TEST_P(Grade, ByMagnitude) {
  auto g = touchdownGrade(GetParam().rate);
  EXPECT_EQ(g.label, GetParam().label);
  EXPECT_EQ(g.color, GetParam().color);
}

// The values sit on the edges of the grades. A limit belongs to the harder grade, so 99.9 is still
// Butter and 100 is Smooth, 449 is Firm and 450 is Hard. Zero stands for no measured rate and has
// an empty label with a grey colour.
INSTANTIATE_TEST_SUITE_P(Rates, Grade,
                         ::testing::Values(GradeCase{0, "", "#71717a"}, GradeCase{99.9, "Butter", "#22c55e"},
                                           GradeCase{100, "Smooth", "#4ade80"}, GradeCase{-180, "Smooth", "#4ade80"},
                                           GradeCase{200, "Acceptable", "#fbbf24"}, GradeCase{449, "Firm", "#f97316"},
                                           GradeCase{450, "Hard", "#ef4444"}, GradeCase{-900, "Hard", "#ef4444"}));

// There are just two answers, a light text (#fafafa) and a dark one (#09090b). The last four
// inputs are not colours: empty, without the hash, with letters outside hex, and one digit short.
// They all get the dark text.
TEST(ReadableTextColor, PicksTheBetterContrast) {
  struct {
    const char* background;
    const char* text;
  } cases[] = {{"#52525b", "#fafafa"}, {"#3f3f46", "#fafafa"}, {"#4ade80", "#09090b"}, {"#fbbf24", "#09090b"},
               {"#A78BFA", "#09090b"}, {"#000000", "#fafafa"}, {"#ffffff", "#09090b"}, {"", "#09090b"},
               {"52525b", "#09090b"},  {"#zz0000", "#09090b"}, {"#52525", "#09090b"}};
  for (const auto& c : cases) EXPECT_EQ(readableTextColor(c.background), c.text) << c.background;
}

// Phase timeline -------------------------------------------------------------------------------

TEST(Timeline, MergesRepeatsAndMeasuresShares) {
  // Six records make three segments, because neighbours with the same name merge regardless of
  // case. The flight lasts 30 minutes: taxi takes 10 of them (33.33 %), takeoff 2 (6.67 %) and
  // climb 18 (60 %). A segment runs until the next phase starts, and the last one until the last
  // record.
  auto t = buildPhaseSegments({phase("Taxi", "2025-03-07T10:00:00Z"), phase("Taxi", "2025-03-07T10:05:00Z"),
                               phase("Takeoff", "2025-03-07T10:10:00Z"), phase("Climb", "2025-03-07T10:12:00Z"),
                               phase("CLIMB", "2025-03-07T10:20:00Z"), phase("climb", "2025-03-07T10:30:00Z")});
  // Asserted rather than expected, as the indexing below would run past the end of a shorter list.
  ASSERT_EQ(t.segments.size(), 3u);
  EXPECT_EQ(t.segments[0].Name, "TAXI");
  EXPECT_EQ(t.segments[0].Phase, "taxi");
  EXPECT_EQ(t.segments[0].StartLbl, "10:00");
  EXPECT_NEAR(t.segments[0].WidthPct, 33.33, 0.01);
  EXPECT_EQ(t.segments[0].Color, "#52525b");
  EXPECT_EQ(t.segments[1].Name, "TAKEOFF");
  EXPECT_NEAR(t.segments[1].WidthPct, 6.67, 0.01);
  EXPECT_EQ(t.segments[2].Name, "CLIMB");
  EXPECT_EQ(t.segments[2].Phase, "climb");
  EXPECT_EQ(t.segments[2].StartLbl, "10:12");
  EXPECT_NEAR(t.segments[2].WidthPct, 60, 0.01);
  EXPECT_EQ(t.startLbl, "10:00");
  EXPECT_EQ(t.endLbl, "10:30");  // the end of the flight, not the start of its last phase
}

TEST(Timeline, NoneWithoutDuration) {
  EXPECT_TRUE(buildPhaseSegments({}).segments.empty());
  EXPECT_TRUE(buildPhaseSegments({phase("Taxi", "2025-03-07T10:00:00Z")}).segments.empty());
  // Two different phases at the same moment give a total of zero, by which no share can be
  // divided. The result is empty as a whole, labels included.
  auto same = buildPhaseSegments({phase("Taxi", "2025-03-07T10:00:00Z"), phase("Climb", "2025-03-07T10:00:00Z")});
  EXPECT_TRUE(same.segments.empty());
  EXPECT_EQ(same.startLbl, "");
}

TEST(Timeline, UnlistedPhasesAreGrey) {
  // A go-around has no colour of its own and gets the fallback grey, whereas parked and descent
  // are listed.
  EXPECT_EQ(phaseColor("goaround"), "#71717a");
  EXPECT_EQ(phaseColor("parked"), "#3f3f46");
  EXPECT_EQ(phaseColor("descent"), "#38bdf8");
}

// Distance, trail, maxima ----------------------------------------------------------------------

TEST(Track, NullIslandRecordsAreBridged) {
  logbook::Entry e;
  // The middle record has no position. Taken literally it would add a trip to the equator and
  // back, thousands of miles; left out, the track runs straight from 51 to 52 degrees north.
  e.Phases = std::vector<aviation::PhaseRecord>{phase("Taxi", "2025-03-07T10:00:00Z", 51.0, 0.0),
                                                phase("Climb", "2025-03-07T10:01:00Z", 0, 0),
                                                phase("Cruise", "2025-03-07T10:02:00Z", 52.0, 0.0)};
  EXPECT_NEAR(computeDistanceNM(e), 60.04, 0.01);  // one degree of latitude
  // Pairs are latitude first, the reverse of the KML order, and whole degrees print without
  // decimals.
  EXPECT_EQ(encodePhaseTrail(e), "[[51,0],[52,0]]");
  // A flight with no phases gives an empty JSON array, so a script can still parse it.
  logbook::Entry none;
  EXPECT_EQ(computeDistanceNM(none), 0);
  EXPECT_EQ(encodePhaseTrail(none), "[]");
}

TEST(Track, MaximaOverTelemetryAndPhasesRoundHalfUp) {
  logbook::Entry e;
  // One record has the higher altitude and the other the higher speed, and they go into different
  // lists. Looking at telemetry or phases alone would get one of the two maxima wrong.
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
  // One second before midnight UTC must stay on the same day, which a conversion to a local time
  // zone ahead of UTC would break.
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
  // Hours keep one decimal, rounded from the binary value. 1.25 is stored exactly, and the tie
  // goes to the even digit, 1.2; 1.35 is stored slightly above and becomes 1.4. The 0.04 of night
  // time disappears into 0.0.
  e.RealTotalTime = 1.25;
  e.SimTotalTime = 1.35;
  e.NightTime = 0.04;
  e.DayLandings = 1;
  // Printed as a whole number, 124.
  e.TouchdownRate = 123.5;
  // The same rounded rate appears twice, as 4 in its own column and in the "Yes (4x)" of the
  // compression column.
  e.MaxSimRate = 4.4;
  e.WasCompressed = true;
  e.Simulator = "MSFS2024";
  // Has both a comma and quotes, so the field is wrapped in quotes and the inner ones are doubled.
  e.Remarks = "smooth, \"nice\"";
  std::string out;
  appendCSVRow(out, e);
  EXPECT_EQ(out,
            "2025-03-07,EGLL,EDDF,A320,Airbus A320neo,,,,,1.2,1.4,0.0,0.0,0.0,0.0,0.0,1,0,0,0,0,124,MSFS2024,4,"
            "Yes (4x),\"smooth, \"\"nice\"\"\"\n");
}

// A field is quoted for a comma, a quote, a line break or a leading space, but not for a trailing
// one. Formulas pass through unchanged at this level; guarding against them is left to
// appendCSVText.
TEST(CSV, Quoting) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"plain", "plain"},
               {"", ""},
               {"a,b", "\"a,b\""},
               {"say \"hi\"", "\"say \"\"hi\"\"\""},
               {"two\nlines", "\"two\nlines\""},
               {" lead", "\" lead\""},
               {"trail ", "trail "},
               {"=1+2", "=1+2"}};
  for (const auto& c : cases) {
    std::string out;
    appendCSVField(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// Only the first character decides: =, +, -, @, tab and carriage return put an apostrophe in
// front, and the field is then quoted as well. The same characters further in, as in a=1 or
// N123-X, change nothing, and other text follows the ordinary quoting rules.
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
  // A negative number also starts with a minus, but it must stay a number for the spreadsheet, so
  // it is written without an apostrophe.
  e.TouchdownRate = -150;
  e.Remarks = "+fun";
  std::string out;
  appendCSVRow(out, e);
  // Model, registration and callsign are neighbouring columns, so a single search checks all three
  // and their order.
  EXPECT_NE(out.find(",\"'-Model\",\"'=cmd|' /C calc'!A0\",\"'@ABC\","), std::string::npos) << out;
  EXPECT_NE(out.find(",-150,"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with(",\"'+fun\"\n")) << out;
}

TEST(CSV, HeaderNamesEveryColumn) {
  std::string header = kCSVHeader;
  // 25 commas separate 26 columns, the same number a row has. A column added to the row needs its
  // name here too.
  EXPECT_EQ(std::count(header.begin(), header.end(), ','), 25);
  EXPECT_TRUE(header.starts_with("Date,Departure,Arrival,Aircraft Type,"));
  EXPECT_TRUE(header.ends_with("Max Sim Rate,Was Compressed,Remarks\n"));
}

// Localisation ---------------------------------------------------------------------------------

TEST(Locale, Detect) {
  // The language is what stands before the first underscore, hyphen or dot, in either case, so
  // NL_be gives nl. Languages without a translation, such as ja and zh, fall back to English, as
  // do the empty string and the C locale.
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"", "en"},      {"de_DE.UTF-8", "de"}, {"pt-BR", "pt"}, {"C", "en"},
               {"ja_JP", "en"}, {"fr_CA.UTF-8", "fr"}, {"EN", "en"},    {"zh", "en"},
               {"NL_be", "nl"}, {"it.UTF-8", "it"}};
  for (const auto& c : cases) EXPECT_EQ(detectLocale(c.in), c.out) << c.in;
}

TEST(Locale, FallbackToEnglishAndToTheKey) {
  // A lookup tries the language's own texts, then the English ones, and finally returns the key
  // itself, so a missing text shows up on the page instead of leaving a blank.
  Localizer de = newLocalizer("de");
  EXPECT_EQ(de.Lang(), "de");
  EXPECT_EQ(de.T("nav.settings"), "Einstellungen");
  EXPECT_EQ(de.T("flight.detail.title"), "Flugdetails");
  EXPECT_EQ(de.T("no.such.key"), "no.such.key");
  auto js = nlohmann::json::parse(de.JSStrings());
  EXPECT_EQ(js["nav.settings"], "Einstellungen");
  // A text the language lacks shows in English on the page; the scripts get only the language's own.
  Localizer partial("de", {{"nav.map", "Karte"}}, {{"nav.map", "Map"}, {"nav.logbook", "Logbook"}});
  EXPECT_EQ(partial.T("nav.map"), "Karte");
  EXPECT_EQ(partial.T("nav.logbook"), "Logbook");
  EXPECT_FALSE(nlohmann::json::parse(partial.JSStrings()).contains("nav.logbook"));
  // A language with no texts at all behaves differently from a partial one: here the scripts do
  // receive the English texts.
  Localizer unknown = newLocalizer("xx");
  EXPECT_EQ(unknown.T("nav.settings"), "Settings");
  EXPECT_THAT(unknown.JSStrings(), HasSubstr("\"nav.settings\":\"Settings\""));
}

TEST(Locale, ScriptLiteralCannotCloseItsElement) {
  Localizer en("en", {{"k", "</script><b>&"}}, {});
  EXPECT_EQ(en.JSStrings(), R"({"k":"\u003c/script\u003e\u003cb\u003e\u0026"})");
}

// Each translation carries exactly the English keys less the ones it is known to lack.
TEST(Locale, EveryLanguageTranslatesEveryEnglishKey) {
  Messages en = loadMessages("en");
  // If English failed to load, the loops below would have nothing to compare and would pass, so a
  // minimum size is required first.
  ASSERT_GT(en.size(), 200u);
  for (auto lang : {"de", "es", "fr", "it", "pt", "nl"}) {
    Messages m = loadMessages(lang);
    ASSERT_FALSE(m.empty()) << lang << " does not load";
    // This loop finds keys missing from the translation and the next one finds keys that English
    // does not have. Together they demand the same set of keys in both, without exceptions.
    for (const auto& [key, text] : en) EXPECT_TRUE(m.contains(key)) << lang << " lacks " << key;
    for (const auto& [key, text] : m) {
      EXPECT_TRUE(en.contains(key)) << lang << " has a key English lacks: " << key;
      EXPECT_FALSE(text.empty()) << lang << " " << key;
      // A placeholder the scripts fill in must survive translation.
      for (const char* slot : {"{n}", "{sim}"}) {
        // The key is looked up before at() is called, because an extra key has only been reported
        // above, not skipped, and at() would throw for it.
        if (en.contains(key) && en.at(key).find(slot) != std::string::npos) {
          EXPECT_NE(text.find(slot), std::string::npos) << lang << " " << key << " drops " << slot;
        }
      }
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
  // Captures the key in {{T.some.key}}, with or without spaces inside the braces. Sections and
  // other variables do not match.
  std::regex key(R"(\{\{\s*T\.([A-Za-z0-9_.]+)\s*\}\})");
  int seen = 0;
  for (auto name : embeddedNames("templates/")) {
    std::string text(*embeddedFile(name));
    for (std::sregex_iterator it(text.begin(), text.end(), key), end; it != end; ++it, ++seen)
      EXPECT_TRUE(en.contains((*it)[1].str())) << name << " uses " << (*it)[1].str();
  }
  // Guards against passing on nothing: if the pattern or the list of templates stopped matching,
  // no key would be checked at all.
  EXPECT_GT(seen, 100);
}

// Every text a template shows, or reads out through title, aria-label, placeholder or alt, comes
// from the locale files. What is left of a template once mustache tags, scripts, styles, markup
// and entities are gone must hold no words, apart from the few that read the same in every
// language. The failure names the template and quotes each text.
std::vector<std::string> hardCodedTexts(std::string text) {
  // Words every language writes the same: the product name, units, flight rules, and the prefixes
  // of a version ("v1.2") and a time compression ("4x").
  static const std::set<std::string, std::less<>> kSameInEveryLanguage = {"Vorna", "ft",  "m",   "MSL", "kts", "NM",
                                                                          "fpm",   "min", "VFR", "IFR", "v",   "x"};
  // Puts a space where the match was, so the words on either side do not run together. Each cut
  // works on what the one before it left, so their order matters.
  auto cut = [&](const char* pattern) { text = std::regex_replace(text, std::regex(pattern), " "); };
  // The triple form comes first in the pattern. Tried the other way round, {{{x}}} would match as
  // a double tag and leave a brace behind.
  cut(R"(\{\{\{[^}]*\}\}\}|\{\{[^}]*\}\})");
  cut(R"(<!--[\s\S]*?-->)");
  // [\s\S] is used because a dot does not match line breaks, and the lazy *? stops at the first
  // closing tag instead of swallowing everything up to the last one.
  cut(R"(<script\b[^>]*>[\s\S]*?</script>|<style\b[^>]*>[\s\S]*?</style>)");
  // Text marked as another language's own (a language's name in the language menu) and addresses.
  cut(R"(<(\w+)\b[^>]*\blang="[^"]*"[^>]*>[^<]*</\1>)");
  cut(R"(https?://\S*)");

  std::vector<std::string> found;
  // Judges one piece of text as a whole. One word outside the list is enough to report it, so the
  // failure shows the complete phrase and not just the word.
  auto check = [&](std::string chunk) {
    chunk = std::regex_replace(chunk, std::regex(R"(&[#A-Za-z0-9]+;)"), " ");
    std::istringstream words(chunk);
    bool english = false;
    for (std::string token; words >> token;) {
      // Codes such as an example callsign ("AAL1234") or registration ("N12345").
      bool digit = std::any_of(token.begin(), token.end(), [](unsigned char c) { return std::isdigit(c); });
      bool lower = std::any_of(token.begin(), token.end(), [](unsigned char c) { return std::islower(c); });
      // AAL1234 has digits and no lower-case letters, so it is skipped. 4x and v1.2 do have one,
      // go on to the letter check, and pass there because x and v are in the list.
      if (digit && !lower) continue;
      std::regex letters("[A-Za-z]+");
      for (std::sregex_iterator it(token.begin(), token.end(), letters), end; it != end; ++it)
        if (!kSameInEveryLanguage.contains(it->str())) english = true;
    }
    if (!english) return;
    chunk = std::regex_replace(chunk, std::regex(R"(\s+)"), " ");
    // There is always a character to find, since a reported chunk contains at least one letter.
    found.push_back(chunk.substr(chunk.find_first_not_of(' ')));
  };
  std::regex tag(R"(<[^>]*>)");
  // The raw string needs its own delimiter because the pattern itself contains a closing
  // parenthesis followed by a quote.
  std::regex visibleAttr(R"re(\b(title|aria-label|placeholder|alt)\s*=\s*"([^"]*)")re");
  std::size_t pos = 0;
  // Walks the text tag by tag: first what stands between the previous tag and this one, then the
  // visible attributes within the tag. Results therefore come in document order.
  for (std::sregex_iterator it(text.begin(), text.end(), tag), end; it != end; ++it) {
    check(text.substr(pos, static_cast<std::size_t>(it->position()) - pos));
    // Kept in a named string because the iterators below point into it.
    std::string markup = it->str();
    for (std::sregex_iterator a(markup.begin(), markup.end(), visibleAttr); a != std::sregex_iterator(); ++a)
      check((*a)[2].str());
    pos = static_cast<std::size_t>(it->position() + it->length());
  }
  // What follows the last tag, or the whole text if there are no tags.
  check(text.substr(pos));
  return found;
}

TEST(HardCodedTexts, FindsTextsAndVisibleAttributesOnly) {
  // The title is reported, the class is not, and the alt held only a mustache tag and is empty by
  // the time it is checked.
  EXPECT_THAT(hardCodedTexts(R"(<p title="Hello">{{T.a}}</p><b>Save now</b><i alt="{{T.b}}" class="big red">)"),
              ::testing::ElementsAre("Hello", "Save now"));
  EXPECT_THAT(hardCodedTexts(R"(<span>{{Name}} &rarr; {{To}}</span> <div>12 ft MSL &middot; 3x</div>)"),
              ::testing::IsEmpty());
  EXPECT_THAT(hardCodedTexts("<script>var s = 'Departure';</script><style>.a { color: red }</style><!-- note -->"),
              ::testing::IsEmpty());
  EXPECT_THAT(hardCodedTexts(R"(<input placeholder="AAL1234"><input placeholder="Remarks"><img alt="Vorna">)"),
              ::testing::ElementsAre("Remarks"));
  // The inner span splits the label in three. Only the first part has words, so the quoted text
  // ends at the parenthesis.
  EXPECT_THAT(hardCodedTexts("<label><input type=checkbox> Show airports (<span>0</span>)</label>"),
              ::testing::ElementsAre("Show airports ("));
  // Deutsch is dropped because its option is marked with lang; English carries no such mark and is
  // reported.
  EXPECT_THAT(hardCodedTexts(R"(<option lang="de">Deutsch</option><option>English</option> http://localhost:{{Port}})"),
              ::testing::ElementsAre("English"));
}

class TemplateTexts : public ::testing::TestWithParam<std::string_view> {};

TEST_P(TemplateTexts, ComeFromTheLocales) {
  auto source = embeddedFile(GetParam());
  ASSERT_TRUE(source);
  std::vector<std::string> found = hardCodedTexts(std::string(*source));
  std::string list;
  // All findings go into one message, so a single run shows every text that has to move to the
  // locale files.
  for (const auto& t : found) list += "\n  \"" + t + "\"";
  EXPECT_TRUE(found.empty()) << GetParam() << " holds text that is not from the locales:" << list;
}

// One test per embedded template, taken from the list itself, so a new template is covered without
// a change here.
INSTANTIATE_TEST_SUITE_P(Embedded, TemplateTexts, ::testing::ValuesIn(embeddedNames("templates/")),
                         [](const ::testing::TestParamInfo<std::string_view>& info) {
                           // Keeps what follows the last slash. Without a slash, rfind returns
                           // npos, and adding one wraps to zero, which keeps the whole name.
                           std::string name(info.param.substr(info.param.rfind('/') + 1));
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so page.html becomes page_html. The results must also differ
                           // from each other.
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST(Templates, ParseFailureNamesTheFile) {
  auto bad = TemplateSet::Parse({{"_header.html", "<header></header>"}, {"page.html", "{{#open}} never closed"}});
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message, HasSubstr("page.html"));
  // The page is fine and does not even include the header, yet a broken partial makes the whole
  // set fail.
  auto badPartial = TemplateSet::Parse({{"_header.html", "{{/stray}}"}, {"page.html", "x"}});
  EXPECT_FALSE(badPartial);
}

TEST(Templates, HeaderIsInlinedAndValuesEscaped) {
  // The tag {{> header}} finds the file named _header.html. The partial sees the shared values,
  // which is how the French text gets into it.
  auto set = TemplateSet::Parse({{"_header.html", "<h>{{T.nav.map}}</h>"}, {"page.html", "{{> header}}[{{v}}]"}});
  ASSERT_TRUE(set) << set.error().message;
  kainjow::mustache::data shared;
  shared.set("T", templateTexts(newLocalizer("fr")));
  kainjow::mustache::data page;
  // All five characters that matter in HTML text and attributes, each of which must come out as an
  // entity.
  page.set("v", "<&\"'>");
  auto out = (*set)->Render("page.html", shared, page);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "<h>Carte</h>[&lt;&amp;&quot;&apos;&gt;]");
  // An unknown template name gives a failed result, not an empty page.
  EXPECT_FALSE((*set)->Render("missing.html", shared, page));
}

TEST(Templates, EmbeddedSetParses) {
  // Parses the real templates, so a syntax error in one of them shows up here with the parser's
  // message.
  auto set = TemplateSet::ParseEmbedded();
  ASSERT_TRUE(set) << set.error().message;
}

}  // namespace
}  // namespace vorna::web
