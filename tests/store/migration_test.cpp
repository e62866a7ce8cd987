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
  if (!list) return "error: " + list.error().text();
  std::string out;
  for (const Entry& e : *list) out += logbook::EntryToJSON(e) + "\n";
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
    r.byID += e ? logbook::EntryToJSON(*e) + "\n" : "missing " + id + "\n";
  }
  r.list = jsonOf(db.List(1000, 0));
  r.since = jsonOf(db.UpdatedSince(""));
  r.summaries = jsonOf(db.ListSummaries(1000, 0));
  r.routes = jsonOf(db.ListRoutes(1000));
  r.browse = jsonOf(db.Browse({.Limit = 1000}));
  auto t = db.Totals();
  r.totals = t ? logbook::EntryToJSON(*t) : t.error().text();
  auto n = db.Count();
  r.count = n ? std::to_string(*n) : n.error().text();
  return r;
}

// A logbook with the kinds of flight that store differently: full, without a plan or any
// analysis, without a taxi-out, deleted, and one taken in from the cloud.
class PayloadMove : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path current = tmp.path() / "current" / "logbook.db";
    {
      auto db = SQLite::Open(current);
      ASSERT_TRUE(db) << db.error().text();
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
    payloadsBefore = dumpTable(current, "flight_payloads");
    fs::create_directories(old().parent_path());
    ASSERT_TRUE(testing::writeOldLayout(current, old()));
    ASSERT_FALSE(hasTable(old(), "flight_payloads"));
    oldRows = dumpTable(old(), "flights");
    ASSERT_NE(oldRows, "");
  }

  fs::path old() const { return tmp.path() / "old" / "logbook.db"; }
  // A fresh copy of the old logbook, alone in its folder.
  fs::path copyOfOld(const std::string& name) const {
    const fs::path p = tmp.path() / name / "logbook.db";
    fs::create_directories(p.parent_path());
    fs::copy_file(old(), p);
    return p;
  }

  // The file is in the new layout with every payload byte as the store wrote it, and opens to
  // exactly the reads of before.
  void expectMovedAndEqual(const fs::path& file) {
    auto db = SQLite::Open(file);
    ASSERT_TRUE(db) << db.error().text();
    EXPECT_EQ(readEverything(**db, ids), before);
    ASSERT_TRUE((*db)->Close());
    EXPECT_TRUE(hasTable(file, "flight_payloads"));
    EXPECT_FALSE(hasTable(file, "idx_flights_summary"));
    EXPECT_EQ(dumpTable(file, "flight_payloads"), payloadsBefore);
  }

  TempDir tmp;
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
  auto conn = sql::Connection::open(file, false, 5000);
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
    auto conn = sql::Connection::open(copyOfOld("count"), false, 5000);
    ASSERT_TRUE(conn);
    sqlite3_progress_handler((*conn)->handle(), 1, countSteps, &steps);
    ASSERT_TRUE(migrate(**conn));
    sqlite3_progress_handler((*conn)->handle(), 0, nullptr, nullptr);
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
      auto conn = sql::Connection::open(file, false, 5000);
      ASSERT_TRUE(conn);
      sqlite3_progress_handler((*conn)->handle(), 1, interruptAfter, &left);
      const bool migrated = migrate(**conn).has_value();
      sqlite3_progress_handler((*conn)->handle(), 0, nullptr, nullptr);
      ASSERT_TRUE((*conn)->close());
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

}  // namespace
}  // namespace vorna::store
