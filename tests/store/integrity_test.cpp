// A damaged logbook on real files: the checks that find the damage, the backups it must never
// cost and the refusal to write to it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <map>
#include <random>
#include <set>

#include "logbook_file.h"
#include "sample_flight.h"
#include "store/backup.h"
#include "store/integrity.h"
#include "store/sqlite.h"
#include "support/process.h"

namespace vorna::store {
namespace {

namespace fs = std::filesystem;
using logbook::Entry;
using testing::at;
using testing::fileBytes;
using testing::integrityCheck;
using testing::sampleFlight;
using testing::writeBytes;
using vorna::testing::TempDir;

// Ways a logbook file gets damaged on a real disk.
std::string cutShort(std::string bytes) { return bytes.substr(0, bytes.size() / 2); }
std::string overwrittenStart(std::string bytes) {
  std::fill_n(bytes.begin(), 512, 'x');
  return bytes;
}
// Three whole pages in the middle of the file overwritten with noise.
std::string garbageInTheMiddle(std::string bytes) {
  constexpr std::size_t kPage = 4096;
  const std::size_t pages = bytes.size() / kPage;
  std::mt19937 noise(7);
  for (std::size_t i = pages / 2; i < pages / 2 + 3 && i < pages; ++i) {
    for (std::size_t b = 0; b < kPage; ++b) bytes[i * kPage + b] = static_cast<char>(noise());
  }
  return bytes;
}

constexpr int kFlights = 8;

// The bytes of a whole logbook of kFlights flights, large enough that its middle pages hold
// flight data; made once.
const std::string& wholeLogbook() {
  static const std::string bytes = [] {
    TempDir t;
    {
      auto db = SQLite::Open(t.Path() / "logbook.db");
      EXPECT_TRUE(db);
      for (int i = 0; i < kFlights; ++i) {
        Entry e = sampleFlight(at(2025, 1, 1 + i, 10, 0, 0), 600, 120);
        EXPECT_TRUE((*db)->Insert(e));
      }
    }
    return fileBytes(t.Path() / "logbook.db");
  }();
  return bytes;
}

class DamagedLogbook : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path path() const { return tmp.Path() / "logbook.db"; }

  // A whole logbook of kFlights flights and three good backups of it, the newest last.
  void makeLogbookWithBackups() {
    writeBytes(path(), wholeLogbook());
    for (int i = 0; i < 3; ++i) {
      auto b = backupBeforeOpen(path(), at(2025, 2, 1, 10, 0, i));
      EXPECT_TRUE(b && !b->empty());
    }
  }

  // Every backup with its bytes.
  std::map<std::string, std::string> backups() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(tmp.Path())) {
      const std::string name = e.path().filename().string();
      if (isBackupOf(path(), name)) out[name] = fileBytes(e.path());
    }
    return out;
  }

  void expectGoodBackupsKept(const std::map<std::string, std::string>& before) {
    EXPECT_EQ(backups(), before) << "a good backup was replaced, removed or changed";
    for (const auto& [name, bytes] : before) EXPECT_EQ(integrityCheck(tmp.Path() / name), "ok") << name;
  }
};

