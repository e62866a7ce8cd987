// Aircraft identification against the built-in type list, and the list rules on small lists.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "aviation/aircraft.h"

namespace vorna::aviation::aircraft {
namespace {

// Binary mode keeps line endings as they are on disk, so the byte comparison with the built-in
// copy holds on every platform. An unreadable file gives an empty string, which the caller asserts
// against.
std::string committedList() {
  std::ifstream in(std::filesystem::path(VORNA_SOURCE_DIR) / "src" / "aviation" / "data" / "aircraft_types.json",
                   std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Comparing bytes shows that the built-in copy is current; comparing counts shows that loading
// dropped no entry. The lower bound catches a list that is valid JSON but badly shortened.
TEST(BuiltInList, IsTheCommittedListAndEveryDesignatorLoads) {
  std::string list = committedList();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(builtInTypeList(), list);
  auto doc = nlohmann::json::parse(list);
  // Repeated designators load as one type, so a duplicate in the list makes these numbers differ.
  EXPECT_EQ(knownTypes(), doc.size());
  EXPECT_GT(knownTypes(), 2000u);
}

// What an unknown code must look like: the code is set and every other field keeps its default.
// Comparing whole Type values against this catches a stray field.
Type onlyCode(std::string code) {
  Type t;
  t.ICAOCode = std::move(code);
  return t;
}

struct IdentifyCase {
  const char* input;
  const char* code;
  const char* name;  // "" for an unknown or empty code
};

// GoogleTest finds this overload through the argument's namespace and uses it in messages, so a
// failing row shows its input text.
void PrintTo(const IdentifyCase& c, std::ostream* os) { *os << "\"" << c.input << "\""; }

class IdentifyTest : public ::testing::TestWithParam<IdentifyCase> {};

// An empty expected name marks a row whose code is not in the list; such rows are also compared as
// a whole value.
TEST_P(IdentifyTest, Identify) {
  Type t = identify(GetParam().input);
  EXPECT_EQ(t.ICAOCode, GetParam().code);
  EXPECT_EQ(t.Name, GetParam().name);
  if (std::string(GetParam().name).empty()) {
    EXPECT_EQ(t, onlyCode(GetParam().code)) << "an unknown code carries nothing else";
  }
}

// Input is trimmed and upper-cased, so " b738 " finds B738. A code that is not listed is kept, as
// ZZZZ shows, and only empty or blank input becomes UNKN.
INSTANTIATE_TEST_SUITE_P(Codes, IdentifyTest,
                         ::testing::Values(IdentifyCase{" b738 ", "B738", "Boeing 737-800"},
                                           IdentifyCase{"A20N", "A20N", "Airbus A320neo"},
                                           IdentifyCase{"ZZZZ", "ZZZZ", ""}, IdentifyCase{"", "UNKN", ""},
                                           IdentifyCase{" \t ", "UNKN", ""}));

// Three types that differ in category, engine and wake class, so a mix-up of fields while loading
// shows up.
TEST(Identify, CarriesTheListFacts) {
  Type t = identify("C172");
  EXPECT_EQ(t.Manufacturer, "Cessna");
  EXPECT_EQ(t.Category, "ASEL");
  EXPECT_EQ(t.EngineType, "Piston");
  EXPECT_EQ(t.EngineCount, 1);
  EXPECT_EQ(t.WTC, "L");
  EXPECT_EQ(t.Species, "Landplane");

  Type r44 = identify("R44");
  EXPECT_EQ(r44.Category, "HELO");
  EXPECT_EQ(r44.Species, "Helicopter");

  Type b744 = identify("B744");
  EXPECT_EQ(b744.Category, "AMEL");
  EXPECT_EQ(b744.EngineType, "Jet");
  EXPECT_EQ(b744.EngineCount, 4);
  EXPECT_EQ(b744.WTC, "H");
}

TEST(Identify, AListEntryWithoutNameIsNamedFromManufacturerAndModel) {
  Type t7 = identify("T7");
  EXPECT_EQ(t7.Manufacturer, "Fuji");
  EXPECT_EQ(t7.Model, "T-7");
  EXPECT_EQ(t7.Name, "Fuji T-7");
  // Both the bare model and the composed name work as aliases, in any letter case. value_or turns
  // a miss into an empty code, which fails the comparison without touching an empty optional.
  EXPECT_EQ(lookupByAlias("T-7").value_or(Type{}).ICAOCode, "T7");
  EXPECT_EQ(lookupByAlias("FUJI T-7").value_or(Type{}).ICAOCode, "T7");
}

struct AliasCase {
  const char* text;
  const char* code;  // "" when nothing is found
};

void PrintTo(const AliasCase& c, std::ostream* os) { *os << "\"" << c.text << "\""; }

class AliasTest : public ::testing::TestWithParam<AliasCase> {};

// A miss is an empty optional, not an UNKN type. The ASSERT stops the test before an empty
// optional is dereferenced.
TEST_P(AliasTest, LookupByAlias) {
  auto t = lookupByAlias(GetParam().text);
  if (std::string(GetParam().code).empty()) {
    EXPECT_FALSE(t.has_value());
  } else {
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->ICAOCode, GetParam().code);
  }
}

// Runs of blanks, tabs and line breaks count as one space and those at the ends are dropped.
// Hyphens do matter: "boeing 737 800" finds nothing where "boeing   737-800" finds B738.
INSTANTIATE_TEST_SUITE_P(Names, AliasTest,
                         ::testing::Values(AliasCase{"boeing   737-800", "B738"}, AliasCase{" Phenom\t100E\n", "E50P"},
                                           AliasCase{"737-800 BBJ2", "B738"},        // another model row of B738
                                           AliasCase{"Cessna 172 Skyhawk", "C172"},  // the display name
                                           AliasCase{"F172 Skyhawk", "C172"},        // the licence build
                                           AliasCase{"boeing 737 800", ""}, AliasCase{"", ""}));

// The first member becomes part of the test's name, so it must be unique and made of letters,
// digits or underscores. Then come the four inputs in parseMSFS order and three expected values;
// all are plain strings, so swapped columns still compile.
struct MSFSCase {
  const char* name;
  const char* extra;
  const char* typeText;
  const char* modelText;
  const char* registration;
  const char* code;
  const char* typeName;
  const char* outRegistration;
};

void PrintTo(const MSFSCase& c, std::ostream* os) { *os << c.name; }

class ParseMSFSTest : public ::testing::TestWithParam<MSFSCase> {};

TEST_P(ParseMSFSTest, ParseMSFS) {
  const MSFSCase& c = GetParam();
  Identification id = parseMSFS(c.extra, c.typeText, c.modelText, c.registration);
  EXPECT_EQ(id.type.ICAOCode, c.code);
  EXPECT_EQ(id.type.Name, c.typeName);
  EXPECT_EQ(id.registration, c.outRegistration);
}

// The rows fix which source decides. A code found in the type, extra or title text comes before an
// alias of the title: "Airbus A320 Neo CFM" gives A320 through its code word. An unlisted code is
// kept when it stands alone, as xyz9 does, but not inside an AC_MODEL key, where ZZ99 ends as
// UNKN. With no type found, the title still serves as the name.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseMSFSTest,
    ::testing::Values(
        MSFSCase{"AtcModelKey", "", "ATCCOM.AC_MODEL B738.0.text", "", " D-ABCD ", "B738", "Boeing 737-800", "D-ABCD"},
        MSFSCase{"AtcModelKeyAnyCase", "", "tt:atccom.ac_model b738.0.TEXT", "", "", "B738", "Boeing 737-800", ""},
        // No blank after AC_MODEL: not a key; the words AC and MODEL are not codes, A320 is.
        MSFSCase{"WordRun", "", "TT:ATCCOM.AC_MODEL_A320.0.text", "", "", "A320", "Airbus A320", ""},
        MSFSCase{"PlainCodeBehindTemplatePrefix", "", "$$: c172", "", "", "C172", "Cessna 172 Skyhawk", ""},
        MSFSCase{"CodeInTheTitle", "", "", "Airbus A320 Neo CFM", "", "A320", "Airbus A320", ""},
        MSFSCase{"TitleIsADisplayName", "", "", "Cessna 172 Skyhawk", "", "C172", "Cessna 172 Skyhawk", ""},
        // Phenom (6 letters) and 100E are no codes; the alias finds E50P and the list's name stays.
        MSFSCase{"AliasOfTheTitle", "", "", "Phenom 100E", "N100EP", "E50P", "Embraer Phenom 100", "N100EP"},
        MSFSCase{"ExtraTextIsSearchedAfterTheType", "ATCCOM.AC_MODEL B38M.0.text", "Boeing", "", "", "B38M",
                 "Boeing 737 MAX 8", ""},
        // Looks like a designator: kept, named by the title.
        MSFSCase{"UnknownCodeKept", "", "xyz9", "My Homebuilt", "", "XYZ9", "My Homebuilt", ""},
        MSFSCase{"UnknownKeyCode", "", "ATCCOM.AC_MODEL ZZ99.0.text", "", "", "UNKN", "", ""},
        MSFSCase{"NothingLikeACode", "", "A-320 Neo", "", "", "UNKN", "", ""},
        MSFSCase{"NothingAtAll", "", "", "", "", "UNKN", "", ""},
        MSFSCase{"TitleNamesUnknownType", "", "", "Fantasy Jet", "", "UNKN", "Fantasy Jet", ""}),
    [](const ::testing::TestParamInfo<MSFSCase>& info) { return std::string(info.param.name); });

// Here an unlisted code such as ZZ99 is kept, unlike the same code in an AC_MODEL key given to
// parseMSFS. Both arguments are trimmed, and an empty code becomes UNKN.
TEST(ParseXPlane, TrimsAndKeepsUnknownCodes) {
  Identification known = parseXPlane(" c172 ", " N12345 ");
  EXPECT_EQ(known.type.ICAOCode, "C172");
  EXPECT_EQ(known.registration, "N12345");
  Identification unknown = parseXPlane("ZZ99", "");
  EXPECT_EQ(unknown.type, onlyCode("ZZ99"));
  EXPECT_EQ(parseXPlane("", "").type.ICAOCode, "UNKN");
}

// The wake class is checked beside the verdict, so a failure tells a changed list entry from a
// changed rule. The mixed class "L/M" of the B350 does not count as medium.
TEST(IsAirliner, MediumAndHeavyOnly) {
  struct {
    const char* code;
    const char* wtc;
    bool airliner;
  } const cases[] = {{"B738", "M", true}, {"A388", "H", true}, {"B350", "L/M", false}, {"C172", "L", false}};
  for (const auto& c : cases) {
    Type t = identify(c.code);
    EXPECT_EQ(t.WTC, c.wtc) << c.code;
    EXPECT_EQ(t.IsAirliner(), c.airliner) << c.code;
  }
  // A default Type has no wake class, and that must not pass for an airliner.
  EXPECT_FALSE(Type{}.IsAirliner());
}

// The load rules, on lists small enough to see them.
TEST(Catalog, BrokenListLeavesEverythingUnknown) {
  // One bad element rejects the whole list: in the row ending in 5 the valid B738 before it is
  // dropped too. The rows cover cut-off text, a wrong top-level type, trailing content and members
  // of the wrong type.
  for (const char* broken :
       {"", "[{", "null", "[null]", "{\"icao\":\"B738\"}", R"([{"icao":"B738"}] [])", R"([{"icao":"B738"}, 5])",
        R"([{"icao":"B738","engine_count":"two"}])", R"([{"icao":"B738","engine_count":1.5}])",
        R"([{"icao":"B738","engine_count":-1}])", R"([{"icao":"B738","aliases":"one"}])",
        R"([{"icao":"B738","aliases":[1]}])", R"([{"icao":7}])", R"([{"icao":"B738","model":{"a":1}}])"}) {
    Catalog c(broken);
    EXPECT_EQ(c.KnownTypes(), 0u) << broken;
    // With nothing loaded, codes are still normalised and kept. The next two checks show the
    // difference between forms: a key needs a listed code and gives UNKN, while a plain b738 is
    // kept for looking like a designator.
    EXPECT_EQ(c.Identify("b738"), onlyCode("B738")) << broken;
    EXPECT_EQ(c.ParseMSFS("", "ATCCOM.AC_MODEL B738.0.text", "", "").type.ICAOCode, "UNKN") << broken;
    EXPECT_EQ(c.ParseMSFS("", "b738", "", "").type.ICAOCode, "B738") << broken;
    EXPECT_FALSE(c.LookupByAlias("Boeing 737-800").has_value()) << broken;
  }
}

// Members the loader does not know are skipped whatever they contain, including nested objects and
// lists, so a list with additional facts still loads. The lower-case icao is stored in upper case.
TEST(Catalog, UnknownMembersAreSkippedAndNullLeavesFieldsEmpty) {
  Catalog c(R"([{"icao":"b738","future":{"nested":[1,{"deep":null}],"flag":true},"model":"737-800",
                 "manufacturer":null,"engine_count":2,"wtc":"M","rating":4.5,"aliases":["BBJ2"],"tags":[]}])");
  ASSERT_EQ(c.KnownTypes(), 1u);
  Type t = c.Identify("B738");
  EXPECT_EQ(t.Model, "737-800");
  EXPECT_EQ(t.Manufacturer, "");
  // Without a manufacturer the composed name is the model alone, with no leading blank.
  EXPECT_EQ(t.Name, "737-800");
  EXPECT_EQ(t.EngineCount, 2);
  EXPECT_EQ(t.WTC, "M");
  EXPECT_EQ(t.Aliases, std::vector<std::string>{"BBJ2"});
  EXPECT_EQ(c.LookupByAlias("bbj2")->ICAOCode, "B738");
}

