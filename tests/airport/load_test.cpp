// Loading the airport list: real OurAirports rows, the row filters, optional and required
// columns, and input that is damaged in the ways files in the wild are.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "airport/support.h"
#include "aviation/airport.h"

namespace vorna::aviation::airport {
namespace {

using test::fixture;
using test::loadFile;
using test::loadText;

// Feeds CSV text to DB::LoadCSV and checks which rows become airports, what their cells turn into
// and which error message comes back. Tests that expect a load to succeed go through loadFile or
// loadText, which record a failure when LoadCSV returns an error; tests that expect an error build
// the DB and the stream themselves and read r.error(). A null from GetByIdent means that no row
// can be found under that ident, and Count is compared beside it to catch rows nobody asked for.
// The last test skips loading and pins the JSON text of a hand-built Airport.
TEST(AirportLoad, RealRowsKeepTheirColumns) {
  DB db = loadFile(fixture("benelux.csv"));
  EXPECT_EQ(db.Count(), 42u);

  const Airport* eham = db.GetByIdent("EHAM");
  // ASSERT ends the test on a null pointer, which the lines below would otherwise dereference.
  ASSERT_NE(eham, nullptr);
  EXPECT_EQ(eham->ID, 2513);
  EXPECT_EQ(eham->Type, "large_airport");
  EXPECT_EQ(eham->Name, "Amsterdam Airport Schiphol");
  EXPECT_DOUBLE_EQ(eham->Latitude, 52.308601);
  EXPECT_DOUBLE_EQ(eham->Longitude, 4.76389);
  EXPECT_EQ(eham->ElevationFt, -11);
  EXPECT_EQ(eham->ISOCountry, "NL");
  EXPECT_EQ(eham->Municipality, "Amsterdam");
  EXPECT_EQ(eham->IATACode, "AMS");
  // Larger airports have lower numbers: 0 for this large_airport, 2 for the small_airport NL-0033
  // in the next test, and 1 for EBBE between them.
  EXPECT_EQ(eham->TypePriority(), 0);

  const Airport* eddl = db.GetByIdent("EDDL");
  ASSERT_NE(eddl, nullptr);
  // Compared byte for byte, so the two UTF-8 bytes of the ü must come through the loader
  // unchanged.
  EXPECT_EQ(eddl->Name, "Düsseldorf Airport");

  const Airport* ebbe = db.GetByIdent("EBBE");
  ASSERT_NE(ebbe, nullptr);
  EXPECT_EQ(ebbe->TypePriority(), 1);
  EXPECT_EQ(ebbe->IATACode, "");
}

TEST(AirportLoad, OnlyLandAirportsOfTheThreeSizesAreKept) {
  DB db = loadFile(fixture("amsterdam_all_types.csv"));
  struct Row {
    const char* ident;
    bool kept;
  };
  const Row rows[] = {
      {"EHAM", true},      // large_airport
      {"EHKD", true},      // medium_airport
      {"NL-0033", true},   // small_airport
      {"EHHA", false},     // heliport
      {"NL-0042", false},  // closed
      {"EBEH", false},     // seaplane_base
      {"DE-0448", false},  // balloonport
  };
  // One comparison covers both directions, wrongly dropped and wrongly kept; EXPECT lets the loop
  // go on, and the streamed ident tells which row failed.
  for (const Row& r : rows) EXPECT_EQ(db.GetByIdent(r.ident) != nullptr, r.kept) << r.ident;
  // 1 large, 1 medium and 7 small airports among 31 rows.
  EXPECT_EQ(db.Count(), 9u);
  EXPECT_EQ(db.GetByIdent("NL-0033")->TypePriority(), 2);
}

TEST(AirportLoad, OptionalColumnsMayBeMissingAndColumnsGoByName) {
  DB db = loadFile(fixture("benelux_no_optional.csv"));
  EXPECT_EQ(db.Count(), 42u);
  const Airport* eham = db.GetByIdent("EHAM");
  ASSERT_NE(eham, nullptr);
  EXPECT_DOUBLE_EQ(eham->Latitude, 52.308601);
  EXPECT_DOUBLE_EQ(eham->Longitude, 4.76389);
  EXPECT_EQ(eham->ElevationFt, 0);
  EXPECT_EQ(eham->Municipality, "");
  EXPECT_EQ(eham->IATACode, "");
  EXPECT_EQ(eham->Name, "Amsterdam Airport Schiphol");
}

// Ten columns, so a full row has nine commas. The line end is included, so that rows can be
// appended directly.
constexpr const char* kHeader =
    "id,ident,type,name,latitude_deg,longitude_deg,elevation_ft,iso_country,municipality,iata_code\n";

// header has no line end, since the test adds it; missing is the bare name expected between the
// quotes of the message.
struct RequiredColumnCase {
  const char* header;
  const char* missing;
};

// GoogleTest finds PrintTo by argument type, so it has to stay in the namespace of the struct.
// This suite has no name generator and its cases are only numbered, so the printed header is what
// tells them apart in a report.
void PrintTo(const RequiredColumnCase& c, std::ostream* os) { *os << "header \"" << c.header << "\""; }

class RequiredColumnTest : public ::testing::TestWithParam<RequiredColumnCase> {};

TEST_P(RequiredColumnTest, FailsNamingTheFirstMissingColumn) {
  DB db;
  std::istringstream in(std::string(GetParam().header) + "\n1,EHAM,large_airport,Schiphol,52.3,4.7,NL\n");
  auto r = db.LoadCSV(in);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, std::string("required column \"") + GetParam().missing + "\" not found in CSV header");
  EXPECT_EQ(db.Count(), 0u);
}

// The first seven headers each leave out one of the seven required names. The last one lacks both
// id and iso_country, and only id may be reported.
INSTANTIATE_TEST_SUITE_P(
    Columns, RequiredColumnTest,
    ::testing::Values(RequiredColumnCase{"ident,type,name,latitude_deg,longitude_deg,iso_country", "id"},
                      RequiredColumnCase{"id,type,name,latitude_deg,longitude_deg,iso_country", "ident"},
                      RequiredColumnCase{"id,ident,name,latitude_deg,longitude_deg,iso_country", "type"},
                      RequiredColumnCase{"id,ident,type,latitude_deg,longitude_deg,iso_country", "name"},
                      RequiredColumnCase{"id,ident,type,name,longitude_deg,iso_country", "latitude_deg"},
                      RequiredColumnCase{"id,ident,type,name,latitude_deg,iso_country", "longitude_deg"},
                      RequiredColumnCase{"id,ident,type,name,latitude_deg,longitude_deg", "iso_country"},
                      // In the order the columns are required, not the order of the header.
                      RequiredColumnCase{"ident,type,name,latitude_deg,longitude_deg", "id"}));

// Counting from 0, name stands at positions 3 and 7, and the value at 7 wins. If " id " were not
// trimmed, the required id would not be found and loadText would record a failure.
TEST(AirportLoad, HeaderNamesAreTrimmedAndARepeatedNameKeepsTheLastColumn) {
  DB db = loadText(
      " id , ident ,type,name,latitude_deg,longitude_deg,iso_country,name\n"
      "7,EHXX,small_airport,First name,52.5,4.5,NL,Second name\n");
  const Airport* a = db.GetByIdent("EHXX");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->ID, 7);
  EXPECT_EQ(a->Name, "Second name");
}