TEST_F(DamagedLogbook, TheChecksFindEachDamageAndADamagedFileIsNeverBackedUp) {
  struct Case {
    const char* name;
    std::string (*damage)(std::string);
    bool headerPasses;
  };
  const Case cases[] = {
      {"cut short", cutShort, false},
      {"start overwritten", overwrittenStart, false},
      {"garbage in the middle pages", garbageInTheMiddle, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const fs::path file = t.Path() / "logbook.db";
    writeBytes(file, wholeLogbook());
    ASSERT_TRUE(checkFile(file)) << "a whole file passes";
    writeBytes(file, c.damage(fileBytes(file)));
    EXPECT_EQ(static_cast<bool>(checkHeader(file)), c.headerPasses);
    auto whole = checkFile(file);
    ASSERT_FALSE(whole);
    EXPECT_TRUE(whole.error().Is(ErrorKind::Invalid)) << whole.error().Text();

    const std::size_t backupsBefore = backupsNewestFirst(file).size();
    auto b = backupBeforeOpen(file, at(2025, 3, 1, 0, 0, 0));
    ASSERT_FALSE(b);
    EXPECT_TRUE(b.error().Is(ErrorKind::Invalid));
    EXPECT_EQ(backupsNewestFirst(file).size(), backupsBefore) << "no copy of a damaged file";
  }
}

TEST(LogbookCheck, AnEmptyFileIsANewLogbookAndATinyOneIsDamaged) {
  TempDir t;
  const fs::path file = t.Path() / "logbook.db";
  writeBytes(file, "");
  EXPECT_TRUE(checkFile(file));
  writeBytes(file, "SQLite format 3");
  auto r = checkFile(file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "only 15 bytes, shorter than a database header");
}

// Starting again and again on a damaged logbook must leave the good backups as they were and
// write nothing to the file; what the start says names the file and the backup to restore from.
TEST_F(DamagedLogbook, OpeningADamagedLogbookKeepsEveryGoodBackupAndWritesNothing) {
  struct Case {
    const char* name;
    std::string (*damage)(std::string);
    const char* journalMode;
    bool opensReadOnly;  // else the open fails
  };
  const Case cases[] = {
      {"cut short", cutShort, "WAL", false},
      {"start overwritten", overwrittenStart, "WAL", false},
      // The open needs no write: pages and the list stay readable, writes are refused.
      {"garbage in the middle pages", garbageInTheMiddle, "WAL", true},
      // Opening would convert the file, which is a write: refused.
      {"garbage in the middle, older journal mode", garbageInTheMiddle, "DELETE", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(tmp.Path())) fs::remove_all(e.path());
    makeLogbookWithBackups();
    if (std::string(c.journalMode) != "WAL") {
      sqlite3* raw = nullptr;
      ASSERT_EQ(sqlite3_open(path().c_str(), &raw), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(raw, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(raw);
    }
    writeBytes(path(), c.damage(fileBytes(path())));
    const std::string damagedBytes = fileBytes(path());
    const auto good = backups();
    const fs::path newest = latestBackup(path());
    const std::string expectedTail = "; restore it from the newest good backup " + newest.string();

    for (int start = 0; start < 3; ++start) {
      auto db = SQLite::Open(path());
      if (!c.opensReadOnly) {
        ASSERT_FALSE(db);
        const std::string msg = db.error().Text();
        EXPECT_TRUE(msg.starts_with("logbook " + path().string() + " is damaged (")) << msg;
        EXPECT_TRUE(msg.ends_with(expectedTail)) << msg;
        continue;
      }
      ASSERT_TRUE(db) << db.error().Text();
      (*db)->WaitForBackup();
      const std::string damage = (*db)->Damage();
      EXPECT_TRUE(damage.starts_with("logbook " + path().string() + " is damaged (")) << damage;
      EXPECT_TRUE(damage.ends_with(expectedTail)) << damage;
      auto deleted = (*db)->MarkDeleted("any");
      ASSERT_FALSE(deleted);
      EXPECT_EQ(deleted.error().Text(), damage);
      ASSERT_TRUE((*db)->Close());
    }
    EXPECT_EQ(fileBytes(path()), damagedBytes) << "the damaged file was written to";
    expectGoodBackupsKept(good);
  }
}

// An insert into a damaged logbook is refused with the damage text and writes nothing; the flight
// saver keeps the flight in its pending file until a good logbook is back.
TEST_F(DamagedLogbook, AnInsertIsRefusedWithTheDamageAndWritesNothing) {
  makeLogbookWithBackups();
  writeBytes(path(), garbageInTheMiddle(fileBytes(path())));
  const std::string damagedBytes = fileBytes(path());

  Entry flown = sampleFlight(at(2025, 6, 1, 9, 0, 0));
  {
    auto db = SQLite::Open(path());
    ASSERT_TRUE(db);
    auto r = (*db)->Insert(flown);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), (*db)->Damage());
    EXPECT_NE(r.error().Text().find("restore it from the newest good backup"), std::string::npos) << r.error().Text();
  }
  EXPECT_EQ(fileBytes(path()), damagedBytes);
}

// A connector left running on a damaged logbook never takes its daily copy of the damage.
TEST_F(DamagedLogbook, ARunningDamagedLogbookIsNeverBackedUp) {
  makeLogbookWithBackups();
  writeBytes(path(), garbageInTheMiddle(fileBytes(path())));
  const auto good = backups();
  auto db = SQLite::Open(path());
  ASSERT_TRUE(db);
  (*db)->WaitForBackup();
  ASSERT_FALSE((*db)->Damage().empty());
  for (int day = 1; day <= 4; ++day) {
    (*db)->SetClock([day] { return std::chrono::system_clock::now() + std::chrono::hours(24 * day + 1); });
    auto b = (*db)->BackUpIfDue();
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().Text(), (*db)->Damage());
  }
  ASSERT_TRUE((*db)->Close());
  expectGoodBackupsKept(good);
}

