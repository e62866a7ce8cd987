// Moving the payloads of a logbook written in the old layout into their own table: every read
// gives the same entries, byte for byte, before and after, and a migration that fails or is
// killed at any point leaves the file in one layout or the other with every flight.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "logbook/entry_json.h"
#include "old_layout.h"
#include "sample_flight.h"
#include "store/backup.h"
#include "store/schema.h"
#include "store/sqlite.h"
#include "support/process.h"

namespace vorna::store {
namespace {

namespace fs = std::filesystem;
using logbook::Entry;
using testing::at;
using testing::dumpTable;
using testing::hasTable;
using testing::sampleFlight;
using vorna::testing::ProcessOptions;
using vorna::testing::TempDir;

std::string jsonOf(const Result<std::vector<Entry>>& list) {
  if (!list) return "error: " + list.error().Text();
  std::string out;
  for (const Entry& e : *list) out += logbook::entryToJSON(e) + "\n";
  return out;
}

std::string textOf(const Result<std::vector<logbook::Route>>& routes) {
  if (!routes) return "error: " + routes.error().Text();
  std::string out;
  for (const logbook::Route& r : *routes) {
    out += r.ID + " " + formatRFC3339Seconds(r.Date) + " " + r.DepartureICAO + " " + r.ArrivalICAO + " " +
           r.AircraftType + " " + r.Source + " " + std::to_string(r.Landings) + " " + r.LastPhase + " " + r.Points +
           "\n";
  }
  return out;
}

// Every read of the store, as the JSON the cloud receives.
struct Reads {
  std::string byID, list, since, summaries, routes, browse, totals, count;
  bool operator==(const Reads&) const = default;
};

Reads readEverything(SQLite& db, const std::vector<std::string>& ids) {
  Reads r;
  for (const std::string& id : ids) {
    auto e = db.GetByID(id);
    r.byID += e ? logbook::entryToJSON(*e) + "\n" : "missing " + id + "\n";
  }
  r.list = jsonOf(db.List(1000, 0));
  r.since = jsonOf(db.UpdatedSince(""));
  r.summaries = jsonOf(db.ListSummaries(1000, 0));
  r.routes = textOf(db.ListRoutes(1000));
  r.browse = jsonOf(db.Browse({.Limit = 1000}));
  auto t = db.Totals();
  r.totals = t ? logbook::entryToJSON(*t) : t.error().Text();
  auto n = db.Count();
  r.count = n ? std::to_string(*n) : n.error().Text();
  return r;
}

// A logbook as an older version left it (old()), and fresh copies of it to migrate.
class OlderLogbook : public ::testing::Test {
 protected:
  fs::path current() const { return tmp.Path() / "current" / "logbook.db"; }
  fs::path old() const { return tmp.Path() / "old" / "logbook.db"; }
  // A fresh copy of the old logbook, alone in its folder.
  fs::path copyOfOld(const std::string& name) const {
    const fs::path p = tmp.Path() / name / "logbook.db";
    fs::create_directories(p.parent_path());
    fs::copy_file(old(), p);
    return p;
  }

  TempDir tmp;
};

// A logbook with the kinds of flight that store differently: full, without a plan or any
// analysis, without a taxi-out, deleted, and one taken in from the cloud.
class PayloadMove : public OlderLogbook {
 protected:
  void SetUp() override {
    {
      auto db = SQLite::Open(current());
      ASSERT_TRUE(db) << db.error().Text();
      for (int i = 0; i < 8; ++i) {
        Entry e = sampleFlight(at(2025, 3, 1 + i, 9, 0, 0), 400 + 50 * i, 200 + 30 * i);
        e.Remarks = "flight " + std::to_string(i);
        if (i == 1) {
          e.SimBriefOFP.reset();
          e.LandingAnalysis.reset();
          e.LandingQuality.reset();
          e.TakeoffAnalysis.reset();
        }
        if (i == 2) e.TaxiOutTime.reset();
        ASSERT_TRUE((*db)->Insert(e));
        ids.push_back(e.ID);
      }
      ASSERT_TRUE((*db)->MarkDeleted(ids[3]));
      Entry cloud = sampleFlight(at(2025, 2, 1, 9, 0, 0));
      cloud.ID = "cloud-1";
      ASSERT_TRUE((*db)->UpsertFromCloud(cloud, "2025-02-02T00:00:00Z"));
      ids.push_back(cloud.ID);
      before = readEverything(**db, ids);
      ASSERT_TRUE((*db)->Close());
    }
    payloadsBefore = dumpTable(current(), "flight_payloads");
    fs::create_directories(old().parent_path());
    ASSERT_TRUE(testing::writeOldLayout(current(), old()));
    ASSERT_FALSE(hasTable(old(), "flight_payloads"));
    oldRows = dumpTable(old(), "flights");
    ASSERT_NE(oldRows, "");
  }

