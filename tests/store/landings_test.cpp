// The landings list: which flights it holds, its filters, that it reads one index only, and the
// migration that fills the touchdown distance of flights stored before it had a column.
#include "store/landings.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "store/sqlite.h"
#include "support/process.h"

namespace vorna::store {
namespace {

namespace fs = std::filesystem;
using logbook::Entry;

// Builds small logbooks in a temporary folder through the store, then compares what the landings
// list and its filter choices return with the flights put in. Entries come from one builder that
// dates them in whole days after a fixed instant, so the day number alone decides the expected
// order. Each test reaches the same file in two ways: through the fixture's store, and through a
// raw SQL helper that reads query plans, damages payloads and alters the schema. The migration
// test depends on its order: insert, repack, damage, drop the column, and only then open again.
const Instant kT0 = *parseRFC3339("2025-01-01T10:00:00Z");

Entry landing(const char* id, int day, const char* type, const char* to, double rate,
              std::optional<std::int64_t> distM) {
  Entry e;
  e.ID = id;
  e.Date = kT0 + std::chrono::hours(24) * day;
  e.AircraftType = type;
  e.ArrivalICAO = to;
  e.DayLandings = 1;
  e.FullStops = 1;
  e.TouchdownRate = rate;
  // Presence is tested, not the value: a distance of 0 still gets an analysis, while nullopt
  // leaves the entry with no runway, distance or quality at all.
  if (distM) {
    aviation::LandingAnalysis a;
    a.RunwayIdent = "27";
    a.TouchdownDistM = *distM;
    a.CenterlineDevM = 1.5;
    e.LandingAnalysis = a;
    e.CenterlineDeviationM = 1.5;
    e.LandingQuality = aviation::LandingQuality{70, 35, 20, 15, 0};
  }
  return e;
}

// Plain SQL on the file, beside the store: the rows joined by |, their columns by blanks.
std::string value(const fs::path& p, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(p.c_str(), &db);
  sqlite3_stmt* s = nullptr;
  std::string out;
  // Only the first statement of `sql` is compiled, so callers pass one statement per call. An
  // UPDATE or a schema change yields no rows and returns "", which is what the tests compare with;
  // SQL that does not compile returns the error text instead.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
    while (sqlite3_step(s) == SQLITE_ROW) {
      if (!out.empty()) out += "|";
      for (int c = 0; c < sqlite3_column_count(s); ++c) {
        if (c > 0) out += " ";
        // The type is checked first because sqlite3_column_text gives a null pointer for NULL,
        // which must not be appended to a string.
        out += sqlite3_column_type(s, c) == SQLITE_NULL ? "NULL"
                                                        : reinterpret_cast<const char*>(sqlite3_column_text(s, c));
      }
    }
  } else {
    out = std::string("error: ") + sqlite3_errmsg(db);
  }
  // Finalize comes before close, since sqlite3_close refuses a connection that still has a
  // statement. After a failed prepare the statement is null and finalizing it does nothing.
  sqlite3_finalize(s);
  sqlite3_close(db);
  return out;
}

class Landings : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  fs::path path() const { return tmp.Path() / "logbook.db"; }
  // Can be called several times in a test, each time on the same file. A failed open is recorded
  // with EXPECT, because ASSERT cannot be used in a function that returns a value, and the caller
  // gets null.
  std::unique_ptr<SQLite> open() {
    auto db = SQLite::Open(path());
    EXPECT_TRUE(db) << db.error().Text();
    return db ? std::move(*db) : nullptr;
  }
};

TEST_F(Landings, ListsFlightsWithALandingOldestFirstAndFilters) {
  auto db = open();
  // Inserted as days 3, 1, 2, so insertion order cannot pass for date order. "gone" would match
  // the C172 and EDDF filters if deletion were ignored.
  std::vector<Entry> flights = {landing("c", 3, "C172", "EDDF", 120, 310),
                                landing("a", 1, "C172", "EGLL", 250, std::nullopt),
                                landing("b", 2, "A20N", "EDDF", 90, 0), landing("gone", 4, "C172", "EDDF", 100, 300)};
  // The two edges of what counts as a landing: "air" has neither full stops nor touch-and-goes and
  // must stay out, while "tg" has no full stop but three touch-and-goes and must be listed.
  Entry air = landing("air", 5, "C172", "EDDF", 0, std::nullopt);
  air.DayLandings = air.FullStops = 0;
  Entry tg = landing("tg", 6, "DA40", "EDDF", 140, 400);
  tg.FullStops = 0;
  tg.TouchAndGos = 3;
  flights.push_back(air);
  flights.push_back(tg);
  for (auto& e : flights) ASSERT_TRUE(db->Insert(e));
  ASSERT_TRUE(db->MarkDeleted("gone"));

  // An empty string leaves that filter off, and two filters must both match: C172 with EDDF leaves
  // only "c", as "a" landed at EGLL. A type nobody flew gives an empty list, not an error.
  const struct {
    const char* type;
    const char* airport;
    std::vector<std::string> ids;
  } cases[] = {{"", "", {"a", "b", "c", "tg"}},
               {"C172", "", {"a", "c"}},
               {"", "EDDF", {"b", "c", "tg"}},
               {"C172", "EDDF", {"c"}},
               {"B738", "", {}}};
  for (const auto& c : cases) {
    auto rows = db->Landings({c.type, c.airport});
    ASSERT_TRUE(rows) << rows.error().Text();
    std::vector<std::string> ids;
    for (const auto& r : *rows) ids.push_back(r.ID);
    EXPECT_EQ(ids, c.ids) << c.type << "/" << c.airport;
  }
  auto all = db->Landings({});
  ASSERT_TRUE(all);
  // Guards the indexing below, where 0 to 3 are a, b, c and tg. Row 2 is therefore day 3, or 72
  // hours after kT0, and row 3 counts 0 + 3 landings.
  ASSERT_EQ(all->size(), 4u);
  EXPECT_FALSE((*all)[0].TouchdownDistM) << "no runway: no distance, not 0";
  EXPECT_EQ((*all)[1].TouchdownDistM, 0) << "a touchdown on the threshold";
  EXPECT_EQ((*all)[2].TouchdownDistM, 310);
  EXPECT_EQ((*all)[2].RunwayIdent, "27");
  EXPECT_EQ((*all)[2].LandingScore, 70);
  EXPECT_EQ((*all)[2].CenterlineDevM, 1.5);
  EXPECT_EQ((*all)[2].Date, kT0 + std::chrono::hours(72));
  EXPECT_EQ((*all)[3].Landings, 3);

  // Each value appears once and in sorted order, although three of the listed flights landed at
  // EDDF.
  auto choices = db->LandingFilterChoices();
  ASSERT_TRUE(choices);
  EXPECT_EQ(choices->AircraftTypes, (std::vector<std::string>{"A20N", "C172", "DA40"}));
  EXPECT_EQ(choices->Airports, (std::vector<std::string>{"EDDF", "EGLL"}));
}