// Damaged and unusual input: which rows survive. `idents` lists the airports that load, in any
// order; the count must match it, so nothing else slipped in.
struct BadInputCase {
  // Also becomes the suffix of the test name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  std::string body;  // rows after kHeader
  std::vector<std::string> idents;
};

void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }

class BadInputTest : public ::testing::TestWithParam<BadInputCase> {};

// loadText expects LoadCSV to succeed, so each case also states that bad rows are skipped without
// turning the load into an error.
TEST_P(BadInputTest, KeepsOnlyTheReadableRows) {
  const BadInputCase& c = GetParam();
  DB db = loadText(kHeader + c.body);
  for (const auto& ident : c.idents) EXPECT_NE(db.GetByIdent(ident), nullptr) << ident;
  EXPECT_EQ(db.Count(), c.idents.size());
}

// Both good rows end in a line end, so they can stand before or after a damaged one; kGood2 placed
// after it shows whether reading recovers.
const std::string kGood1 = "1,EHA1,small_airport,One,52.1,4.1,3,NL,,\n";
const std::string kGood2 = "2,EHA2,small_airport,Two,52.2,4.2,3,NL,,\n";

// ShortAndLongRows has rows of six and eleven fields against ten columns, and both are dropped. In
// UnparsableNumbers, 1.5.2 must not pass as 1.5, and an empty longitude loses the row, unlike an
// empty elevation. In PositionsOffTheGlobe, 95 is a valid number but lies beyond the pole at 90,
// and 1e400 is too large for a double. TruncatedLastRow stops in its fourth field. Small_Airport
// is dropped because types are compared with their case.
INSTANTIATE_TEST_SUITE_P(
    Rows, BadInputTest,
    ::testing::Values(
        BadInputCase{"HeaderOnly", "", {}},
        BadInputCase{"ShortAndLongRows",
                     kGood1 + "3,EHA3,small_airport,Three,52.3,4.3\n" +
                         "4,EHA4,small_airport,Four,52.4,4.4,3,NL,,,extra\n" + kGood2,
                     {"EHA1", "EHA2"}},
        BadInputCase{"UnparsableNumbers",
                     kGood1 + "x3,EHA3,small_airport,Three,52.3,4.3,3,NL,,\n" +
                         "4,EHA4,small_airport,Four,abc,4.4,3,NL,,\n" + "5,EHA5,small_airport,Five,52.5,,3,NL,,\n" +
                         "6,EHA6,small_airport,Six,1.5.2,4.6,3,NL,,\n",
                     {"EHA1"}},
        // Not numbers anyone can place on the globe.
        BadInputCase{"PositionsOffTheGlobe",
                     kGood1 + "3,EHA3,small_airport,Three,NaN,4.3,3,NL,,\n" +
                         "4,EHA4,small_airport,Four,52.4,inf,3,NL,,\n" + "5,EHA5,small_airport,Five,95,4.5,3,NL,,\n" +
                         "6,EHA6,small_airport,Six,1e400,4.6,3,NL,,\n",
                     {"EHA1"}},
        BadInputCase{"BareQuoteInsideAnUnquotedFieldIsKept",
                     "3,EH\"Q,small_airport,Three,52.3,4.3,3,NL,,\n" + kGood2,
                     {"EH\"Q", "EHA2"}},
        // An opening quote that never closes takes the rest of the file into one field: those
        // rows are lost, the rows before stay.
        BadInputCase{"QuoteLeftOpen", kGood1 + "3,EHA3,small_airport,\"Three,52.3,4.3,3,NL,,\n" + kGood2, {"EHA1"}},
        BadInputCase{
            "CrLfAndBlankLines",
            "\r\n1,EHA1,small_airport,One,52.1,4.1,3,NL,,\r\n\r\n\n2,EHA2,small_airport,Two,52.2,4.2,3,NL,,\r\n",
            {"EHA1", "EHA2"}},
        BadInputCase{"LastLineWithoutLineEnd", kGood1 + "2,EHA2,small_airport,Two,52.2,4.2,3,NL,,", {"EHA1", "EHA2"}},
        // A download cut off in the middle of a row.
        BadInputCase{"TruncatedLastRow", kGood1 + "2,EHA2,small_airport,Tw", {"EHA1"}},
        BadInputCase{"SurroundingBlanksAreTrimmed", "  1 , EHA1 ,small_airport , One ,52.1, 4.1 ,3,NL,,\n", {"EHA1"}},
        BadInputCase{"OtherTypesAndTypeCase",
                     kGood1 + "3,EHA3,Small_Airport,Three,52.3,4.3,3,NL,,\n" +
                         "4,EHA4,heliport,Four,52.4,4.4,3,NL,,\n" + "5,EHA5,closed,Five,52.5,4.5,3,NL,,\n",
                     {"EHA1"}}),
    [](const ::testing::TestParamInfo<BadInputCase>& info) { return std::string(info.param.name); });