  // The file is in the new layout with every payload byte as the store wrote it, and opens to
  // exactly the reads of before.
  void expectMovedAndEqual(const fs::path& file) {
    auto db = SQLite::Open(file);
    ASSERT_TRUE(db) << db.error().Text();
    EXPECT_EQ(readEverything(**db, ids), before);
    ASSERT_TRUE((*db)->Close());
    EXPECT_TRUE(hasTable(file, "flight_payloads"));
    EXPECT_FALSE(hasTable(file, "idx_flights_summary"));
    EXPECT_EQ(dumpTable(file, "flight_payloads"), payloadsBefore);
  }

  std::vector<std::string> ids;
  Reads before;
  std::string payloadsBefore, oldRows;
};

TEST_F(PayloadMove, EveryReadGivesTheSameEntriesAfterTheMoveAndTheOldFileIsBackedUp) {
  const fs::path file = copyOfOld("open");
  expectMovedAndEqual(file);
  // The backup open takes before migrating holds the logbook as it was.
  auto backups = backupsNewestFirst(file);
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_FALSE(hasTable(backups.front(), "flight_payloads"));
  EXPECT_EQ(dumpTable(backups.front(), "flights"), oldRows);
  // Once moved, the next open has nothing to migrate.
  auto again = SQLite::Open(file);
  ASSERT_TRUE(again);
  auto conn = sql::Connection::Open(file, false, 5000);
  ASSERT_TRUE(conn);
  auto current = isCurrent(**conn);
  ASSERT_TRUE(current);
  EXPECT_TRUE(*current);
}

ProcessOptions killer(const fs::path& file, long long steps) {
  ProcessOptions o;
  o.args = {STORE_MIGRATION_KILLER, file.string(), std::to_string(steps)};
  return o;
}

// Stops every statement once SQLite has run `after` virtual-machine steps.
int interruptAfter(void* left) {
  auto* n = static_cast<long long*>(left);
  return --*n <= 0 ? 1 : 0;
}

int countSteps(void* n) {
  ++*static_cast<long long*>(n);
  return 0;
}

TEST_F(PayloadMove, AMoveThatFailsPartWayLeavesTheOldLayoutWhole) {
  long long steps = 0;
  {
    auto conn = sql::Connection::Open(copyOfOld("count"), false, 5000);
    ASSERT_TRUE(conn);
    sqlite3_progress_handler((*conn)->Handle(), 1, countSteps, &steps);
    ASSERT_TRUE(migrate(**conn));
    sqlite3_progress_handler((*conn)->Handle(), 0, nullptr, nullptr);
  }
  // Each interruption stops every statement from that point on, like a disk that stays full. One
  // that falls after the move's commit leaves the new layout (the next open finishes the rest);
  // one before it, the old layout as it was.
  int failed = 0;
  for (double at : {0.0, 0.05, 0.2, 0.4, 0.6, 0.8}) {
    long long left = std::max(1LL, static_cast<long long>(at * static_cast<double>(steps)));
    SCOPED_TRACE(left);
    const fs::path file = copyOfOld("fail-" + std::to_string(left));
    {
      auto conn = sql::Connection::Open(file, false, 5000);
      ASSERT_TRUE(conn);
      sqlite3_progress_handler((*conn)->Handle(), 1, interruptAfter, &left);
      const bool migrated = migrate(**conn).has_value();
      sqlite3_progress_handler((*conn)->Handle(), 0, nullptr, nullptr);
      ASSERT_TRUE((*conn)->Close());
      if (!hasTable(file, "flight_payloads")) {
        EXPECT_FALSE(migrated);
        ++failed;
        EXPECT_FALSE(hasTable(file, "flights_rebuilt"));
        EXPECT_EQ(dumpTable(file, "flights"), oldRows);
      }
    }
    expectMovedAndEqual(file);
  }
  EXPECT_GE(failed, 3);
}

TEST_F(PayloadMove, AKillAtAnyPointLeavesOneLayoutOrTheOtherWithEveryFlight) {
  auto whole = vorna::testing::run(killer(copyOfOld("count"), 0));
  ASSERT_EQ(whole.code, 0) << whole.err;
  const long long steps = std::stoll(whole.out);
  ASSERT_GT(steps, 100);
  bool sawOld = false, sawNew = false;
  for (double at : {0.01, 0.1, 0.3, 0.5, 0.7, 0.9, 0.97, 0.995}) {
    const long long killAt = std::max(1LL, static_cast<long long>(at * static_cast<double>(steps)));
    SCOPED_TRACE(killAt);
    const fs::path file = copyOfOld("kill-" + std::to_string(killAt));
    auto killed = vorna::testing::run(killer(file, killAt));
    ASSERT_EQ(killed.code, 9) << killed.err;
    // Read as the next open finds it, the log of the killed process included.
    if (hasTable(file, "flight_payloads")) {
      sawNew = true;
      EXPECT_EQ(dumpTable(file, "flight_payloads"), payloadsBefore);
    } else {
      sawOld = true;
      EXPECT_EQ(dumpTable(file, "flights"), oldRows);
    }
    expectMovedAndEqual(file);
  }
  // Kills fell both before and after the move's commit.
  EXPECT_TRUE(sawOld);
  EXPECT_TRUE(sawNew);
}

// The map's routes of a logbook stored before they had columns of their own, filled at open a
// batch at a time. A kill at any point leaves a readable logbook in which each flight's route is
// either filled right or not yet filled, and the next open finishes the rest.
class RouteFill : public OlderLogbook {
 protected:
  void SetUp() override {
    {
      auto db = SQLite::Open(current());
      ASSERT_TRUE(db) << db.error().Text();
      // More flights than one batch fills, so that kills fall between batches as well.
      for (int i = 0; i < 1100; ++i) {
        Entry e = sampleFlight(at(2024, 1, 1, 0, 0, 0) + std::chrono::hours(7 * i), 2, 2);
        if (i % 5 == 1) e.Phases.reset();
        if (i % 5 == 2) e.Phases->resize(1);
        ASSERT_TRUE((*db)->Insert(e));
      }
      expected = textOf((*db)->ListRoutes(5000));
      ASSERT_TRUE((*db)->Close());
    }
    filled = routesByRow(current());
    fs::create_directories(old().parent_path());
    fs::copy_file(current(), old());
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(old().c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw,
                           "DROP INDEX idx_flights_route_unfilled; ALTER TABLE flights DROP COLUMN route_points;"
                           "ALTER TABLE flights DROP COLUMN route_last_phase;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
  }

  // Each row's route columns, "NULL" where not filled; with the file's log, as the next open reads it.
  static std::vector<std::string> routesByRow(const fs::path& file) {
    sqlite3* db = nullptr;
    std::vector<std::string> out;
    if (sqlite3_open(file.c_str(), &db) == SQLITE_OK) {
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT route_last_phase, route_points FROM flights ORDER BY rowid", -1, &s,
                             nullptr) == SQLITE_OK) {
        while (sqlite3_step(s) == SQLITE_ROW) {
          const auto* points = sqlite3_column_text(s, 1);
          out.push_back(points ? std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) + " " +
                                     reinterpret_cast<const char*>(points)
                               : "NULL");
        }
      }
      sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return out;
  }

