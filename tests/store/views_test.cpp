// Views of the logbook on a real file: search, filters, order and pages, the sums over a view,
// corrections and taking back a deletion.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <future>

#include "sample_flight.h"
#include "store/schema.h"
#include "store/sqlite.h"
#include "support/process.h"

namespace vorna::store {
namespace {

namespace fs = std::filesystem;
using logbook::Entry;
using logbook::FlightFilter;
using logbook::FlightQuery;
using logbook::Light;
using logbook::SortKey;
using testing::at;
using testing::sampleFlight;
using vorna::testing::TempDir;

// One row of the fixture table. SetUp copies each row over a sample entry, and the expected
// results spell flights by their one-letter ids, so "dc" means flight d followed by flight c.
// Fields not listed here keep what sampleFlight gave them, which the tests also lean on.
struct Flight {
  const char* id;
  int day;  // of March 2025
  const char* from;
  const char* to;
  const char* type;
  const char* reg;
  const char* callsign;
  const char* sim;
  const char* rules;
  double hours;
  double night;
  const char* remarks;
};

// Six flights that each filter tells apart; remarks hold the characters a search must take literally.
constexpr Flight kFlights[] = {
    {"a", 1, "EDDF", "LOWW", "A20N", "D-AINA", "DLH123", "MSFS 2024", "IFR", 1.3, 0, "first leg"},
    {"b", 2, "LOWW", "EDDF", "A20N", "D-AINB", "DLH124", "MSFS 2024", "IFR", 1.4, 0.5, "100% load_factor"},
    {"c", 3, "KSEA", "KPDX", "C172", "N172SP", "", "X-Plane 12", "VFR", 0.9, 0, "it's <b>fun</b>"},
    {"d", 4, "KPDX", "KSEA", "C172", "N172SP", "", "X-Plane 12", "VFR", 1.0, 1.0, ""},
    {"e", 5, "EGLL", "EDDF", "B738", "G-ABCD", "BAW9", "MSFS 2024", "IFR", 1.6, 0, "back\\slash"},
    {"f", 31, "EDDF", "", "B738", "G-ABCD", "BAW10", "MSFS 2024", "IFR", 0.4, 0, "ended in the air"},
};

class Views : public ::testing::Test {
 protected:
  // Every test starts from a new database file holding the six rows. The inserts go through the
  // store's own Insert, so whatever it maintains beside the rows is in place before a test reads
  // it.
  void SetUp() override {
    auto opened = SQLite::Open(tmp.Path() / "logbook.db");
    ASSERT_TRUE(opened) << opened.error().Text();
    db = std::move(*opened);
    // A fixed clock makes change stamps predictable. It is later than all the March flights and
    // earlier than the 2026 time that the correction test switches to.
    db->SetClock([] { return at(2025, 6, 1, 0, 0, 0); });
    // Rows go in by ascending day, so newest first is the reverse of the table: "fedcba".
    for (const Flight& f : kFlights) {
      Entry e = sampleFlight(at(2025, 3, f.day, 10, 0, 0), 3, 3);
      e.ID = f.id;
      e.DepartureICAO = f.from;
      e.ArrivalICAO = f.to;
      e.AircraftType = f.type;
      e.AircraftReg = f.reg;
      e.Callsign = f.callsign;
      e.Simulator = f.sim;
      e.FlightRules = f.rules;
      e.RealTotalTime = f.hours;
      e.NightTime = f.night;
      e.Remarks = f.remarks;
      ASSERT_TRUE(db->Insert(e));
    }
  }

  // Runs a query and joins the ids of the page in the order returned, so one string comparison
  // checks both which flights came back and how they are sorted. This needs every id to be a
  // single letter. A failed query is reported and then reads as an empty page, which keeps the
  // test running.
  std::string ids(const FlightQuery& q) {
    auto page = db->Browse(q);
    EXPECT_TRUE(page) << page.error().Text();
    std::string out;
    for (const Entry& e : page.value_or(std::vector<Entry>{})) out += e.ID;
    return out;
  }