TEST(Catalog, FirstEntryWinsAndAliasesNeverShadowCodes) {
  // Four entries with two conflicts: "ab1" and "AB1" are the same code, and "Roadrunner" is
  // claimed by AB1 and CD2 in different letter case. AB1 also lists CD2 as an alias, although that
  // is another entry's code.
  Catalog c(R"([
    {"icao":"ab1","manufacturer":"Acme","model":"One","category":"ASEL","engine_type":"Piston","engine_count":1,
     "aliases":["Roadrunner","CD2"]},
    {"icao":"AB1","manufacturer":"Other","model":"Copy","category":"ASEL","engine_type":"Piston","engine_count":1},
    {"icao":"CD2","model":"Two","category":"AMEL","engine_type":"Jet","engine_count":2,"wtc":"M",
     "aliases":["roadrunner","Speedy"]},
    {"icao":"EF3","name":"","manufacturer":"","model":"","category":"HELO","engine_type":"Turboprop","engine_count":1}
  ])");
  // The second AB1 is dropped, while EF3 counts although it has no name.
  EXPECT_EQ(c.KnownTypes(), 3u);
  Type ab1 = c.Identify("AB1");
  EXPECT_EQ(ab1.Manufacturer, "Acme");  // the first AB1
  EXPECT_EQ(ab1.Name, "Acme One");
  EXPECT_EQ(c.Identify("CD2").Name, "Two");  // model alone without a manufacturer
  EXPECT_EQ(c.Identify("EF3").Name, "");
  EXPECT_EQ(c.LookupByAlias("ROADRUNNER")->ICAOCode, "AB1");  // first alias wins
  EXPECT_EQ(c.LookupByAlias("speedy")->ICAOCode, "CD2");
  EXPECT_EQ(c.LookupByAlias("acme one")->ICAOCode, "AB1");
  // EF3 has a code but no name: not a known code, so a text naming it is not identified by it.
  EXPECT_EQ(c.ParseMSFS("", "EF3", "", "").type.ICAOCode, "EF3");
  // The code kept from the text still receives its list facts; HELO can only come from the EF3
  // entry.
  EXPECT_EQ(c.ParseMSFS("", "EF3", "", "").type.Category, "HELO");
}

// ordered_json keeps members in the order they were written, whereas plain json would sort them
// and hide a wrong order. The expected text has no aliases member.
TEST(TypeJson, FieldOrderAndOmittedEmptyFields) {
  nlohmann::ordered_json j = identify("T7");
  EXPECT_EQ(j.dump(), R"({"icao":"T7","name":"Fuji T-7","manufacturer":"Fuji","model":"T-7","category":"ASEL",)"
                      R"("engine_type":"Turboprop","engine_count":1,"wtc":"L","species":"Landplane"})");
}

}  // namespace
}  // namespace vorna::aviation::aircraft