  std::string expected;
  std::vector<std::string> filled;
};

TEST_F(RouteFill, AKillAtAnyPointLeavesEachRouteFilledRightOrNotYetAndTheNextOpenFinishes) {
  auto whole = vorna::testing::run(killer(copyOfOld("count"), 0));
  ASSERT_EQ(whole.code, 0) << whole.err;
  const long long steps = std::stoll(whole.out);
  bool sawPart = false;
  for (double at : {0.05, 0.3, 0.5, 0.7, 0.9, 0.99}) {
    const long long killAt = std::max(1LL, static_cast<long long>(at * static_cast<double>(steps)));
    SCOPED_TRACE(killAt);
    const fs::path file = copyOfOld("kill-" + std::to_string(killAt));
    auto killed = vorna::testing::run(killer(file, killAt));
    ASSERT_EQ(killed.code, 9) << killed.err;
    if (hasTable(file, "idx_flights_route_unfilled")) {
      const std::vector<std::string> rows = routesByRow(file);
      ASSERT_EQ(rows.size(), filled.size());
      std::size_t unfilled = 0;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] == "NULL") {
          ++unfilled;
        } else {
          EXPECT_EQ(rows[i], filled[i]) << "row " << i;
        }
      }
      sawPart = sawPart || (unfilled > 0 && unfilled < rows.size());
    }
    auto db = SQLite::Open(file);
    ASSERT_TRUE(db) << db.error().Text();
    EXPECT_EQ(textOf((*db)->ListRoutes(5000)), expected);
    ASSERT_TRUE((*db)->Close());
    EXPECT_EQ(routesByRow(file), filled);
  }
  // Some kills fell between two batches.
  EXPECT_TRUE(sawPart);
}

}  // namespace
}  // namespace vorna::store