// The list never reads a row: SQLite answers it from the landings index alone.
TEST_F(Landings, ReadsTheCoveringIndexOnly) {
  // Opening and closing once creates the tables and indexes that the raw connection then plans
  // against.
  ASSERT_TRUE(open()->Close());
  // INDEXED BY makes the statement fail if the index cannot be used, and a selected column absent
  // from the index would lose the word COVERING. The SQL is a copy, not a call to Landings(), so a
  // change to the list's query has to be repeated here.
  std::string plan = value(
      path(),
      "EXPLAIN QUERY PLAN SELECT id, date, aircraft_type, arrival_icao, landing_runway_ident, "
      "touchdown_rate, touchdown_gforce, centerline_dev_m, touchdown_dist_m, landing_quality_score, "
      "approach_stability_score, full_stops + touch_and_gos FROM flights INDEXED BY "
      "idx_flights_landings WHERE deleted = 0 AND full_stops + touch_and_gos > 0 AND ('' = '' OR "
      "aircraft_type = '') AND ('' = '' OR arrival_icao = '') ORDER BY date, id");
  EXPECT_NE(plan.find("COVERING INDEX idx_flights_landings"), std::string::npos) << plan;
}

// A logbook from before the column: the migration copies each distance out of the analysis
// payload, plain or compressed; a flight without a runway, or whose payload is unreadable, keeps NULL.
TEST_F(Landings, MigrationFillsTheDistanceOfOlderFlights) {
  {
    auto db = open();
    for (auto e :
         {landing("plain", 1, "C172", "EDDF", 120, 412), landing("packed", 2, "C172", "EDDF", 120, 95),
          landing("none", 3, "C172", "EDDF", 120, std::nullopt), landing("broken", 4, "C172", "EDDF", 120, 200)})
      ASSERT_TRUE(db->Insert(e));
    ASSERT_TRUE(db->Close());
  }
  // Compress the payloads as the repack does, write one back plain, damage another, and take the
  // column away (the payloads already have their own table).
  {
    auto db = open();
    ASSERT_TRUE(db->Repack());
    ASSERT_TRUE(db->Close());
  }
  ASSERT_EQ(value(path(), "UPDATE flight_payloads SET analysis_json = CAST(X'FF00' AS BLOB) WHERE id = 'broken'"), "");
  ASSERT_EQ(value(path(),
                  "UPDATE flight_payloads SET analysis_json = "
                  "'{\"landing_analysis\":{\"runway_ident\":\"27\",\"touchdown_dist_m\":412}}' WHERE id = 'plain'"),
            "");
  // Proves the setup before relying on it: 7B is the opening brace of plain JSON, and the packed
  // payload starts with another byte. Without this check the test could pass having tried only one
  // of the two forms.
  ASSERT_EQ(value(path(),
                  "SELECT flights.id || ' ' || hex(substr(analysis_json, 1, 1)) FROM flights JOIN flight_payloads "
                  "USING (id) WHERE flights.id IN ('plain', 'packed') ORDER BY date"),
            "plain 7B|packed 01");
  // The index goes first because SQLite will not drop a column that an index still uses.
  ASSERT_EQ(value(path(), "DROP INDEX idx_flights_landings"), "");
  ASSERT_EQ(value(path(), "ALTER TABLE flights DROP COLUMN touchdown_dist_m"), "");
  ASSERT_EQ(value(path(), "SELECT count(*) FROM pragma_table_info('flights') WHERE name = 'touchdown_dist_m'"), "0");

  // This open runs the migration, as the column is missing again.
  auto db = open();
  ASSERT_TRUE(db);
  // coalesce is needed because joining text to NULL gives NULL, which would hide the flight's id.
  EXPECT_EQ(value(path(), "SELECT id || '=' || coalesce(touchdown_dist_m, 'NULL') FROM flights ORDER BY date"),
            "plain=412|packed=95|none=NULL|broken=NULL");
  // A flight whose distance could not be filled is still listed.
  auto rows = db->Landings({});
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 4u);
}

}  // namespace
}  // namespace vorna::store