  // Members are destroyed in reverse order, so the store goes before the directory its file lives
  // in. Keep tmp declared first.
  TempDir tmp;
  std::unique_ptr<SQLite> db;
};

struct FilterCase {
  const char* name;
  FlightFilter filter;
  const char* ids;  // newest first
};

TEST_F(Views, EachFilterAndTheSearchSelectTheirFlightsAndTheirSums) {
  // Each search tests one matching rule. "kpdx" finds KPDX, so case is ignored; "D_AINA" must find
  // nothing, though as a LIKE wildcard the underscore would match D-AINA. "neo" occurs in no row
  // of the table and matches all six through the aircraft model that sampleFlight sets. Flight b
  // counts as night with only 0.5 of its 1.4 hours in the dark, so Day means no night time at all.
  // Combined filters must all hold: EDDF gives a, b, e and f, A20N leaves a and b, and Day leaves
  // a.
  const FilterCase cases[] = {
      {"none", {}, "fedcba"},
      {"airport either way", {.Search = "kpdx"}, "dc"},
      {"registration", {.Search = "G-AB"}, "fe"},
      {"callsign", {.Search = "dlh12"}, "ba"},
      {"aircraft model", {.Search = "neo"}, "fedcba"},
      {"percent is a letter", {.Search = "100%"}, "b"},
      {"underscore is a letter", {.Search = "D_AINA"}, ""},
      {"underscore found", {.Search = "load_"}, "b"},
      {"backslash", {.Search = "k\\s"}, "e"},
      {"quote and markup", {.Search = "it's <b>"}, "c"},
      {"SQL stays text", {.Search = "' OR 1=1 --"}, ""},
      {"from date", {.FromDate = "2025-03-04"}, "fed"},
      {"to date is inclusive", {.ToDate = "2025-03-02"}, "ba"},
      {"date range", {.FromDate = "2025-03-02", .ToDate = "2025-03-04"}, "dcb"},
      {"simulator", {.Simulator = "X-Plane 12"}, "dc"},
      {"aircraft type", {.AircraftType = "B738"}, "fe"},
      {"night", {.light = Light::Night}, "db"},
      {"day", {.light = Light::Day}, "feca"},
      {"rules", {.FlightRules = "VFR"}, "dc"},
      {"combined", {.Search = "EDDF", .AircraftType = "A20N", .light = Light::Day}, "a"},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The limit lies well above six, so a missing id can only come from the filter and not from
    // paging.
    EXPECT_EQ(ids({.Filter = c.filter, .Limit = 100}), c.ids);

    // The expected hours are added up from the table for the ids the case lists. For "night" that
    // is b and d, 1.4 + 1.0 = 2.4. The same filter goes to Browse and to TotalsOf, so the list and
    // its sums must agree, also when nothing matches and both sums are 0.
    double hours = 0;
    for (const Flight& f : kFlights) {
      if (std::string_view(c.ids).find(f.id[0]) != std::string_view::npos) hours += f.hours;
    }
    auto sums = db->TotalsOf(c.filter);
    ASSERT_TRUE(sums) << sums.error().Text();
    EXPECT_EQ(sums->Flights, static_cast<std::int64_t>(std::string_view(c.ids).size()));
    // The store may add the doubles in another order than this loop, so the last bits can differ.
    EXPECT_NEAR(sums->RealTotalTime, hours, 1e-9);
  }
}

TEST_F(Views, AnyColumnOrdersEitherWayAndPagesNeverRepeatOrSkip) {
  EXPECT_EQ(ids({.Sort = SortKey::Date, .Descending = false}), "abcdef");
  EXPECT_EQ(ids({.Sort = SortKey::RealTime, .Descending = true}), "ebadcf");
  // Flights a and f both leave from EDDF. The tie puts f first because it is newer, even though
  // the departure order itself is ascending.
  EXPECT_EQ(ids({.Sort = SortKey::Departure, .Descending = false}), "faedcb");
  // Equal keys fall back to newest first, so pages of an order are stable.
  EXPECT_EQ(ids({.Sort = SortKey::AircraftType, .Descending = false}), "bafedc");
  std::string paged;
  // Two pages, at offsets 0 and 4: "bafe" and then "dc". Joined they must equal the unpaged order,
  // with no flight twice and none missing.
  for (int offset = 0; offset < 6; offset += 4) {
    paged += ids({.Sort = SortKey::AircraftType, .Descending = false, .Limit = 4, .Offset = offset});
  }
  EXPECT_EQ(paged, "bafedc");
}

TEST_F(Views, PagesCarryTheSummaryButNoPayload) {
  auto page = db->Browse({.Limit = 1});
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 1u);
  const Entry& e = page->front();
  EXPECT_EQ(e.ID, "f");
  EXPECT_EQ(e.Remarks, "ended in the air");
  // These two values come from sampleFlight, since SetUp does not set them. They show that landing
  // figures belong to the summary a page carries.
  EXPECT_EQ(e.FullStops, 1);
  EXPECT_EQ(e.TouchdownRate, 142);
  EXPECT_FALSE(e.Phases);
  EXPECT_FALSE(e.Telemetry);
  EXPECT_FALSE(e.LandingTrail);
}

TEST_F(Views, AViewIsReadFromTheSummaryTableAlone) {
  // The payloads live in flight_payloads: a view's plan must never touch that table, and the
  // summary table must hold none of them, so that its rows stay a few hundred bytes.
  sqlite3* raw = nullptr;
  // A second, plain connection to the same file lets the test ask SQLite directly, without going
  // through the store.
  ASSERT_EQ(sqlite3_open((tmp.Path() / "logbook.db").c_str(), &raw), SQLITE_OK);
  for (const char* sql : {
           "EXPLAIN QUERY PLAN SELECT id, remarks, callsign, landing_runway_ident, taxi_out_time FROM flights "
           "WHERE deleted = 0 AND (callsign LIKE '%x%' OR remarks LIKE '%x%') ORDER BY date DESC LIMIT 50",
           "EXPLAIN QUERY PLAN SELECT COUNT(*), SUM(real_total_time) FROM flights WHERE deleted = 0 AND "
           "flight_rules = 'IFR'",
       }) {
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, sql, -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    std::string plan;
    // Column 3 of EXPLAIN QUERY PLAN is the readable detail of a step. The query itself is not
    // run, so the plan is the same kind of text however many flights exist.
    while (sqlite3_step(s) == SQLITE_ROW)
      plan += reinterpret_cast<const char*>(sqlite3_column_text(s, 3)) + std::string("\n");
    sqlite3_finalize(s);
    EXPECT_EQ(plan.find("flight_payloads"), std::string::npos) << plan;
  }
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT name FROM pragma_table_info('flights')", -1, &s, nullptr), SQLITE_OK);
  while (sqlite3_step(s) == SQLITE_ROW) {
    // The text pointer is only valid until the next step or finalize, so the name is copied first.
    const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    EXPECT_FALSE(isPayloadColumn(name)) << name;
  }
  sqlite3_finalize(s);
  // Statements have to be finalized before this: sqlite3_close refuses to close a connection that
  // still has one open.
  sqlite3_close(raw);
}

// The sums kept after each open are counted from an index in group order: no row of the table is
// visited and nothing is sorted, whatever the logbook's size.
TEST_F(Views, TheKeptSumsAreCountedFromAnIndexAlone) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((tmp.Path() / "logbook.db").c_str(), &raw), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  // GROUP BY 1, 2 means the first two result columns, simulator and aircraft_type. For the plan to
  // stay index-only, the index must hold every column named here, including deleted and each
  // summed one.
  ASSERT_EQ(sqlite3_prepare_v2(raw,
                               "EXPLAIN QUERY PLAN SELECT simulator, aircraft_type, COUNT(*), SUM(real_total_time), "
                               "SUM(sim_total_time), SUM(pic_time), SUM(night_time), SUM(cross_country), "
                               "SUM(actual_instrument), SUM(day_landings), SUM(night_landings), SUM(full_stops), "
                               "SUM(touch_and_gos), SUM(go_arounds) FROM flights WHERE deleted = 0 GROUP BY 1, 2",
                               -1, &s, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(raw);
  std::string plan;
  while (sqlite3_step(s) == SQLITE_ROW)
    plan += reinterpret_cast<const char*>(sqlite3_column_text(s, 3)) + std::string("\n");
  sqlite3_finalize(s);
  sqlite3_close(raw);
  // SQLite writes COVERING INDEX when it answers from the index without looking up table rows, and
  // TEMP B-TREE when it has to sort or group in a temporary structure.
  EXPECT_NE(plan.find("COVERING INDEX idx_flights_sums"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
}

TEST_F(Views, SumsGroupByTypeMonthAndYear) {
  auto byType = db->TotalsBy({}, logbook::Grouping::AircraftType);
  ASSERT_TRUE(byType);
  ASSERT_EQ(byType->size(), 3u);
  // Most flights first, then by name.
  EXPECT_EQ((*byType)[0].Key, "A20N");
  // All three types have two flights each, so here the name alone decides the order.
  EXPECT_EQ((*byType)[1].Key, "B738");
  EXPECT_EQ((*byType)[2].Key, "C172");
  // Flights c and d: 0.9 + 1.0 = 1.9.
  EXPECT_NEAR((*byType)[2].Totals.RealTotalTime, 1.9, 1e-9);

  auto byMonth = db->TotalsBy({.Simulator = "MSFS 2024"}, logbook::Grouping::Month);
  ASSERT_TRUE(byMonth);
  ASSERT_EQ(byMonth->size(), 1u);
  EXPECT_EQ((*byMonth)[0].Key, "2025-03");
  // Flights a, b, e and f. The last is on 31 March, so the end of the month still belongs to it.
  EXPECT_EQ((*byMonth)[0].Totals.Flights, 4);

  auto byYear = db->TotalsBy({}, logbook::Grouping::Year);
  ASSERT_TRUE(byYear);
  ASSERT_EQ(byYear->size(), 1u);
  EXPECT_EQ((*byYear)[0].Key, "2025");
}

TEST_F(Views, ACorrectionChangesOnlyItsFieldsAndMovesTheChangeStamp) {
  db->SetClock([] { return at(2026, 1, 2, 3, 4, 5); });
  auto before = db->GetByID("c");
  ASSERT_TRUE(before);
  // The values are positional: departure, arrival, type, model, registration, callsign, rules,
  // remarks. The arrival repeats what flight c already has, which is why it is absent from the
  // expected changes below.
  logbook::FlightEdit edit{"KBFI", "KPDX", "C182", "Cessna Skylane", "N182AB", "N182AB", "IFR", "corrected"};
  ASSERT_TRUE(db->UpdateFlight("c", edit));

  auto after = db->GetByID("c");
  ASSERT_TRUE(after);
  Entry expected = *before;
  expected.DepartureICAO = "KBFI";
  expected.AircraftType = "C182";
  expected.AircraftModel = "Cessna Skylane";
  expected.AircraftReg = "N182AB";
  expected.Callsign = "N182AB";
  expected.FlightRules = "IFR";
  expected.Remarks = "corrected";
  // The stamp is one second past the clock, 03:04:06 against 03:04:05. Comparing whole entries
  // means that a change to any other compared field fails the test too.
  expected.UpdatedAt = at(2026, 1, 2, 3, 4, 6);
  EXPECT_EQ(*after, expected);

  // Asking from the clock's own second must return the corrected flight, and only that one: the
  // other five were written under the 2025 clock.
  auto since = db->UpdatedSince("2026-01-02T03:04:05Z");
  ASSERT_TRUE(since);
  ASSERT_EQ(since->size(), 1u) << "a sync taken this second still carries the correction";
}

TEST_F(Views, UnknownAndDeletedFlightsAreNeitherCorrectedNorRestoredTwice) {
  logbook::FlightEdit edit{"EDDF", "LOWW", "A20N", "", "", "", "IFR", ""};
  auto unknown = db->UpdateFlight("nope", edit);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().Is(ErrorKind::NotFound));

  // A deleted flight answers a correction just as an unknown id does, and it leaves both the list
  // and the sums until it is restored.
  ASSERT_TRUE(db->MarkDeleted("a"));
  auto deleted = db->UpdateFlight("a", edit);
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(deleted.error().Is(ErrorKind::NotFound));
  EXPECT_EQ(ids({}), "fedcb");
  EXPECT_EQ(db->TotalsOf({})->Flights, 5);

  ASSERT_TRUE(db->RestoreDeleted("a"));
  EXPECT_EQ(ids({}), "fedcba");
  // Restoring works only on a flight that is deleted at that moment, so the second call finds
  // nothing. Deleting twice differs: the kept-sums test expects the repeated MarkDeleted to
  // succeed.
  auto again = db->RestoreDeleted("a");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(ErrorKind::NotFound));
  EXPECT_FALSE(db->RestoreDeleted("nope"));
}

// The sums computed from scratch by SQLite on its own connection, for comparing with the kept ones.
class Recomputed {
 public:
  // Read-only, so the comparison cannot alter the file it checks. One instance can serve many
  // steps because Groups prepares and finalizes its statement each time and so reads the latest
  // committed state.
  explicit Recomputed(const fs::path& p) { sqlite3_open_v2(p.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr); }
  ~Recomputed() { sqlite3_close(db_); }
  // Each group's key and sums, most flights first, then by key; `key` '' gives the whole logbook.
  std::vector<logbook::GroupTotals> Groups(const std::string& key) {
    // The key is pasted into the SQL as a column name, so pass only names written in the test. An
    // empty key selects the constant '', which puts all flights in one group. With no undeleted
    // flight, GROUP BY yields no row and the result is empty. TOTAL gives 0.0 where SUM would give
    // NULL.
    const std::string sql =
        "SELECT " + (key.empty() ? std::string("''") : key) +
        ", COUNT(*), TOTAL(real_total_time), TOTAL(sim_total_time), TOTAL(pic_time), TOTAL(night_time), "
        "TOTAL(cross_country), TOTAL(actual_instrument), TOTAL(day_landings), TOTAL(night_landings), "
        "TOTAL(full_stops), TOTAL(touch_and_gos), TOTAL(go_arounds) FROM flights WHERE deleted = 0 GROUP BY 1 "
        "ORDER BY 2 DESC, 1";
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    std::vector<logbook::GroupTotals> out;
    while (sqlite3_step(s) == SQLITE_ROW) {
      auto& g = out.emplace_back();
      g.Key = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      auto& t = g.Totals;
      t.Flights = sqlite3_column_int64(s, 1);
      // The arrays follow the column order of the SELECT: 0 is the key, 1 the count, 2 to 7 the
      // hours and 8 to 12 the landing counts. Adding or moving a column means changing the SQL,
      // the arrays and both offsets together.
      double* reals[] = {&t.RealTotalTime, &t.SimTotalTime, &t.PICTime,
                         &t.NightTime,     &t.CrossCountry, &t.ActualInstrument};
      for (int i = 0; i < 6; ++i) *reals[i] = sqlite3_column_double(s, 2 + i);
      std::int64_t* counts[] = {&t.DayLandings, &t.NightLandings, &t.FullStops, &t.TouchAndGos, &t.GoArounds};
      for (int i = 0; i < 5; ++i) *counts[i] = sqlite3_column_int64(s, 8 + i);
    }
    sqlite3_finalize(s);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Hours get a small tolerance, since sums moved by single writes round differently from sums added
// up in one scan. Counts are integers and must match exactly.
void expectSameSums(const logbook::LogTotals& kept, const logbook::LogTotals& full) {
  EXPECT_EQ(kept.Flights, full.Flights);
  for (auto field :
       {&logbook::LogTotals::RealTotalTime, &logbook::LogTotals::SimTotalTime, &logbook::LogTotals::PICTime,
        &logbook::LogTotals::NightTime, &logbook::LogTotals::CrossCountry, &logbook::LogTotals::ActualInstrument}) {
    EXPECT_NEAR(kept.*field, full.*field, 1e-9);
  }
  for (auto field :
       {&logbook::LogTotals::DayLandings, &logbook::LogTotals::NightLandings, &logbook::LogTotals::FullStops,
        &logbook::LogTotals::TouchAndGos, &logbook::LogTotals::GoArounds}) {
    EXPECT_EQ(kept.*field, full.*field);
  }
}

// Compares position by position, so the order of the groups is checked as well. The size assertion
// leaves this helper before the loop could index past the shorter list, but it does not end the
// calling test.
void expectSameGroups(const std::vector<logbook::GroupTotals>& kept, const std::vector<logbook::GroupTotals>& full) {
  ASSERT_EQ(kept.size(), full.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    SCOPED_TRACE(full[i].Key);
    EXPECT_EQ(kept[i].Key, full[i].Key);
    expectSameSums(kept[i].Totals, full[i].Totals);
  }
}

// The sums of the whole logbook, per simulator and per type are kept and moved by each write; after
// every kind of write they are what a scan of every flight gives. They are filled right after open
// while the logbook is already written: writes made in the middle of that scan count once.
TEST_F(Views, KeptSumsFollowEveryWriteAsAFullScanWouldFindThem) {
  // Copied before the store is closed and released, because the path is needed to open the file
  // again.
  const fs::path path = db->Path();
  ASSERT_TRUE(db->Close());
  db.reset();
  Entry during = sampleFlight(at(2025, 3, 20, 10, 0, 0), 3, 3);
  during.ID = "saved-during-the-fill";
  during.Simulator = "MSFS 2024";
  during.AircraftType = "DA40";
  // Moves flight a from A20N to B738, so a write during the scan has to take it out of one group
  // and add it to another.
  const logbook::FlightEdit toB738{"EDDF", "LOWW", "B738", "", "D-AINA", "DLH123", "IFR", "retyped during the fill"};
  // The hook needs the store, which exists only once Open has returned. It therefore waits on this
  // future, which works only if the hook runs on another thread than the one calling Open.
  std::promise<SQLite*> opened;
  std::shared_future<SQLite*> store = opened.get_future().share();
  int fills = 0;
  SQLite::OpenHooks hooks{.midTotalsScan = [&] {
    // Only the first call writes; a later one would insert the same id again. The three writes
    // cover a flight added, one changing its group and one leaving the sums in mid-scan.
    if (++fills > 1) return;
    SQLite* s = store.get();
    EXPECT_TRUE(s->Insert(during));
    EXPECT_TRUE(s->UpdateFlight("a", toB738));
    EXPECT_TRUE(s->MarkDeleted("e"));
  }};
  auto reopened = SQLite::Open(path, hooks);
  ASSERT_TRUE(reopened) << reopened.error().Text();
  db = std::move(*reopened);
  db->SetClock([] { return at(2025, 6, 1, 0, 0, 0); });
  // Releases the waiting hook. The fixed clock is set before this, so the writes made during the
  // fill already use it.
  opened.set_value(db.get());
  ASSERT_TRUE(db->TotalsOf({}));  // the fill is over: from here on the sums are kept
  EXPECT_EQ(fills, 1);
  Entry cloud = sampleFlight(at(2025, 4, 1, 10, 0, 0), 3, 3);
  cloud.ID = "cloud-1";
  cloud.Simulator = "MSFS 2020";
  cloud.AircraftType = "C172";
  cloud.RealTotalTime = 2.25;
  // Joins c and d as a third X-Plane 12 flight. Its three day landings make a landing count that
  // was not moved show up.
  Entry later = sampleFlight(at(2025, 4, 2, 10, 0, 0), 3, 3);
  later.Simulator = "X-Plane 12";
  later.DayLandings = 3;
  const logbook::FlightEdit retyped{"KSEA", "KPDX", "C182", "", "N182AB", "", "VFR", "retyped"};
  // The steps run in order on one logbook, and each builds on the state left by those before it. A
  // write returns true when it ended as expected, so the correction of an unknown flight returns
  // true for failing. The first step writes nothing and checks the result of the fill: six
  // flights, a, b, c, d, f and the one saved meanwhile.
  struct Step {
    const char* what;
    std::function<bool()> write;
  } steps[] = {
      {"the writes during the fill", [] { return true; }},
      {"a new flight", [&] { return db->Insert(later).has_value(); }},
      {"a correction that moves a flight to another type", [&] { return db->UpdateFlight("c", retyped).has_value(); }},
      {"a correction of an unknown flight", [&] { return !db->UpdateFlight("nope", retyped); }},
      {"a deletion", [&] { return db->MarkDeleted("b").has_value(); }},
      {"the same deletion again", [&] { return db->MarkDeleted("b").has_value(); }},
      {"the deletion taken back", [&] { return db->RestoreDeleted("b").has_value(); }},
      {"a flight from the cloud", [&] { return db->UpsertFromCloud(cloud, "2025-06-01T00:00:00Z").has_value(); }},
      {"the cloud flight again, newer",
       [&] {
         Entry again = cloud;
         again.Remarks = "from the cloud";
         again.RealTotalTime = 9;  // an existing row takes only its remarks from the cloud
         return db->UpsertFromCloud(again, "2025-06-02T00:00:00Z").has_value();
       }},
      {"a cloud copy of a local flight",
       [&] {
         // The id is that of a local flight, while the simulator, type and hours are those of the
         // cloud entry. Whatever the row takes over, the kept sums must agree with it.
         Entry local = cloud;
         local.ID = "a";
         return db->UpsertFromCloud(local, "2025-06-03T00:00:00Z").has_value();
       }},
      {"both of a simulator's flights deleted",
       [&] {
         // Three deletions empty the simulator: c, d and the flight inserted in the second step.
         // The chain stops at the first one that fails.
         return db->MarkDeleted("c").has_value() && db->MarkDeleted("d").has_value() &&
                db->MarkDeleted(later.ID).has_value();
       }},
  };
  Recomputed full(tmp.Path() / "logbook.db");
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    ASSERT_TRUE(s.write());
    auto all = db->TotalsOf({});
    ASSERT_TRUE(all);
    expectSameSums(*all, full.Groups("").at(0).Totals);
    // Each grouping is paired with its column name, so the store's answer and the recomputed one
    // describe the same split.
    for (auto [by, column] : {std::pair{logbook::Grouping::Simulator, "simulator"},
                              std::pair{logbook::Grouping::AircraftType, "aircraft_type"}}) {
      SCOPED_TRACE(column);
      auto kept = db->TotalsBy({}, by);
      ASSERT_TRUE(kept);
      const auto groups = full.Groups(column);
      expectSameGroups(*kept, groups);
      // Each group is also asked for through a filter on its key alone, which must give the same
      // sums as its line in the grouped list.
      for (const auto& g : groups) {
        FlightFilter one;
        (by == logbook::Grouping::Simulator ? one.Simulator : one.AircraftType) = g.Key;
        auto sums = db->TotalsOf(one);
        ASSERT_TRUE(sums);
        expectSameSums(*sums, g.Totals);
      }
    }
  }
  // A group whose last flight is gone no longer appears in the recomputed list, so the loop cannot
  // check it. Its sums must read as zero flights and not as an error, just as for a type that
  // never existed.
  EXPECT_EQ(db->TotalsOf({.Simulator = "X-Plane 12"})->Flights, 0);
  EXPECT_EQ(db->TotalsOf({.AircraftType = "no such type"})->Flights, 0);
}

}  // namespace
}  // namespace vorna::store