// A doubled quote becomes one, and a lone quote in the middle of a quoted field stays as text
// without ending it. Commas and line ends inside quotes are data, so the third row spans two lines
// of input but counts once.
TEST(AirportLoad, QuotedFieldsFollowLenientRules) {
  DB db = loadText(std::string(kHeader) +
                   "1,\"EHA1\",\"small_airport\",\"Big \"\"Quoted\"\" Field\",52.1,4.1,3,\"NL\",,\n"
                   "2,EHA2,small_airport,\"Lone \"quote\" inside\",52.2,4.2,3,NL,,\n"
                   "3,EHA3,small_airport,\"Two\nlines\",52.3,4.3,3,NL,\"Town, with comma\",\n");
  // ASSERT, because the lines below dereference the lookups directly and need all three rows.
  ASSERT_EQ(db.Count(), 3u);
  EXPECT_EQ(db.GetByIdent("EHA1")->Name, "Big \"Quoted\" Field");
  EXPECT_EQ(db.GetByIdent("EHA2")->Name, "Lone \"quote\" inside");
  EXPECT_EQ(db.GetByIdent("EHA3")->Name, "Two\nlines");
  EXPECT_EQ(db.GetByIdent("EHA3")->Municipality, "Town, with comma");
}

// Elevation is optional, so a bad value costs only the value and not the row: an empty cell and
// 12.5 both give 0, with no rounding to 12 or 13.
TEST(AirportLoad, ElevationDefaultsToZero) {
  DB db = loadText(std::string(kHeader) +
                   "1,EHA1,small_airport,One,52.1,4.1,,NL,,\n"
                   "2,EHA2,small_airport,Two,52.2,4.2,12.5,NL,,\n"
                   "3,EHA3,small_airport,Three,52.3,4.3,-42,NL,,\n");
  EXPECT_EQ(db.GetByIdent("EHA1")->ElevationFt, 0);
  EXPECT_EQ(db.GetByIdent("EHA2")->ElevationFt, 0);
  EXPECT_EQ(db.GetByIdent("EHA3")->ElevationFt, -42);
}

