// The logbook page's address (view in, links out) and the checks on a pilot's corrections.
#include <gtest/gtest.h>
#include <httplib.h>

#include <tuple>

#include <nlohmann/json.hpp>

#include "fakes.h"
#include "web/logbook_view.h"
#include "web/totals_cache.h"

namespace vorna::web {
namespace {

using logbook::Light;
using logbook::SortKey;

// One address and the whole view expected from it. The problems are message keys rather than
// texts, listed once per rejected value, so two bad values of the same kind give the same key
// twice.
struct ViewCase {
  const char* name;
  QueryParams params;
  logbook::FlightQuery query;
  int page;
  std::vector<std::string> problems;
};

TEST(LogbookView, AddressValuesBecomeAViewAndBadOnesAreNamedAndLeftOut) {
  // Fields a row doesn't name keep their defaults, so comparing the whole query also proves that a
  // rejected value left nothing behind. Page 3 gives offset 100, that is two full pages of 50.
  // Reversed dates are the exception to leaving out: they are swapped and used, yet still
  // reported.
  const ViewCase cases[] = {
      {"nothing", {}, {}, 1, {}},
      {"search trimmed", {{"q", "  EDDF "}}, {.Filter = {.Search = "EDDF"}}, 1, {}},
      {"search too long", {{"q", std::string(101, 'x')}}, {}, 1, {"logbook.error.search"}},
      {"search with a control character", {{"q", "a\x01"}}, {}, 1, {"logbook.error.search"}},
      {"search not UTF-8", {{"q", "\xff"}}, {}, 1, {"logbook.error.search"}},
      {"dates",
       {{"from", "2025-03-01"}, {"to", "2025-03-31"}},
       {.Filter = {.FromDate = "2025-03-01", .ToDate = "2025-03-31"}},
       1,
       {}},
      {"impossible date", {{"from", "2025-02-30"}}, {}, 1, {"logbook.error.date"}},
      {"date in another form", {{"to", "03/01/2025"}}, {}, 1, {"logbook.error.date"}},
      {"dates the wrong way round",
       {{"from", "2025-04-01"}, {"to", "2025-03-01"}},
       {.Filter = {.FromDate = "2025-03-01", .ToDate = "2025-04-01"}},
       1,
       {"logbook.error.dateOrder"}},
      {"choices",
       {{"sim", "X-Plane 12"}, {"type", "C172"}, {"light", "night"}, {"rules", "ifr"}},
       {.Filter = {.Simulator = "X-Plane 12", .AircraftType = "C172", .light = Light::Night, .FlightRules = "IFR"}},
       1,
       {}},
      {"unknown light and rules",
       {{"light", "dusk"}, {"rules", "SVFR"}},
       {},
       1,
       {"logbook.error.filter", "logbook.error.filter"}},
      {"order starts in its own direction",
       {{"sort", "type"}},
       {.Sort = SortKey::AircraftType, .Descending = false},
       1,
       {}},
      {"order turned", {{"sort", "real"}, {"dir", "asc"}}, {.Sort = SortKey::RealTime, .Descending = false}, 1, {}},
      {"unknown order", {{"sort", "date; DROP TABLE flights"}}, {}, 1, {"logbook.error.sort"}},
      {"page", {{"page", "3"}}, {.Offset = 100}, 3, {}},
      {"page zero", {{"page", "0"}}, {}, 1, {"logbook.error.page"}},
      {"page not a number", {{"page", "2x"}}, {}, 1, {"logbook.error.page"}},
      {"page beyond any logbook", {{"page", "99999999999"}}, {}, 1, {"logbook.error.page"}},
  };
  for (const ViewCase& c : cases) {
    SCOPED_TRACE(c.name);
    LogbookView v = parseLogbookView(c.params);
    EXPECT_EQ(v.query, c.query);
    EXPECT_EQ(v.page, c.page);
    EXPECT_EQ(v.problems, c.problems);
  }
}

TEST(LogbookView, EveryLinkLeadsBackToTheSameView) {
  // The search text contains &, = and #, which would split or cut off the address unless they are
  // encoded when the link is built.
  logbook::FlightFilter f{
      .Search = "a&b=c #1", .FromDate = "2025-01-01", .Simulator = "MSFS 2024", .light = Light::Day};
  for (auto [sort, descending, page] : {std::tuple{SortKey::Date, true, 1}, std::tuple{SortKey::Date, false, 2},
                                        std::tuple{SortKey::Callsign, false, 1}, std::tuple{SortKey::Callsign, true, 7},
                                        std::tuple{SortKey::TouchdownG, true, 3}}) {
    std::string address = logbookAddress(f, sort, descending, page);
    ASSERT_EQ(address.rfind("/logbook", 0), 0u);
    QueryParams params;
    // Decodes with the HTTP library's own query parser, so the encoding is checked by independent
    // code. Without a question mark, npos + 1 wraps to 0 and the whole address would be parsed;
    // the next statement then uses empty parameters instead.
    httplib::detail::parse_query_text(address.substr(address.find('?') + 1), params);
    LogbookView v = parseLogbookView(address.find('?') == std::string::npos ? QueryParams{} : params);
    SCOPED_TRACE(address);
    EXPECT_TRUE(v.problems.empty());
    EXPECT_EQ(v.query.Filter, f);
    EXPECT_EQ(v.query.Sort, sort);
    EXPECT_EQ(v.query.Descending, descending);
    EXPECT_EQ(v.page, page);
  }
  // A view made up of defaults alone, newest first on page 1 without a filter, needs no query at
  // all.
  EXPECT_EQ(logbookAddress({}, SortKey::Date, true, 1), "/logbook");
}

// A valid correction that the tests spoil one field at a time. The padding and lower case are
// deliberate, to show the clean-up, and the line break in the remarks is allowed.
nlohmann::json goodEdit() {
  return {{"departure_icao", " eddf "}, {"arrival_icao", "LOWW"},
          {"aircraft_type", "a20n"},    {"aircraft_model", "Airbus A320neo"},
          {"aircraft_reg", "d-aina"},   {"callsign", "dlh123"},
          {"flight_rules", "ifr"},      {"remarks", "Line one\nline two"}};
}

// Matches exact upper-case codes, so " eddf " is found only if it was trimmed and upper-cased
// before the lookup.
bool knownAirport(std::string_view ident) { return ident == "EDDF" || ident == "LOWW"; }

TEST(FlightEdit, AGoodCorrectionIsTrimmedAndCodesUpperCased) {
  auto edit = parseFlightEdit(goodEdit(), knownAirport);
  ASSERT_TRUE(edit) << edit.error().text;
  EXPECT_EQ(*edit, (logbook::FlightEdit{"EDDF", "LOWW", "A20N", "Airbus A320neo", "D-AINA", "DLH123", "IFR",
                                        "Line one\nline two"}));
  // Without an airport list only the form of a code is checked; an empty arrival is allowed.
  nlohmann::json body = goodEdit();
  body["arrival_icao"] = "";
  // This code is unknown to the list above and passes only because no lookup function is given.
  body["departure_icao"] = "KXYZ";
  EXPECT_TRUE(parseFlightEdit(body, nullptr));
}

// Each row spoils a single field of a good correction, so the reported field and cause can only
// come from that one. The lengths are one past the limit, such as 256 bytes of remarks, and
// \xc3\x28 is a broken UTF-8 sequence: a lead byte without its continuation byte.
TEST(FlightEdit, EachBadFieldIsRefusedWithItsCause) {
  struct Case {
    const char* field;
    nlohmann::json value;  // null: the field is left out
    const char* code;
  } cases[] = {
      {"departure_icao", "ZZZZ", "unknown_airport"},
      {"arrival_icao", "ED DF", "unknown_airport"},
      {"departure_icao", "", "empty"},
      {"aircraft_type", "   ", "empty"},
      {"aircraft_type", 320, "not_text"},
      {"remarks", std::string(256, 'r'), "too_long"},
      {"aircraft_model", std::string(65, 'm'), "too_long"},
      {"callsign", "DLH\x07", "bad_characters"},
      {"aircraft_reg", "\xc3\x28", "bad_characters"},
      {"flight_rules", "SVFR", "bad_rules"},
      {"callsign", nullptr, "missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.code);
    nlohmann::json body = goodEdit();
    if (c.value.is_null()) {
      body.erase(c.field);
    } else {
      body[c.field] = c.value;
    }
    auto edit = parseFlightEdit(body, knownAirport);
    ASSERT_FALSE(edit);
    EXPECT_EQ(edit.error().field, c.field);
    EXPECT_EQ(edit.error().code, c.code);
    EXPECT_FALSE(edit.error().text.empty());
  }
  // 255 bytes of remarks are fine, even when they end in a multi-byte character.
  nlohmann::json body = goodEdit();
  // 253 letters plus a two-byte character make exactly 255 bytes.
  body["remarks"] = std::string(253, 'r') + "\xc3\xa9";
  EXPECT_TRUE(parseFlightEdit(body, knownAirport));
}

}  // namespace
}  // namespace vorna::web

namespace vorna::web {
namespace {

// A logbook that counts how often its sums are computed, with a change counter of its own.
class CountingStore : public testing::FakeStore {
 public:
  // The cache compares this number to notice a change. No value means that the store can't tell
  // whether it changed.
  std::optional<std::uint64_t> generation = 0;
  int sums = 0;
  std::optional<std::uint64_t> Generation() override { return generation; }
  Result<logbook::LogTotals> TotalsOf(const logbook::FlightFilter& f) override {
    // Counted before the base computes, so the number shows how often the cache really asked.
    ++sums;
    return FakeStore::TotalsOf(f);
  }
};

TEST(TotalsCache, SumsAreKeptUntilTheLogbookChanges) {
  CountingStore db;
  db.flights.resize(2);
  TotalsCache cache;
  const logbook::FlightFilter night{.light = logbook::Light::Night};
  // The first call computes, the second is answered from the kept sums, and the night filter needs
  // a computation of its own. All three return 2 flights, so only the counter can tell a kept
  // answer from a new one.
  EXPECT_EQ(cache.TotalsOf(db, {})->Flights, 2);
  EXPECT_EQ(cache.TotalsOf(db, {})->Flights, 2);
  EXPECT_EQ(cache.TotalsOf(db, night)->Flights, 2);
  EXPECT_EQ(db.sums, 2) << "one computation per filter while nothing changed";

  db.flights.resize(3);
  // Raising the number is what makes the kept sums stale; the cache is expected to compute once
  // more, bringing the count to 3.
  db.generation = 1;
  EXPECT_EQ(cache.TotalsOf(db, {})->Flights, 3) << "a change is never hidden by a kept answer";
  EXPECT_EQ(db.sums, 3);

  // With no change number nothing may be reused, so both calls compute and the count goes from 3
  // to 5.
  db.generation.reset();
  cache.TotalsOf(db, {});
  cache.TotalsOf(db, {});
  EXPECT_EQ(db.sums, 5) << "a store that cannot tell its changes is always asked";
}

}  // namespace
}  // namespace vorna::web