// Backup names ---------------------------------------------------------------------------------

TEST(BackupNames, OpensWithinOneSecondEachKeepTheirOwnBackup) {
  TempDir t;
  const fs::path file = t.Path() / "logbook.db";
  writeBytes(file, wholeLogbook());
  const Instant second = at(2025, 3, 2, 14, 3, 9);
  std::vector<fs::path> made;
  for (int i = 0; i < 5; ++i) {
    auto b = backupBeforeOpen(file, second + std::chrono::milliseconds(100 * i));
    ASSERT_TRUE(b) << b.error().Text();
    made.push_back(*b);
  }
  const std::string stamp = backupName(file, second);
  const std::string base = stamp.substr(0, stamp.size() - std::string(".db.bak").size());
  // The three newest stay, the counter ordering them within the second.
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(t.Path())) {
    if (isBackupOf(file, e.path().filename().string())) left.insert(e.path().filename().string());
  }
  EXPECT_EQ(left, (std::set<std::string>{base + "-3.db.bak", base + "-4.db.bak", base + "-5.db.bak"}));
  EXPECT_EQ(made.front().filename().string(), stamp) << "no counter without a clash";
  EXPECT_EQ(latestBackup(file), made.back());
}

TEST(BackupNames, OnlyTheNamesBackupsGetAreTakenForBackups) {
  struct Case {
    const char* name;
    bool isBackup;
  };
  const Case cases[] = {
      {"logbook.20250302-140309.db.bak", true},
      {"logbook.20250302-140309-2.db.bak", true},
      {"logbook.20250302-140309-17.db.bak", true},
      {"logbook.20250302-140309-1.db.bak", false},   // the first has no counter
      {"logbook.20250302-140309-02.db.bak", false},  // one name per backup
      {"logbook.20250302-140309-.db.bak", false},
      {"logbook.20250302-140309-x.db.bak", false},
      {"logbook.20250302-140309-2.db.bak.partial", false},
      {"logbook2.20250302-140309-2.db.bak", false},
      {"logbook.2025030-140309.db.bak", false},
      {"logbook.db.bak", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isBackupOf("/x/logbook.db", c.name), c.isBackup) << c.name;
}

TEST(BackupNames, PruningOrdersBackupsOfOneSecondByTheirCounter) {
  TempDir t;
  const fs::path file = t.Path() / "logbook.db";
  for (const char* name :
       {"logbook.20250302-140309-10.db.bak", "logbook.20250302-140309-2.db.bak", "logbook.20250302-140309.db.bak",
        "logbook.20250302-140308.db.bak", "logbook.20250302-140309-9.db.bak"}) {
    std::ofstream(t.Path() / name) << "x";
  }
  pruneBackups(file);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(t.Path())) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"logbook.20250302-140309-2.db.bak", "logbook.20250302-140309-9.db.bak",
                                         "logbook.20250302-140309-10.db.bak"}));
}

}  // namespace
}  // namespace vorna::store