// EF BF BD is U+FFFD in UTF-8. The lone C3 announces a second byte that never comes; it is
// replaced by itself, and the comma after it still ends the field. In the literals a hex escape
// swallows every hex digit that follows, so "\xE8ge" works only because g is not one.
TEST(AirportLoad, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  DB db = loadText(std::string(kHeader) + "1,EHA1,small_airport,Li\xE8ge \xFF,52.1,4.1,3,NL,Br\xC3,\n");
  const Airport* a = db.GetByIdent("EHA1");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Name, "Li\xEF\xBF\xBDge \xEF\xBF\xBD");
  EXPECT_EQ(a->Municipality, "Br\xEF\xBF\xBD");
  // The pages send airports as JSON; a stray byte must not make that fail.
  nlohmann::json j = *a;
  // By default dump() throws on invalid UTF-8, so a raw byte that got through would show up here.
  EXPECT_NO_THROW((void)j.dump());
}

TEST(AirportLoad, DuplicateIdentsTheLaterRowWinsTheLookupBothCount) {
  DB db = loadText(std::string(kHeader) +
                   "1,EHDU,small_airport,Old,52.1,4.1,3,NL,,\n"
                   "2,EHDU,medium_airport,New,53.1,5.1,3,NL,,\n");
  EXPECT_EQ(db.Count(), 2u);
  ASSERT_NE(db.GetByIdent("EHDU"), nullptr);
  EXPECT_EQ(db.GetByIdent("EHDU")->Name, "New");
  // Both rows stay searchable by position.
  auto near = db.Nearest(52.1, 4.1, 1);
  // The search point is exactly the position of Old. New lies a full degree further north, more
  // than 60 NM away and far outside the radius of 1.
  ASSERT_TRUE(near.has_value());
  EXPECT_EQ(near->Airport->Name, "Old");
}

// GetByIdent upper-cases the key it is given, not the stored ident: EhAm becomes EHAM and matches.
TEST(AirportLoad, IdentsAreLookedUpInUpperCase) {
  DB db = loadText(std::string(kHeader) +
                   "1,EHAM,large_airport,Upper,52.3,4.7,-11,NL,,\n"
                   "2,ehlo,small_airport,Lower,52.4,4.8,3,NL,,\n");
  EXPECT_NE(db.GetByIdent("eham"), nullptr);
  EXPECT_NE(db.GetByIdent("EhAm"), nullptr);
  // Stored in lower case: never matches an upper-cased key.
  EXPECT_EQ(db.GetByIdent("ehlo"), nullptr);
  EXPECT_EQ(db.GetByIdent("EHLO"), nullptr);
}

// No input at all is an error, whereas the HeaderOnly case above loads successfully with zero
// rows.
TEST(AirportLoad, EmptyInputHasNoHeader) {
  DB db;
  std::istringstream in("");
  auto r = db.LoadCSV(in);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "reading CSV header: EOF");
}

// A stream that fails (not ends) after handing out part of its data, like a disk read error.
class FailingBuf : public std::streambuf {
 public:
  // failAt must not exceed the size of data, because underflow takes it as the only end and never
  // checks the size.
  FailingBuf(std::string data, std::size_t failAt) : data_(std::move(data)), failAt_(failAt) {}

 protected:
  // The stream calls this whenever the current chunk is used up. With failAt 250 it hands out 100,
  // 100 and 50 bytes, and the fourth call throws.
  int_type underflow() override {
    // The reading functions of std::istream catch this and set badbit, which is how a loader can
    // tell a failure from a plain end of data.
    if (pos_ >= failAt_) throw std::ios_base::failure("disk read error");
    std::size_t n = std::min<std::size_t>(100, failAt_ - pos_);
    // Kept in a member because the stream goes on reading from these bytes after the call returns.
    chunk_ = data_.substr(pos_, n);
    pos_ += n;
    setg(chunk_.data(), chunk_.data(), chunk_.data() + chunk_.size());
    // Returns the first character without consuming it, as underflow must; to_int_type keeps a
    // 0xFF byte from looking like end of file.
    return traits_type::to_int_type(chunk_[0]);
  }

 private:
  std::string data_, chunk_;
  std::size_t pos_ = 0, failAt_;
};

TEST(AirportLoad, ReadErrorPartWayIsAnError) {
  std::string text = std::string(kHeader);
  const int rows = 5000;
  for (int i = 0; i < rows; ++i) {
    text += std::to_string(i) + ",EHX" + std::to_string(i) + ",small_airport,N,52.1,4.1,3,NL,,\n";
  }
  ASSERT_GT(text.size(), 200'000u);  // several read blocks, so the failure comes after some rows
  // The text is about 222,900 bytes long, so the failure comes near byte 167,000, some 3,760 rows
  // in.
  FailingBuf buf(text, text.size() * 3 / 4);
  std::istream in(&buf);
  DB db;
  auto r = db.LoadCSV(in);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "reading CSV: read error");
  // The rows before the failure stay in this database; LoadOrFetch returns none of it.
  EXPECT_GT(db.Count(), 0u);
  // Only bounds are checked, since the exact count depends on how the reader buffers its input.
  EXPECT_LT(db.Count(), static_cast<std::size_t>(rows));
}

TEST(AirportJson, KeysAndOmittedEmptyFields) {
  // Designated initializers must follow the order in which Airport declares its fields.
  Airport a{.ID = 2513,
            .Ident = "EHAM",
            .Type = "large_airport",
            .Name = "Schiphol",
            .Latitude = 52.5,
            .Longitude = 4.75,
            .ElevationFt = -11,
            .ISOCountry = "NL",
            .Municipality = "",
            .IATACode = "AMS"};
  // ordered_json keeps keys in the order they are written, so the text below pins that order too;
  // plain json would sort them and put elevation_ft first.
  nlohmann::ordered_json j = a;
  // The empty municipality leaves no key behind, not even one with an empty string.
  EXPECT_EQ(j.dump(), R"({"id":2513,"ident":"EHAM","type":"large_airport","name":"Schiphol","latitude":52.5,)"
                      R"("longitude":4.75,"elevation_ft":-11,"iso_country":"NL","iata_code":"AMS"})");
}

}  // namespace
}  // namespace vorna::aviation::airport
