// The logbook database on real files: open, backup, migration, every operation and its edge
// cases, bad rows, concurrent use.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <thread>

#include "logbook_file.h"
#include "sample_flight.h"
#include "store/backup.h"
#include "store/codec/codec.h"
#include "store/schema.h"
#include "store/sqlite.h"
#include "support/process.h"

namespace vorna::store {
namespace {

namespace fs = std::filesystem;
using logbook::Entry;
using testing::asStored;
using testing::at;
using testing::sampleFlight;
using vorna::testing::TempDir;

// Plain SQL against a logbook file, for building old schemas and looking at raw rows.
class RawDB {
 public:
  // sqlite3_open creates a missing file, which the migration test uses to build an old logbook
  // from nothing. The timeout makes a statement wait up to 5 seconds for a lock, because several
  // tests use this class while a store has the same file open.
  explicit RawDB(const fs::path& p) {
    sqlite3_open(p.c_str(), &db_);
    sqlite3_busy_timeout(db_, 5000);
  }
  // A temporary such as RawDB(path()).Exec(...) closes at the end of its statement. When it is the
  // last connection, SQLite then moves the write-ahead log into the file, so fileBytes on the next
  // line sees the change.
  ~RawDB() { sqlite3_close(db_); }
  // Returns void because ASSERT_EQ needs that. A failed statement ends this method and marks the
  // test failed, but the calling test goes on.
  void Exec(const std::string& sql) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << "\n" << sql;
  }
  // First column of the first row as text ("NULL" for NULL), or "" when no row.
  std::string Value(const std::string& sql, const std::string& param = "") {
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    // An empty param means nothing is bound, and a ?1 in the query would then read as NULL.
    // SQLITE_TRANSIENT makes SQLite take its own copy of the text.
    if (!param.empty()) sqlite3_bind_text(s, 1, param.c_str(), -1, SQLITE_TRANSIENT);
    std::string out;
    if (sqlite3_step(s) == SQLITE_ROW) {
      if (sqlite3_column_type(s, 0) == SQLITE_NULL) {
        out = "NULL";
      } else {
        // Reading as a blob gives the stored bytes for text and blobs and the text form for
        // numbers, so COUNT(*) comes back as "1". The length is passed along because a compressed
        // payload may hold zero bytes, at which a plain C string would end.
        const void* p = sqlite3_column_blob(s, 0);
        out.assign(static_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(s, 0)));
      }
    }
    // The statement must be finalized before the connection closes, since sqlite3_close refuses
    // while one is still open.
    sqlite3_finalize(s);
    return out;
  }
  // Puts the CREATE statements, sorted by name, in front of one entry per flights column: name,
  // type, not-null flag and default, with "-" for no default. Two opens of an unchanged logbook
  // must give equal strings.
  std::string Schema() {
    std::string all;
    for (const char* q : {"SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_master ORDER BY name)",
                          "SELECT group_concat(name || ' ' || type || ' ' || \"notnull\" || ' ' || "
                          "coalesce(dflt_value, '-'), ',') FROM pragma_table_info('flights')"}) {
      all += Value(q) + "\n";
    }
    return all;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Looks at the last extension only, so "x.db.bak" counts, also when it is a folder, while
// "x.db.bak.partial" does not. Sorting by name puts the backups of one logbook in time order,
// because the stamp runs from year down to second.
std::vector<std::string> backupsIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".bak") names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Reads the main file alone, without its "-wal". Tests that want the saved flights in these bytes
// close the store first; a file that cannot be opened gives an empty string.
std::string fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A small logbook file with one flight: only a file that passes the check is ever backed up.
std::string makeLogbookFile(const fs::path& p) {
  auto db = SQLite::Open(p);
  EXPECT_TRUE(db);
  Entry e = sampleFlight(at(2025, 1, 1, 10, 0, 0), 5, 5);
  EXPECT_TRUE((*db)->Insert(e));
  // Closing comes before reading the bytes, so that the flight is in the main file and not just in
  // the write-ahead log. The returned bytes are what a backup is later compared with.
  EXPECT_TRUE((*db)->Close());
  return fileBytes(p);
}

// Gives each test its own temporary folder. The "data" folder inside does not exist until a store
// is opened, so a test that places files there first has to create it. Stores held in a test's
// local variables are destroyed before the fixture's folder.
class Logbook : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path dir() const { return tmp.Path() / "data"; }
  fs::path path() const { return dir() / "logbook.db"; }

  // A failed open is recorded here and comes back as null, so a test checks the pointer with
  // ASSERT_TRUE before it uses the store.
  std::unique_ptr<SQLite> open() {
    auto db = SQLite::Open(path());
    EXPECT_TRUE(db) << db.error().Text();
    return db ? std::move(*db) : nullptr;
  }
  // Insert writes the new id and stamps into the entry it is given. That is this function's own
  // copy, so callers must use the returned entry when they need the ID.
  Entry insert(SQLite& db, Entry e) {
    auto r = db.Insert(e);
    EXPECT_TRUE(r) << r.error().Text();
    return e;
  }
};

// Open, backup -------------------------------------------------------------------------------

TEST_F(Logbook, OpeningCreatesTheMissingFolderAndASecondOpenChangesNoSchema) {
  auto db = open();
  ASSERT_TRUE(db);
  EXPECT_TRUE(fs::is_directory(dir()));
  ASSERT_TRUE(db->Close());
  const std::string first = RawDB(path()).Schema();
  // The text means nullable and without default. The column needs both, because a taxi time that
  // was not measured is stored as NULL and must stay apart from 0.
  EXPECT_NE(first.find("taxi_out_time REAL 0 -"), std::string::npos) << first;
  ASSERT_TRUE(open()->Close());
  EXPECT_EQ(RawDB(path()).Schema(), first);
}

// Covers two ways of having nothing to copy, a file that does not exist yet and one of zero bytes.
// Between them, the second open finds a file that already holds the schema, which is enough for a
// backup even without flights.
TEST_F(Logbook, OnlyANonEmptyFileIsBackedUp) {
  ASSERT_TRUE(open()->Close());  // a new file: nothing to back up
  EXPECT_TRUE(backupsIn(dir()).empty());
  auto db = open();
  ASSERT_TRUE(db);
  // A logbook that needs no migration is copied while it is already in use, so the copy may still
  // be running when Open returns. Counting before this wait would depend on timing.
  db->WaitForBackup();
  auto backups = backupsIn(dir());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_TRUE(isBackupOf(path(), backups[0]));

  TempDir other;
  std::ofstream(other.Path() / "logbook.db").close();  // empty file
  ASSERT_TRUE(backupBeforeOpen(other.Path() / "logbook.db", std::chrono::system_clock::now()));
  EXPECT_TRUE(backupsIn(other.Path()).empty());
}

// Makes every backup of `dir` look written `age` ago, as days passing between opens would.
void ageBackups(const fs::path& dir, std::chrono::hours age) {
  for (const auto& name : backupsIn(dir)) {
    const fs::path p = dir / name;
    fs::last_write_time(p, fs::last_write_time(p) - age);
  }
}

TEST_F(Logbook, AnOpenBacksUpOnceADayAndBeforeEveryMigration) {
  {
    auto db = open();
    insert(*db, sampleFlight(at(2025, 1, 1, 10, 0, 0)));
  }
  // The shifts add up over the steps. The first backup is 23 hours old at the third step, still
  // too fresh, and 48 at the fourth, where a second is made. Moving both 48 hours forward puts the
  // second two days ahead of the clock, and such a backup must not hold off the next one, so a
  // third appears.
  struct Step {
    const char* what;
    std::chrono::hours sinceLastBackup;
    std::size_t backups;  // after the open
  } steps[] = {
      {"the first open of a logbook with flights", std::chrono::hours(0), 1},
      {"again the same hour", std::chrono::hours(0), 1},
      {"twenty-three hours later", std::chrono::hours(23), 1},
      {"a day later", std::chrono::hours(25), 2},
      {"a backup dated ahead of the clock", std::chrono::hours(-48), 3},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    ageBackups(dir(), s.sinceLastBackup);
    auto db = open();
    ASSERT_TRUE(db);
    db->WaitForBackup();
    EXPECT_EQ(backupsIn(dir()).size(), s.backups);
    ASSERT_TRUE(db->Close());
  }
  // A file that needs migrating is copied first, however fresh the newest backup.
  ageBackups(dir(), std::chrono::hours(49));  // back behind the clock, the newest an hour old
  // Dropping a column the current schema has makes the file look older, so the next open has to
  // migrate it.
  RawDB(path()).Exec("ALTER TABLE flights DROP COLUMN navdata_source");
  const std::string before = fileBytes(path());
  auto db = open();
  ASSERT_TRUE(db);
  // There is no WaitForBackup here on purpose: a copy made ahead of a migration must be complete
  // when Open returns. It would be the fourth backup, and three are kept.
  EXPECT_EQ(backupsIn(dir()).size(), 3u);  // the oldest pruned
  EXPECT_TRUE(fileBytes(latestBackup(path())) == before);
}

// A connector left running for days looks for its daily backup by the store's clock.
TEST_F(Logbook, ARunningLogbookBacksUpOnceItsNewestBackupIsADayOld) {
  {
    auto db = open();
    insert(*db, sampleFlight(at(2025, 1, 1, 10, 0, 0)));
  }
  auto db = open();
  ASSERT_TRUE(db);
  db->WaitForBackup();
  ASSERT_EQ(backupsIn(dir()).size(), 1u);
  // Taken after the first backup is done, so the running hours below count from just after it.
  const Instant start = std::chrono::system_clock::now();
  using std::chrono::hours;
  // Due times count from the newest backup and not from the start. The backup made at hour 25 is
  // one hour old at 26, so nothing happens; at 50 and at 75 the newest is 25 hours old again. That
  // makes four backups in total, of which three remain.
  struct Step {
    const char* what;
    hours running;
    bool backedUp;
    std::size_t backups;  // after the check
  } steps[] = {
      {"just opened", hours(0), false, 1}, {"twenty-three hours on", hours(23), false, 1},
      {"a day on", hours(25), true, 2},    {"an hour after that backup", hours(26), false, 2},
      {"two days on", hours(50), true, 3}, {"three days on: the oldest pruned", hours(75), true, 3},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // The clock is a fixed moment captured by value, so it does not depend on the loop variable
    // once the step is over.
    db->SetClock([t = start + s.running] { return t; });
    auto b = db->BackUpIfDue();
    ASSERT_TRUE(b) << b.error().Text();
    // Not being due is no error: the call succeeds with an empty path. A path is returned only
    // when a backup was written.
    EXPECT_EQ(!b->empty(), s.backedUp);
    EXPECT_EQ(backupsIn(dir()).size(), s.backups);
    if (s.backedUp) {
      EXPECT_EQ(latestBackup(path()), *b);
    }
  }
  EXPECT_EQ(backupsIn(dir()).size(), 3u);
  for (const auto& name : backupsIn(dir())) EXPECT_EQ(testing::integrityCheck(dir() / name), "ok") << name;
}

// The running backup copies a few pages at a time; a flight saved between two steps is in the
// logbook, in that very copy and in the next one, and every copy is a whole logbook.
TEST_F(Logbook, ARunningBackupHoldsEveryFlightAndOneSavedWhileItCopies) {
  auto db = open();
  ASSERT_TRUE(db);
  std::vector<std::string> ids;
  // 600 trail points and 120 samples for each flight make the file large enough to need many small
  // copy steps. The ids are kept to look up each flight in the copies later.
  for (int i = 0; i < 6; ++i) ids.push_back(insert(*db, sampleFlight(at(2025, 1, 1 + i, 10, 0, 0), 600, 120)).ID);
  const Instant later = std::chrono::system_clock::now() + std::chrono::hours(25);
  Entry during = sampleFlight(at(2025, 2, 1, 10, 0, 0));
  int stepsTaken = 0;
  // The small step size makes the copy return to this callback often. Returning true lets it go
  // on. The third call saves a flight through the store whose logbook is being copied, and
  // comparing with == makes that happen once.
  const BackupSteps steps{4, nullptr, [&] {
                            if (++stepsTaken == 3) {
                              EXPECT_TRUE(db->Insert(during));
                            }
                            return true;
                          }};
  auto first = backupInUse(db->DB(), path(), later, steps);
  ASSERT_TRUE(first) << first.error().Text();
  // If the copy had finished in three steps or fewer, the flight would not have been saved between
  // two of them and the checks below would prove nothing.
  ASSERT_GT(stepsTaken, 3) << "the logbook was copied in too few steps to save a flight between them";
  ids.push_back(during.ID);
  ASSERT_TRUE(db->GetByID(during.ID));

  // A clock 25 hours past the first backup's time makes the next one due. Both copies are then
  // expected to hold the same seven flights, six from the loop and the one saved during the copy.
  db->SetClock([t = later + std::chrono::hours(25)] { return t; });
  auto next = db->BackUpIfDue();
  ASSERT_TRUE(next && !next->empty());
  for (const fs::path& backup : {*first, *next}) {
    SCOPED_TRACE(backup.filename().string());
    EXPECT_EQ(testing::integrityCheck(backup), "ok");
    // The backup is copied alone into an empty folder, as a person restoring it would do. Opening
    // that copy shows that the backup needs no "-wal" file beside it, and leaves the backup itself
    // untouched.
    TempDir restored;
    fs::copy_file(backup, restored.Path() / "logbook.db");
    auto back = SQLite::Open(restored.Path() / "logbook.db");
    ASSERT_TRUE(back);
    EXPECT_EQ(*(*back)->Count(), static_cast<std::int64_t>(ids.size()));
    for (const std::string& id : ids) {
      auto copied = (*back)->GetByID(id);
      auto kept = db->GetByID(id);
      ASSERT_TRUE(copied && kept) << id;
      EXPECT_TRUE(*copied == *kept) << id;
    }
  }
}

// A backup given up halfway (the store closing) leaves no backup and no partial copy behind.
TEST_F(Logbook, ABackupGivenUpLeavesNothingBehind) {
  auto db = open();
  ASSERT_TRUE(db);
  for (int i = 0; i < 3; ++i) insert(*db, sampleFlight(at(2025, 1, 1 + i, 10, 0, 0), 600, 120));
  // The callback says no at its first call, so the copy stops early. The caller must see
  // Cancelled, which tells giving up apart from a failed backup.
  const BackupSteps steps{4, nullptr, [] { return false; }};
  auto b = backupInUse(db->DB(), path(), std::chrono::system_clock::now(), steps);
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().Is(ErrorKind::Cancelled));
  EXPECT_TRUE(backupsIn(dir()).empty());
  for (const auto& e : fs::directory_iterator(dir())) {
    EXPECT_FALSE(e.path().string().ends_with(kPartialSuffix)) << e.path();
  }
}

// Repack has to take its own backup when the open made none because the day's backup was still
// fresh. That older backup lacks the flight saved since, so relying on it would lose the flight if
// the repack went wrong.
TEST_F(Logbook, ARepackWithoutABackupAtOpenTakesOneOfTheLogbookAsItIs) {
  {
    auto db = open();
    insert(*db, sampleFlight(at(2025, 1, 1, 10, 0, 0)));
  }
  // The backup count is read right after Close with no wait, so Close must not return while the
  // copy it started is still unfinished.
  ASSERT_TRUE(open()->Close());  // the day's backup: one flight
  ASSERT_EQ(backupsIn(dir()).size(), 1u);
  auto db = open();
  ASSERT_TRUE(db);
  Entry later = insert(*db, sampleFlight(at(2025, 1, 2, 10, 0, 0)));
  ASSERT_TRUE(db->Repack());
  ASSERT_EQ(backupsIn(dir()).size(), 2u);
  // The new backup alone restores both flights.
  TempDir restored;
  fs::copy_file(latestBackup(path()), restored.Path() / "logbook.db");
  EXPECT_EQ(testing::integrityCheck(restored.Path() / "logbook.db"), "ok");
  auto back = SQLite::Open(restored.Path() / "logbook.db");
  ASSERT_TRUE(back);
  EXPECT_EQ(*(*back)->Count(), 2);
  EXPECT_TRUE((*back)->GetByID(later.ID));
}

TEST(Backup, NameCarriesTheLocalTimeBetweenStemAndExtension) {
  const char* oldTZ = std::getenv("TZ");
  // The value is copied out of the environment, because the setenv calls below may invalidate the
  // pointer getenv returned.
  std::string saved = oldTZ ? oldTZ : "";
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(backupName("/x/logbook.db", at(2025, 3, 2, 14, 3, 9)), "logbook.20250302-140309.db.bak");
  setenv("TZ", "Europe/Vienna", 1);
  tzset();
  // Vienna is one hour ahead of UTC on 2 March, so 14:03:09 UTC becomes 150309 in the name. The
  // same instant gave 140309 under UTC.
  EXPECT_EQ(backupName("/x/logbook.db", at(2025, 3, 2, 14, 3, 9)), "logbook.20250302-150309.db.bak");
  // The time zone belongs to the whole process, so it is put back, or removed if it was not set,
  // before other tests run. tzset makes the C library take up each change.
  if (oldTZ) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

// Pruning must match the exact stem before the time stamp. "logbook2" begins with "logbook" and
// its backup is dated 2020, so a match by prefix would take it for an old backup of this logbook
// and delete it.
TEST(Backup, KeepsTheThreeNewestAndNeverTouchesAnotherDatabasesBackups) {
  TempDir tmp;
  const fs::path db = tmp.Path() / "logbook.db";
  const std::string bytes = makeLogbookFile(db);
  const fs::path foreign = tmp.Path() / "logbook2.20200101-000000.db.bak";
  std::ofstream(foreign) << "another logbook's backup";
  fs::create_directory(tmp.Path() / "logbook.20190101-000000.db.bak");  // a folder is never pruned

  std::vector<std::string> made;
  // backupBeforeOpen copies on each call, with no daily limit, so five calls with stamps one
  // second apart make five backups. The bytes are compared inside the loop because the first two
  // are gone by its end.
  for (int i = 0; i < 5; ++i) {
    auto b = backupBeforeOpen(db, at(2025, 3, 2, 14, 3, i));
    ASSERT_TRUE(b) << b.error().Text();
    made.push_back(b->filename().string());
    EXPECT_EQ(fileBytes(*b), bytes);
  }
  std::vector<std::string> left;
  for (const auto& name : backupsIn(tmp.Path())) {
    // backupsIn also lists the other logbook's backup and the folder, so both are filtered out
    // before the comparison with the last three names.
    if (isBackupOf(db, name) && fs::is_regular_file(tmp.Path() / name)) left.push_back(name);
  }
  EXPECT_EQ(left, std::vector<std::string>(made.end() - 3, made.end()));
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_TRUE(fs::is_directory(tmp.Path() / "logbook.20190101-000000.db.bak"));
}

TEST_F(Logbook, BackupAfterACrashHoldsTheFlightsStillInTheWriteAheadLog) {
  auto db = open();
  ASSERT_TRUE(db);
  insert(*db, sampleFlight(at(2025, 1, 1, 10, 0, 0)));
  // A copy taken now is what a killed process leaves behind: the flight lives in "-wal".
  TempDir crashed;
  const fs::path copy = crashed.Path() / "logbook.db";
  // The store is still open, so the flight has not been moved out of the log by a closing
  // connection. The main file and its "-wal" are copied with no write in between and therefore fit
  // together.
  fs::copy_file(path(), copy);
  ASSERT_TRUE(fs::exists(fs::path(path()) += "-wal"));
  fs::copy_file(fs::path(path()) += "-wal", fs::path(copy) += "-wal");

  // A copy of the main file alone would miss what is in the log. The backup has to take in the
  // log's content first, or the restored file below would count no flight.
  auto backup = backupBeforeOpen(copy, std::chrono::system_clock::now());
  ASSERT_TRUE(backup);
  // Restoring means copying the backup alone back: it must hold the flight by itself.
  TempDir restored;
  fs::copy_file(*backup, restored.Path() / "logbook.db");
  EXPECT_EQ(RawDB(restored.Path() / "logbook.db").Value("SELECT COUNT(*) FROM flights"), "1");
}

// Modification time decides, not the stamp in the name. The two decoys are the newest files in the
// folder: one belongs to another stem, the other has no time stamp, so a loose name match would
// return one of them.
TEST_F(Logbook, LatestBackupPicksTheNewestModificationTimeOfThisDatabase) {
  fs::create_directories(dir());
  // With no backup in the folder the result is an empty path, which other tests use to check that
  // there is none.
  EXPECT_EQ(latestBackup(path()), fs::path());
  const auto now = fs::file_time_type::clock::now();
  auto make = [&](const std::string& name, int ageSeconds) {
    std::ofstream(dir() / name) << "x";
    fs::last_write_time(dir() / name, now - std::chrono::seconds(ageSeconds));
  };
  make("logbook.20250101-000000.db.bak", 10);
  make("logbook.20240101-000000.db.bak", 5);  // older name, newer file
  make("logbook2.20260101-000000.db.bak", 1);
  make("logbook.db.bak", 0);
  EXPECT_EQ(latestBackup(path()), dir() / "logbook.20240101-000000.db.bak");
}

// A logbook that needs no migration is copied while it is already in use; the copy must still be
// the file as it was at open, whatever is saved meanwhile.
TEST_F(Logbook, APinnedFileStaysByteForByteAsItWasWhileFlightsAreSavedAndCheckpointed) {
  {
    // The inner block closes the store, so the three flights are in the main file when its bytes
    // are taken.
    auto db = open();
    ASSERT_TRUE(db);
    for (int i = 0; i < 3; ++i) insert(*db, sampleFlight(at(2025, 1, 1 + i, 10, 0, 0)));
  }
  const std::string before = fileBytes(path());
  // The pin stands for a copy in progress. It lets other connections write to the log but keeps
  // the log from being moved into the main file, which is what makes a plain byte copy of that
  // file consistent.
  auto pin = pinFile(path(), kBusyTimeoutMs);
  ASSERT_TRUE(pin) << pin.error().Text();

  auto db = open();
  ASSERT_TRUE(db);
  // i % 24 keeps the hour within a day, so some of the 40 flights share a date. That does no harm,
  // as each gets its own id.
  for (int i = 0; i < 40; ++i) insert(*db, sampleFlight(at(2025, 2, 1, i % 24, 0, 0), 400, 100));
  // Both start at -1, so a call that left them unset could not pass for one that found nothing to
  // move. A passive checkpoint does not wait for readers: it moves what it can and returns
  // SQLITE_OK even when that is nothing.
  int logFrames = -1, checkpointed = -1;
  ASSERT_EQ(sqlite3_wal_checkpoint_v2(db->DB(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames, &checkpointed),
            SQLITE_OK);
  EXPECT_GT(logFrames, 0);
  EXPECT_EQ(checkpointed, 0) << "nothing may reach the file while it is pinned";
  EXPECT_EQ(fileBytes(path()), before);

  pin->reset();
  db->WaitForBackup();  // the open's own copy pins the file too, until it is done
  ASSERT_EQ(sqlite3_wal_checkpoint_v2(db->DB(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames, &checkpointed),
            SQLITE_OK);
  // With the pins gone the same call moves the whole log, so the number of frames moved equals the
  // number present.
  EXPECT_EQ(checkpointed, logFrames);
  EXPECT_NE(fileBytes(path()), before) << "once let go, the saved flights reach the file";
}

TEST_F(Logbook, ABackupTakenWhileInUseHoldsTheLogbookAsItWasAtOpen) {
  {
    auto db = open();
    ASSERT_TRUE(db);
    // 2000 trail points and 400 samples for each flight make the file big, which gives the copy
    // enough work to overlap with the flights saved after the open.
    for (int i = 0; i < 5; ++i) insert(*db, sampleFlight(at(2025, 1, 1 + i, 10, 0, 0), 2000, 400));
  }
  const std::string before = fileBytes(path());
  auto db = open();
  ASSERT_TRUE(db);
  // Saved at once, before the copy is likely to be done.
  for (int i = 0; i < 20; ++i) insert(*db, sampleFlight(at(2025, 3, 1, i, 0, 0), 2000, 400));
  db->WaitForBackup();
  const fs::path backup = latestBackup(path());
  ASSERT_FALSE(backup.empty());
  EXPECT_TRUE(fileBytes(backup) == before) << "the backup differs from the file at open";
  // The store holds 25 flights, 5 from before the open and 20 saved after it, while the backup
  // still equals the file with 5. The count after Close shows the later ones reached the disk too.
  EXPECT_EQ(*db->Count(), 25);
  ASSERT_TRUE(db->Close());
  EXPECT_EQ(RawDB(path()).Value("SELECT COUNT(*) FROM flights"), "25");
}

// The copy protects against the migration, so a file that needs one is copied before it is opened:
// the backup is complete when Open returns and holds the file before any column was added. The
// same for a file in the older journal mode, which opening converts.
TEST_F(Logbook, AFileThatOpeningChangesIsCopiedBeforeOpenReturns) {
  struct Case {
    const char* name;
    const char* journalMode;
    bool dropIndex;
  };
  // Each case gives Open one reason to change the file: a journal mode it converts, or an index it
  // has to create. The second case sets WAL, the mode the file is already in, so the missing index
  // is its sole difference.
  for (const Case& c : {Case{"rollback journal", "DELETE", false}, Case{"missing index", "WAL", true}}) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const fs::path file = t.Path() / "logbook.db";
    {
      auto db = SQLite::Open(file);
      ASSERT_TRUE(db);
      Entry e = sampleFlight(at(2025, 1, 1, 10, 0, 0));
      ASSERT_TRUE((*db)->Insert(e));
    }
    {
      // The store above is closed by now. SQLite can leave WAL mode only when no other connection
      // has the file open.
      RawDB raw(file);
      raw.Exec(std::string("PRAGMA journal_mode=") + c.journalMode);
      if (c.dropIndex) raw.Exec("DROP INDEX idx_flights_totals");
    }
    const std::string before = fileBytes(file);
    auto db = SQLite::Open(file);
    ASSERT_TRUE(db);
    // Looked up without WaitForBackup, since a backup still running at this point would be the
    // failure this test is after.
    const fs::path backup = latestBackup(file);
    ASSERT_FALSE(backup.empty()) << "no backup when Open returned";
    EXPECT_TRUE(fileBytes(backup) == before);
    ASSERT_TRUE((*db)->Close());
    EXPECT_EQ(RawDB(file).Value("SELECT count(*) FROM sqlite_master WHERE name = 'idx_flights_totals'"), "1");
  }
}

// An unfinished copy is told from a backup by its name, and an abandoned one from a running one by
// its age. Three files cover this: an old one of this logbook, a fresh one, and an old one of
// another logbook.
TEST(Backup, AnUnfinishedCopyIsNeverABackupAndIsClearedOnceAbandoned) {
  TempDir tmp;
  const fs::path db = tmp.Path() / "logbook.db";
  const std::string bytes = makeLogbookFile(db);
  const std::string abandoned = "logbook.20250101-000000.db.bak.partial";
  const std::string inProgress = "logbook.20250101-000001.db.bak.partial";
  const std::string foreign = "logbook2.20250101-000000.db.bak.partial";
  for (const auto& name : {abandoned, inProgress, foreign}) {
    std::ofstream(tmp.Path() / name) << "half a logb";
    EXPECT_FALSE(isBackupOf(db, name)) << name;
  }
  const auto now = fs::file_time_type::clock::now();
  // Five seconds past the limit keeps the test off the exact boundary. The other logbook's file is
  // aged the same way, so its name alone protects it, while the third file keeps its present time
  // and counts as in progress.
  fs::last_write_time(tmp.Path() / abandoned, now - kAbandonedAfter - std::chrono::seconds(5));
  fs::last_write_time(tmp.Path() / foreign, now - kAbandonedAfter - std::chrono::seconds(5));
  EXPECT_EQ(latestBackup(db), fs::path());

  // Making a backup is also what clears abandoned copies, so the checks on the three files come
  // after it.
  auto b = backupBeforeOpen(db, at(2025, 3, 2, 14, 3, 9));
  ASSERT_TRUE(b) << b.error().Text();
  EXPECT_EQ(fileBytes(*b), bytes);
  EXPECT_FALSE(fs::exists(fs::path(*b) += ".partial"));
  EXPECT_EQ(latestBackup(db), *b);
  EXPECT_FALSE(fs::exists(tmp.Path() / abandoned));
  EXPECT_TRUE(fs::exists(tmp.Path() / inProgress)) << "another open may still be writing it";
  EXPECT_TRUE(fs::exists(tmp.Path() / foreign)) << "another logbook's copy";
}

// The refusal must leave the file byte for byte as it was, since it may be something the user
// still needs. A backup of it would be harmful too: it would take one of the three places and
// later be offered as a good copy.
TEST_F(Logbook, ANonDatabaseFileIsRefusedAndLeftAsItWas) {
  fs::create_directories(dir());
  const std::string text = "this is a pilot's shopping list, not a logbook\n";
  std::ofstream(path()) << text;
  auto db = SQLite::Open(path());
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().Text(),
            "logbook " + path().string() + " is damaged (not a SQLite database); no good backup of it was found");
  EXPECT_EQ(fileBytes(path()), text);
  EXPECT_TRUE(backupsIn(dir()).empty()) << "a file that is no logbook is no backup either";
}

TEST_F(Logbook, APathThatIsAFolderFailsToOpen) {
  // Creates a folder at the logbook's own path, not just its parent, so opening it as a database
  // has to fail.
  fs::create_directories(path());
  auto db = SQLite::Open(path());
  ASSERT_FALSE(db);
  EXPECT_TRUE(db.error().Text().starts_with("open sqlite: ")) << db.error().Text();
}

// Migration ----------------------------------------------------------------------------------

TEST_F(Logbook, AnOlderLogbookGainsTheNewColumnsAndKeepsEveryValue) {
  fs::create_directories(dir());
  {
    // The first released schema: none of the later columns.
    RawDB old(path());
    // This schema stays as it is when columns are added to the store; its purpose is to lack them.
    // The JSON lists are still columns of flights here, and opening has to move them to
    // flight_payloads.
    old.Exec(R"(CREATE TABLE flights (
      id TEXT PRIMARY KEY, date TEXT NOT NULL, departure_icao TEXT NOT NULL DEFAULT '',
      arrival_icao TEXT NOT NULL DEFAULT '', aircraft_type TEXT NOT NULL DEFAULT '',
      aircraft_model TEXT NOT NULL DEFAULT '', aircraft_reg TEXT NOT NULL DEFAULT '',
      category TEXT NOT NULL DEFAULT '', engine_type TEXT NOT NULL DEFAULT '',
      real_total_time REAL NOT NULL DEFAULT 0, sim_total_time REAL NOT NULL DEFAULT 0,
      pic_time REAL NOT NULL DEFAULT 0, night_time REAL NOT NULL DEFAULT 0,
      cross_country REAL NOT NULL DEFAULT 0, actual_instrument REAL NOT NULL DEFAULT 0,
      sim_instrument REAL NOT NULL DEFAULT 0, day_landings INTEGER NOT NULL DEFAULT 0,
      night_landings INTEGER NOT NULL DEFAULT 0, full_stops INTEGER NOT NULL DEFAULT 0,
      touch_and_gos INTEGER NOT NULL DEFAULT 0, go_arounds INTEGER NOT NULL DEFAULT 0,
      touchdown_rate REAL NOT NULL DEFAULT 0, touchdown_gforce REAL NOT NULL DEFAULT 0,
      touchdown_lat REAL NOT NULL DEFAULT 0, touchdown_lon REAL NOT NULL DEFAULT 0,
      centerline_dev_m REAL NOT NULL DEFAULT 0, simulator TEXT NOT NULL DEFAULT '',
      max_sim_rate REAL NOT NULL DEFAULT 1.0, was_compressed INTEGER NOT NULL DEFAULT 0,
      was_manipulated INTEGER NOT NULL DEFAULT 0, paused_time REAL NOT NULL DEFAULT 0,
      approaches_json TEXT NOT NULL DEFAULT '[]', phases_json TEXT NOT NULL DEFAULT '[]',
      remarks TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL, updated_at TEXT NOT NULL))");
    // Columns left out of the insert take their defaults. The first row carries one phase in its
    // JSON and the second an empty list, so the move to the payload table is tested with and
    // without content.
    old.Exec(R"(INSERT INTO flights (id, date, departure_icao, arrival_icao, aircraft_type, real_total_time,
      day_landings, touchdown_rate, simulator, phases_json, remarks, created_at, updated_at) VALUES
      ('old-1', '2023-05-01T08:00:00Z', 'KSEA', 'KPDX', 'C172', 1.1, 1, 210, 'XP12',
       '[{"phase":6,"phase_name":"Cruise","timestamp":"2023-05-01T08:30:00Z","alt_msl":4500,"speed":110,"heading":180,"latitude":46,"longitude":-122.5,"flaps":0,"gear":1}]',
       'first solo', '2023-05-01T10:00:00Z', '2023-05-01T10:00:00Z'),
      ('old-2', '2023-06-01T08:00:00Z', 'KPDX', 'KSEA', 'C172', 0.9, 2, 95, 'XP12', '[]', '',
       '2023-06-01T10:00:00Z', '2023-06-01T10:00:00Z'))");
  }
  auto db = open();
  ASSERT_TRUE(db);

  auto e = db->GetByID("old-1");
  ASSERT_TRUE(e) << e.error().Text();
  EXPECT_EQ(e->DepartureICAO, "KSEA");
  EXPECT_EQ(e->ArrivalICAO, "KPDX");
  EXPECT_EQ(e->RealTotalTime, 1.1);
  EXPECT_EQ(e->DayLandings, 1);
  EXPECT_EQ(e->TouchdownRate, 210);
  EXPECT_EQ(e->Remarks, "first solo");
  EXPECT_EQ(e->Date, at(2023, 5, 1, 8, 0, 0));
  ASSERT_TRUE(e->Phases);
  ASSERT_EQ(e->Phases->size(), 1u);
  EXPECT_EQ((*e->Phases)[0].AltMSL, 4500);
  // New columns with their defaults.
  EXPECT_EQ(e->Callsign, "");
  EXPECT_EQ(e->FlightRules, "VFR");
  EXPECT_EQ(e->Source, "vornalog");
  EXPECT_FALSE(e->TaxiOutTime.has_value());
  EXPECT_FALSE(e->SimBriefOFP.has_value());
  EXPECT_FALSE(e->LandingAnalysis.has_value());
  // Telemetry comes back as an empty list and the flight plan above as absent. The defaults
  // differ: a flight from before the telemetry column reads as having no samples, while a missing
  // plan is NULL.
  ASSERT_TRUE(e->Telemetry);
  EXPECT_TRUE(e->Telemetry->empty());
  EXPECT_EQ(*db->Count(), 2);
  ASSERT_TRUE(db->Close());

  RawDB raw(path());
  EXPECT_EQ(raw.Value("SELECT COUNT(*) FROM flights WHERE taxi_out_time IS NULL"), "2");
  // For each row this joins flight rules, callsign, deleted flag and analysis, so "VFR//0/{}" has
  // an empty callsign in the middle. Both rows give the same text, so their order does not matter.
  EXPECT_EQ(raw.Value("SELECT group_concat(flight_rules || '/' || callsign || '/' || deleted || '/' || analysis_json) "
                      "FROM flights JOIN flight_payloads USING (id)"),
            "VFR//0/{},VFR//0/{}");
  // Every addition is there, in the order it was made; the payloads in their own table.
  std::string names = raw.Value("SELECT group_concat(name, ',') FROM pragma_table_info('flights')");
  std::string expectedTail;
  // ALTER TABLE appends columns at the end, so the table must end with the additions in the order
  // of the list. Payload columns are skipped because they live in the other table. Reordering or
  // inserting into the middle of columnAdditions would break this check.
  for (const auto& add : columnAdditions()) {
    if (isPayloadColumn(add.name)) continue;
    if (!expectedTail.empty()) expectedTail += ",";
    expectedTail += add.name;
  }
  EXPECT_TRUE(names.ends_with(expectedTail)) << names;
  std::string expectedPayloads = "id";
  for (std::string_view c : payloadColumns()) expectedPayloads.append(",").append(c);
  EXPECT_EQ(raw.Value("SELECT group_concat(name, ',') FROM pragma_table_info('flight_payloads')"), expectedPayloads);
  // No payload column may remain in flights after the move, or the same list would exist in two
  // places.
  for (std::string_view c : payloadColumns()) EXPECT_EQ(names.find(c), std::string::npos) << c << " in " << names;
}

// A payload column added by a later version goes into flight_payloads once the payloads live
// there; the flights stored before read it as its default.
TEST_F(Logbook, ALaterPayloadColumnIsAddedToThePayloadTable) {
  Entry before;
  {
    auto db = open();
    ASSERT_TRUE(db);
    before = insert(*db, sampleFlight(at(2025, 1, 1, 10, 0, 0)));
    ASSERT_TRUE(db->Close());
  }
  // Imitates a logbook written before telemetry_json existed, but after the payloads had moved to
  // their own table.
  RawDB(path()).Exec("ALTER TABLE flight_payloads DROP COLUMN telemetry_json");
  {
    // Asks on a separate connection whether the schema is current, before a store repairs it. The
    // block closes that connection before the store opens the file.
    auto conn = sql::Connection::Open(path(), false, 5000);
    ASSERT_TRUE(conn);
    auto current = isCurrent(**conn);
    ASSERT_TRUE(current);
    EXPECT_FALSE(*current);
  }
  auto db = open();
  ASSERT_TRUE(db);
  auto back = db->GetByID(before.ID);
  ASSERT_TRUE(back) << back.error().Text();
  ASSERT_TRUE(back->Telemetry);
  EXPECT_TRUE(back->Telemetry->empty());
  // The neighbouring payload must survive the added column. The flight inserted next shows that
  // the new column is also written, not just readable.
  EXPECT_EQ(back->LandingTrail, before.LandingTrail);
  Entry after = insert(*db, sampleFlight(at(2025, 1, 2, 10, 0, 0)));
  EXPECT_EQ(db->GetByID(after.ID)->Telemetry, after.Telemetry);
  ASSERT_TRUE(db->Close());
  RawDB raw(path());
  EXPECT_EQ(raw.Value("SELECT count(*) FROM pragma_table_info('flight_payloads') WHERE name = 'telemetry_json'"), "1");
  EXPECT_EQ(raw.Value("SELECT count(*) FROM pragma_table_info('flights') WHERE name = 'telemetry_json'"), "0");
}

// Writing and reading ------------------------------------------------------------------------

TEST_F(Logbook, AFlightReadsBackAsItWasStored) {
  auto db = open();
  ASSERT_TRUE(db);
  // The clock has a fraction on purpose: stamps are cut to whole seconds, so 14:03:09.700 must be
  // stored as 14:03:09 and not rounded up to 14:03:10.
  db->SetClock([] { return at(2025, 3, 2, 14, 3, 9) + std::chrono::milliseconds(700); });
  Entry e = sampleFlight(at(2025, 3, 1, 9, 30, 0));
  e.UserID = "user-1";  // not kept locally
  e.AIDebrief = "well flown";
  e.DepartureMetar = {R"({"raw":"EDDF 010920Z"})"};
  // Copied before Insert, which writes into e. The expected entry is then built from the copy,
  // with only the id and stamps taken from e.
  const Entry original = e;
  ASSERT_TRUE(db->Insert(e));
  EXPECT_EQ(e.CreatedAt, at(2025, 3, 2, 14, 3, 9));
  EXPECT_EQ(e.UpdatedAt, e.CreatedAt);

  auto back = db->GetByID(e.ID);
  ASSERT_TRUE(back) << back.error().Text();
  Entry expected = asStored(original);
  expected.ID = e.ID;
  expected.CreatedAt = e.CreatedAt;
  expected.UpdatedAt = e.UpdatedAt;
  EXPECT_EQ(*back, expected);
}

TEST_F(Logbook, ANewFlightGetsAVersion4IdAndTheSameIdTwiceIsRefused) {
  auto db = open();
  ASSERT_TRUE(db);
  Entry e = sampleFlight(at(2025, 1, 1, 10, 0, 0));
  ASSERT_TRUE(db->Insert(e));
  // A UUID has 36 characters with its dashes. Index 14 holds the version digit, and index 19 the
  // variant, which is 8, 9, a or b in this form.
  ASSERT_EQ(e.ID.size(), 36u);
  EXPECT_EQ(e.ID[14], '4');
  EXPECT_NE(std::string("89ab").find(e.ID[19]), std::string::npos);
  EXPECT_EQ(e.ID, [&] {
    std::string l = e.ID;
    for (char& c : l) c = static_cast<char>(std::tolower(c));
    return l;
  }());
  // e now carries the id from the first insert, and an id that is already set is kept, so this
  // second insert collides with the primary key. It must fail without replacing the stored flight.
  auto again = db->Insert(e);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().Text().find("UNIQUE"), std::string::npos) << again.error().Text();
  EXPECT_EQ(*db->Count(), 1);

  Entry named = sampleFlight(at(2025, 1, 2, 10, 0, 0));
  named.ID = "given-id";
  ASSERT_TRUE(db->Insert(named));
  EXPECT_EQ(named.ID, "given-id");
}

TEST_F(Logbook, TaxiOutNeverMeasuredStaysApartFromMeasuredZero) {
  auto db = open();
  ASSERT_TRUE(db);
  // The three values are the ones that get mixed up easily: not measured, measured as zero, and a
  // normal time.
  for (std::optional<double> taxi :
       {std::optional<double>{}, std::optional<double>{0.0}, std::optional<double>{0.25}}) {
    Entry e = sampleFlight(at(2025, 1, 1, 10, 0, 0));
    e.TaxiOutTime = taxi;
    ASSERT_TRUE(db->Insert(e));
    auto back = db->GetByID(e.ID);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->TaxiOutTime, taxi);
  }
  ASSERT_TRUE(db->Close());
  EXPECT_EQ(
      RawDB(path()).Value(
          "SELECT group_concat(v) FROM (SELECT coalesce(taxi_out_time, 'NULL') AS v FROM flights ORDER BY rowid)"),
      "NULL,0.0,0.25");
}

// The analysis records share one JSON payload, while a few of their values are repeated as columns
// of flights. Leaving some records out tests both places: the payload omits them, and the columns
// fall back to empty text or 0.
TEST_F(Logbook, AnalysisWithOnlySomeRecordsRoundTripsAndFillsItsSortColumns) {
  auto db = open();
  ASSERT_TRUE(db);
  Entry e = sampleFlight(at(2025, 1, 1, 10, 0, 0));
  e.LandingAnalysis.reset();
  e.TakeoffAnalysis.reset();
  e.LandingQuality.reset();
  e.LandingTrajectory.clear();
  e.TrailSegments.clear();
  e.RotationLat = e.RotationLon = e.RotationHeading = 0;
  ASSERT_TRUE(db->Insert(e));
  auto back = db->GetByID(e.ID);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->ApproachStability, e.ApproachStability);
  EXPECT_FALSE(back->LandingAnalysis.has_value());
  EXPECT_FALSE(back->TakeoffAnalysis.has_value());
  EXPECT_EQ(back->TakeoffTrajectory, e.TakeoffTrajectory);
  EXPECT_EQ(back->LiftoffLat, e.LiftoffLat);
  ASSERT_TRUE(db->Close());

  RawDB raw(path());
  EXPECT_EQ(raw.Value("SELECT approach_stability_score || '/' || landing_runway_ident || '/' || "
                      "landing_quality_score || '/' || takeoff_runway_ident || '/' || takeoff_centerline_dev_m "
                      "FROM flights"),
            "34//0//0.0");
  std::string blob = raw.Value("SELECT analysis_json FROM flight_payloads");
  std::string json;
  auto text = codec::payloadJSON(blob, json);
  ASSERT_TRUE(text);
  // The rotation position was set to 0 and must be left out like the missing records. Searching
  // the JSON for the key names finds them wherever they are nested.
  for (const char* absent : {"landing_analysis", "takeoff_analysis", "landing_quality", "landing_trajectory",
                             "trail_segments", "rotation_lat"}) {
    EXPECT_EQ(text->find(absent), std::string::npos) << absent << " in " << *text;
  }
  EXPECT_NE(text->find("\"approach_stability\""), std::string::npos);
}

// Three states are kept apart: a list that was never recorded, one recorded with no entries, and a
// plan that was not attached. Turning an absent list into an empty one would claim the data had
// been collected.
TEST_F(Logbook, ListsAndPlansKeepAbsentApartFromEmpty) {
  auto db = open();
  ASSERT_TRUE(db);
  Entry e = sampleFlight(at(2025, 1, 1, 10, 0, 0));
  e.Approaches.reset();
  e.Telemetry = std::vector<aviation::PhaseRecord>{};
  e.SimBriefOFP.reset();
  ASSERT_TRUE(db->Insert(e));
  auto back = db->GetByID(e.ID);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->Approaches.has_value());
  ASSERT_TRUE(back->Telemetry.has_value());
  EXPECT_TRUE(back->Telemetry->empty());
  EXPECT_FALSE(back->SimBriefOFP.has_value());
  ASSERT_TRUE(db->Close());
  EXPECT_EQ(RawDB(path()).Value("SELECT simbrief_ofp FROM flight_payloads"), "NULL");
}

TEST_F(Logbook, LongListsAreStoredCompressedAndShortOnesPlain) {
  auto db = open();
  ASSERT_TRUE(db);
  Entry e = sampleFlight(at(2025, 1, 1, 10, 0, 0), 3000, 500);
  ASSERT_TRUE(db->Insert(e));
  ASSERT_TRUE(db->Close());
  RawDB raw(path());
  // A leading byte of 1 marks a compressed payload, and its type is blob. The short approaches
  // list below is stored as readable JSON, whose first character is a bracket.
  EXPECT_EQ(raw.Value("SELECT substr(landing_trail_json, 1, 1) FROM flight_payloads"), "\x01");
  EXPECT_EQ(raw.Value("SELECT typeof(landing_trail_json) FROM flight_payloads"), "blob");
  EXPECT_EQ(raw.Value("SELECT approaches_json FROM flight_payloads"),
            R"([{"type":"ILS","airport":"LOWW","runway":"29"}])");
}

// JSON has no way to write NaN or infinity, and SQLite turns a bound NaN into NULL, which a NOT
// NULL column refuses. Such a value must be replaced before it is written, or one bad reading
// would lose the whole flight.
TEST_F(Logbook, NumbersThatAreNotFiniteNeverCostTheFlight) {
  auto db = open();
  ASSERT_TRUE(db);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Entry e = sampleFlight(at(2025, 1, 1, 10, 0, 0));
  e.TouchdownRate = nan;
  e.TouchdownGForce = inf;
  e.RealTotalTime = -inf;
  e.TaxiOutTime = nan;
  e.RotationLat = nan;             // analysis payload
  (*e.Telemetry)[3].AltMSL = inf;  // list payload
  (*e.LandingTrail)[0].Speed = nan;
  e.LandingAnalysis->TouchdownDistPct = nan;
  ASSERT_TRUE(db->Insert(e));
  auto back = db->GetByID(e.ID);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->TouchdownRate, 0);
  EXPECT_EQ(back->TouchdownGForce, 0);
  EXPECT_EQ(back->RealTotalTime, 0);
  // Taxi time may be absent, so NaN becomes "not measured" here, while the plain number fields
  // fall back to 0.
  EXPECT_FALSE(back->TaxiOutTime.has_value());
  EXPECT_EQ(back->RotationLat, 0);
  EXPECT_EQ((*back->Telemetry)[3].AltMSL, 0);
  // The next sample is compared as well, to show that the replacement touches one number and not
  // the whole list.
  EXPECT_EQ((*back->Telemetry)[4].AltMSL, (*e.Telemetry)[4].AltMSL);
  EXPECT_EQ((*back->LandingTrail)[0].Speed, 0);
  ASSERT_TRUE(back->LandingAnalysis);
  EXPECT_EQ(back->LandingAnalysis->TouchdownDistPct, 0);
  EXPECT_EQ(back->LandingAnalysis->RunwayIdent, "29");
}

TEST_F(Logbook, ListIsNewestFirstWithAHundredAsTheDefaultLimit) {
  auto db = open();
  ASSERT_TRUE(db);
  for (int i = 0; i < 120; ++i) insert(*db, sampleFlight(at(2024, 1, 1, 0, 0, 0) + std::chrono::hours(i), 2, 2));
  struct Case {
    int limit, offset;
    std::size_t count;
    int newestHour;
  };
  // A limit of 0 or less means 100. The 120 flights are one hour apart with the newest at hour
  // 119, so offset 115 starts at hour 4 and leaves five flights, fewer than the 10 asked for. An
  // offset past the end gives an empty list, not an error.
  for (Case c :
       {Case{0, 0, 100, 119}, Case{-5, 0, 100, 119}, Case{10, 0, 10, 119}, Case{10, 115, 5, 4}, Case{50, 200, 0, 0}}) {
    auto list = db->List(c.limit, c.offset);
    ASSERT_TRUE(list) << list.error().Text();
    ASSERT_EQ(list->size(), c.count) << c.limit << "/" << c.offset;
    if (c.count == 0) continue;
    EXPECT_EQ(list->front().Date, at(2024, 1, 1, 0, 0, 0) + std::chrono::hours(c.newestHour));
    for (std::size_t i = 1; i < list->size(); ++i) EXPECT_GT((*list)[i - 1].Date, (*list)[i].Date);
  }
}

// Lists of long flights unpack their payloads on several threads, 64 rows at a time: every flight
// reads as it does alone, in the list's order, across batch boundaries.
TEST_F(Logbook, ListsOfLongFlightsReadAsEachFlightAlone) {
  auto db = open();
  ASSERT_TRUE(db);
  constexpr int kFlights = 100;
  for (int i = 0; i < kFlights; ++i) {
    // Sizes differ, so the longest payloads (unpacked first) belong to different rows.
    Entry e = sampleFlight(at(2024, 3, 1, 0, 0, 0) + std::chrono::hours(i), 300 + 37 * (i % 9), 400 + 53 * (i % 7));
    // These flights carry a plan with two fields set, the others the full sample plan. Together
    // with the missing telemetry of every fifth flight this gives neighbouring rows different
    // content, so a payload attached to the wrong row would be noticed.
    if (i % 3 == 0) {
      e.SimBriefOFP.emplace();
      e.SimBriefOFP->Origin = "EDDF";
      e.SimBriefOFP->Destination = "LOWW";
    }
    if (i % 5 == 0) e.Telemetry.reset();
    insert(*db, e);
  }
  ASSERT_TRUE(db->Close());
  // The stored lists must add up to more than 256 KiB. Should a change to the samples or the
  // compression make them smaller, this fails rather than letting the test run on short flights
  // unnoticed.
  EXPECT_GT(std::stoll(RawDB(path()).Value("SELECT sum(length(telemetry_json) + length(landing_trail_json)) FROM "
                                           "flight_payloads")),
            256 << 10);
  db = open();
  ASSERT_TRUE(db);
  std::map<std::string, Entry> alone;
  // An empty stamp asks for all changes, so this is a second way of reading many flights at once.
  // The single reads are kept by id as the reference for the lists below.
  auto all = db->UpdatedSince("");
  ASSERT_TRUE(all) << all.error().Text();
  ASSERT_EQ(all->size(), std::size_t{kFlights});
  for (const Entry& changed : *all) {
    auto read = db->GetByID(changed.ID);
    ASSERT_TRUE(read) << read.error().Text();
    EXPECT_TRUE(changed == *read) << changed.ID;
    alone.emplace(changed.ID, std::move(*read));
  }
  // The first range fits into one batch of 64 rows, and the other two cross its end with 90 and
  // 100 flights. With offset 5 the five newest are skipped, so the list starts at hour 94.
  for (auto [limit, offset] : {std::pair{50, 0}, std::pair{90, 5}, std::pair{200, 0}}) {
    auto list = db->List(limit, offset);
    ASSERT_TRUE(list) << list.error().Text();
    ASSERT_EQ(list->size(), std::size_t(std::min(limit, kFlights - offset)));
    for (const Entry& listed : *list) EXPECT_TRUE(listed == alone.at(listed.ID)) << listed.ID;
    EXPECT_EQ(list->front().Date, at(2024, 3, 1, 0, 0, 0) + std::chrono::hours(kFlights - 1 - offset));
  }
}

TEST_F(Logbook, SummariesCarryEverythingButTheBulkyParts) {
  auto db = open();
  ASSERT_TRUE(db);
  // The deleted flight has the latest date, so it would come first if summaries failed to leave it
  // out.
  Entry gone = insert(*db, sampleFlight(at(2024, 1, 3, 0, 0, 0)));
  ASSERT_TRUE(db->MarkDeleted(gone.ID));
  Entry older = insert(*db, sampleFlight(at(2024, 1, 1, 0, 0, 0)));
  Entry newer = insert(*db, sampleFlight(at(2024, 1, 2, 0, 0, 0)));
  auto full = db->List(0, 0);
  auto summaries = db->ListSummaries(0, 0);
  ASSERT_TRUE(full);
  ASSERT_TRUE(summaries) << summaries.error().Text();
  ASSERT_EQ(summaries->size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // The expectation is the full entry minus the listed parts. A new field on Entry therefore has
    // to appear in summaries too, or be cleared here when it is left out on purpose.
    Entry expected = (*full)[i];
    expected.PhasesRaw.reset();
    expected.Telemetry.reset();
    expected.LandingTrail.reset();
    expected.SimBriefOFP.reset();
    expected.LandingAnalysis.reset();
    expected.TakeoffAnalysis.reset();
    expected.ApproachStability.reset();
    expected.LandingQuality.reset();
    expected.LandingTrajectory.clear();
    expected.TakeoffTrajectory.clear();
    expected.TrailSegments.clear();
    expected.RotationLat = expected.RotationLon = expected.RotationHeading = 0;
    expected.LiftoffLat = expected.LiftoffLon = expected.LiftoffHeading = 0;
    expected.ConnectorVersion.clear();
    EXPECT_EQ((*summaries)[i], expected);
  }
  EXPECT_EQ(summaries->front().ID, newer.ID);
  ASSERT_TRUE(summaries->front().Phases);
  EXPECT_EQ(summaries->front().Phases->size(), 8u);
  // One row after skipping one gives the older flight. This shows that limit and offset count
  // visible flights and ignore the deleted one.
  auto second = db->ListSummaries(1, 1);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ(second->front().ID, older.ID);
}

TEST_F(Logbook, RoutesCarryOnlyWhatTheMapDraws) {
  auto db = open();
  ASSERT_TRUE(db);
  // This flight has no phases, which covers the fallback: an empty last phase and the text "[]"
  // for its points, so the map still gets valid JSON.
  Entry older = sampleFlight(at(2024, 1, 1, 0, 0, 0));
  older.Source = "volanta";
  older.Phases.reset();
  insert(*db, older);
  Entry landed = sampleFlight(at(2024, 1, 2, 0, 0, 0));
  landed.DayLandings = 1;
  landed.NightLandings = 2;
  Entry newer = insert(*db, landed);
  Entry gone = insert(*db, sampleFlight(at(2024, 1, 3, 0, 0, 0)));
  ASSERT_TRUE(db->MarkDeleted(gone.ID));
  auto routes = db->ListRoutes(10);
  ASSERT_TRUE(routes) << routes.error().Text();
  ASSERT_EQ(routes->size(), 2u);
  const logbook::Route& r = routes->front();
  EXPECT_EQ(r.ID, newer.ID);
  EXPECT_EQ(r.Date, newer.Date);
  EXPECT_EQ(r.DepartureICAO, newer.DepartureICAO);
  EXPECT_EQ(r.ArrivalICAO, newer.ArrivalICAO);
  EXPECT_EQ(r.AircraftType, newer.AircraftType);
  EXPECT_EQ(r.Source, newer.Source);
  // Landings is the sum of the two kinds, 1 by day and 2 by night.
  EXPECT_EQ(r.Landings, 3);
  ASSERT_TRUE(newer.Phases && !newer.Phases->empty());
  EXPECT_EQ(r.LastPhase, newer.Phases->back().PhaseName);
  EXPECT_EQ(r.Points, logbook::routePoints(newer.Phases));
  EXPECT_EQ(routes->back().Source, "volanta");
  EXPECT_EQ(routes->back().LastPhase, "");
  EXPECT_EQ(routes->back().Points, "[]");
  ASSERT_EQ(db->ListRoutes(1)->size(), 1u);
}

TEST_F(Logbook, TotalsSumTimesAndLandingsButNotSimInstrument) {
  auto db = open();
  ASSERT_TRUE(db);
  // SUM over no rows is NULL in SQL, so an empty logbook is checked to give plain zeros and no
  // error.
  auto empty = db->Totals();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->RealTotalTime, 0);
  EXPECT_EQ(empty->DayLandings, 0);
  for (int i = 0; i < 3; ++i) insert(*db, sampleFlight(at(2024, 1, 1 + i, 0, 0, 0), 2, 2));
  auto t = db->Totals();
  ASSERT_TRUE(t);
  // Three flights of 1.3 hours add up to 3.9. The comparison allows for rounding, because repeated
  // adding of 1.3 need not give the same bits as the literal 3.9.
  EXPECT_DOUBLE_EQ(t->RealTotalTime, 3.9);
  EXPECT_DOUBLE_EQ(t->SimTotalTime, 3.6);
  EXPECT_DOUBLE_EQ(t->PICTime, 3.9);
  EXPECT_DOUBLE_EQ(t->NightTime, 1.2);
  EXPECT_DOUBLE_EQ(t->CrossCountry, 3.9);
  EXPECT_DOUBLE_EQ(t->ActualInstrument, 0.6);
  // Each flight has 0.1 hours here, so summing would give about 0.3. Totals leaves the field at 0.
  EXPECT_EQ(t->SimInstrument, 0);
  EXPECT_EQ(t->DayLandings, 3);
  EXPECT_EQ(t->NightLandings, 6);
  EXPECT_EQ(t->FullStops, 3);
  EXPECT_EQ(t->TouchAndGos, 6);
  EXPECT_EQ(t->GoArounds, 3);
  EXPECT_TRUE(t->ID.empty());
}

TEST_F(Logbook, ADeletedFlightIsInvisibleToEveryRead) {
  auto db = open();
  ASSERT_TRUE(db);
  db->SetClock([] { return at(2025, 1, 10, 10, 0, 0); });
  Entry kept = insert(*db, sampleFlight(at(2025, 1, 1, 10, 0, 0)));
  Entry gone = insert(*db, sampleFlight(at(2025, 1, 2, 10, 0, 0)));
  // The clock moves on a day between saving and deleting, so the stamp read at the end can only
  // come from the deletion.
  db->SetClock([] { return at(2025, 1, 11, 10, 0, 0); });
  ASSERT_TRUE(db->MarkDeleted(gone.ID));
  // An id that is not in the logbook is no error, so repeating a deletion or deleting an unknown
  // flight needs no check beforehand.
  ASSERT_TRUE(db->MarkDeleted("no-such-id"));

  auto list = db->List(50, 0);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().ID, kept.ID);
  auto get = db->GetByID(gone.ID);
  ASSERT_FALSE(get);
  EXPECT_TRUE(get.error().Is(ErrorKind::NotFound));
  EXPECT_EQ(*db->Count(), 1);
  EXPECT_DOUBLE_EQ(db->Totals()->RealTotalTime, 1.3);
  // Checks both the empty stamp and a real one. The real one lies before the deletion stamp, so
  // the flight is left out for being deleted and not for being too old.
  for (std::string since : {"", "2025-01-01T00:00:00Z"}) {
    auto changed = db->UpdatedSince(since);
    ASSERT_TRUE(changed);
    ASSERT_EQ(changed->size(), 1u) << since;
    EXPECT_EQ(changed->front().ID, kept.ID);
  }
  ASSERT_TRUE(db->Close());
  // The row stays in the table, flagged and with a new change time; deleting does not remove it.
  EXPECT_EQ(RawDB(path()).Value("SELECT deleted || ' ' || updated_at FROM flights WHERE id = ?1", gone.ID),
            "1 2025-01-11T10:00:00Z");
}

TEST_F(Logbook, UpdatedSinceComparesStampsAndOrdersByChange) {
  auto db = open();
  ASSERT_TRUE(db);
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    // The flights get change stamps at 10:00:00, 10:00:01 and 10:00:02, in the same order as their
    // dates. The bump below then moves the last one to the front, which separates ordering by
    // change from ordering by date.
    db->SetClock([i] { return at(2025, 1, 1, 10, 0, i); });
    ids.push_back(insert(*db, sampleFlight(at(2024, 1, 1 + i, 0, 0, 0), 2, 2)).ID);
  }
  db->SetClock([] { return at(2025, 1, 1, 9, 59, 58); });
  ASSERT_TRUE(db->BumpUpdatedAt(std::vector<std::string>{ids[2]}));  // now 09:59:59: first

  auto all = db->UpdatedSince("");
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ(all->front().ID, ids[2]);
  // The given stamp equals that of the bumped flight, which must be left out: the comparison is
  // strictly later, so a caller passing the last stamp it saw does not get that flight again.
  auto after = db->UpdatedSince("2025-01-01T09:59:59Z");
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), 2u);
  EXPECT_EQ((*after)[0].ID, ids[0]);
  EXPECT_EQ((*after)[1].ID, ids[1]);
}

TEST_F(Logbook, BumpUpdatedAtWritesOneSecondAfterNow) {
  auto db = open();
  ASSERT_TRUE(db);
  db->SetClock([] { return at(2025, 1, 1, 9, 0, 0); });
  Entry a = insert(*db, sampleFlight(at(2024, 1, 1, 0, 0, 0), 2, 2));
  Entry b = insert(*db, sampleFlight(at(2024, 1, 2, 0, 0, 0), 2, 2));
  db->SetClock([] { return at(2025, 1, 1, 10, 0, 0) + std::chrono::milliseconds(999); });
  // An empty list is accepted, and so is an unknown id beside a known one in the next call.
  ASSERT_TRUE(db->BumpUpdatedAt({}));
  ASSERT_TRUE(db->BumpUpdatedAt(std::vector<std::string>{a.ID, "unknown"}));
  // 10:00:00.999 is cut to the second and one second added, giving 10:00:01. Rounding up first
  // would give 10:00:02. The other flight keeps its old stamp.
  EXPECT_EQ(db->GetByID(a.ID)->UpdatedAt, at(2025, 1, 1, 10, 0, 1));
  EXPECT_EQ(db->GetByID(b.ID)->UpdatedAt, at(2025, 1, 1, 9, 0, 0));
}

// Cloud --------------------------------------------------------------------------------------

class CloudUpsert : public Logbook {
 protected:
  // Reads the raw row, since the sync stamps are checked in the table rather than on an Entry. col
  // is pasted into the query, so it may be an expression joining several columns, while the id is
  // bound as a parameter.
  std::string column(const std::string& col, const std::string& id) {
    return RawDB(path()).Value("SELECT " + col + " FROM flights WHERE id = ?1", id);
  }
};

TEST_F(CloudUpsert, ANewFlightIsTakenInWithItsOwnIdAndTheSyncStamps) {
  auto db = open();
  ASSERT_TRUE(db);
  db->SetClock([] { return at(2025, 2, 1, 12, 0, 0); });
  Entry cloud = sampleFlight(at(2025, 1, 5, 8, 0, 0));
  cloud.ID = "cloud-1";
  // The creation time sent along differs from the store's clock, so the check below can tell them
  // apart: the store writes its own time and does not take this one.
  cloud.CreatedAt = at(2025, 1, 5, 12, 0, 0);
  cloud.Source = "imported";
  const Entry sent = cloud;
  ASSERT_TRUE(db->UpsertFromCloud(cloud, "2025-02-01T11:59:00Z"));
  EXPECT_EQ(cloud, sent);  // the caller's entry is not touched
  auto back = db->GetByID("cloud-1");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Source, "imported");
  EXPECT_EQ(back->CreatedAt, at(2025, 2, 1, 12, 0, 0));
  EXPECT_EQ(column("synced_at || ' ' || cloud_updated_at", "cloud-1"), "2025-02-01T11:59:00Z 2025-02-01T11:59:00Z");
  EXPECT_FALSE(db->UpsertFromCloud(Entry{}, "2025-02-01T11:59:00Z"));  // no id: refused
}

// A flight recorded here has no sync stamp, and the cloud must not overwrite it. The sync time
// lies in 2030, so the update is not turned down for being old. The call still succeeds, and the
// stamps stay NULL so that the flight remains a local one.
TEST_F(CloudUpsert, ALocallyRecordedFlightIsNeverChanged) {
  auto db = open();
  ASSERT_TRUE(db);
  Entry local = insert(*db, sampleFlight(at(2025, 1, 5, 8, 0, 0)));
  Entry cloud = sampleFlight(at(2020, 1, 1, 0, 0, 0));
  cloud.ID = local.ID;
  cloud.Remarks = "changed in the cloud";
  cloud.DepartureICAO = "KJFK";
  ASSERT_TRUE(db->UpsertFromCloud(cloud, "2030-01-01T00:00:00Z"));
  auto back = db->GetByID(local.ID);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Remarks, "smooth one");
  EXPECT_EQ(back->DepartureICAO, "EDDF");
  EXPECT_EQ(column("coalesce(synced_at, 'NULL') || ' ' || coalesce(cloud_updated_at, 'NULL')", local.ID), "NULL NULL");
}

TEST_F(CloudUpsert, AnEarlierCloudFlightTakesOnlyRemarksAndStamps) {
  auto db = open();
  ASSERT_TRUE(db);
  Entry first = sampleFlight(at(2025, 1, 5, 8, 0, 0));
  first.ID = "cloud-2";
  ASSERT_TRUE(db->UpsertFromCloud(first, "2025-02-01T00:00:00Z"));

  Entry later = sampleFlight(at(2025, 1, 5, 8, 0, 0));
  later.ID = "cloud-2";
  later.Remarks = "edited on the web";
  // Registration and flight time are changed too, so that the steps can show they are ignored even
  // when the remarks are taken.
  later.AircraftReg = "N12345";
  later.RealTotalTime = 9;
  struct Step {
    const char* syncAt;
    const char* remarks;
    const char* stamps;
  };
  // The order matters, since the steps share one row and the last one changes it. The stored stamp
  // is 1 February: an earlier and an equal one are ignored, and 1 March is taken together with its
  // remarks.
  for (Step s : {Step{"2025-01-01T00:00:00Z", "smooth one", "2025-02-01T00:00:00Z"},  // older: ignored
                 Step{"2025-02-01T00:00:00Z", "smooth one", "2025-02-01T00:00:00Z"},  // same: ignored
                 Step{"2025-03-01T00:00:00Z", "edited on the web", "2025-03-01T00:00:00Z"}}) {
    ASSERT_TRUE(db->UpsertFromCloud(later, s.syncAt));
    auto back = db->GetByID("cloud-2");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Remarks, s.remarks) << s.syncAt;
    EXPECT_EQ(back->AircraftReg, "D-AINA");
    EXPECT_EQ(back->RealTotalTime, 1.3);
    EXPECT_EQ(column("synced_at", "cloud-2"), s.stamps);
    EXPECT_EQ(column("cloud_updated_at", "cloud-2"), s.stamps);
  }
}

TEST_F(CloudUpsert, ADeletedFlightStaysDeleted) {
  auto db = open();
  ASSERT_TRUE(db);
  Entry e = sampleFlight(at(2025, 1, 5, 8, 0, 0));
  e.ID = "cloud-3";
  ASSERT_TRUE(db->UpsertFromCloud(e, "2025-02-01T00:00:00Z"));
  ASSERT_TRUE(db->MarkDeleted("cloud-3"));
  // The stamp is newer than the stored one, so remarks would normally be updated. Deletion made on
  // this machine wins, and the call reports success, so that a sync does not stop at such a
  // flight.
  ASSERT_TRUE(db->UpsertFromCloud(e, "2025-03-01T00:00:00Z"));
  EXPECT_FALSE(db->GetByID("cloud-3"));
  EXPECT_EQ(column("deleted", "cloud-3"), "1");
}

// Damaged rows -------------------------------------------------------------------------------

TEST_F(Logbook, ADamagedPayloadLeavesOnlyThatFieldEmpty) {
  auto db = open();
  ASSERT_TRUE(db);
  Entry e = insert(*db, sampleFlight(at(2025, 1, 1, 10, 0, 0)));
  {
    RawDB raw(path());
    // The damage differs by column: bytes that cannot be unpacked, text where a number belongs,
    // JSON cut off in the middle, and a plan with one field of the wrong type.
    raw.Exec(
        "UPDATE flight_payloads SET telemetry_json = X'025B5D', landing_trail_json = X'01DEADBEEF', "
        "phases_json = '[{\"phase\":\"six\"}]', analysis_json = '{\"landing_quality\":', "
        "simbrief_ofp = '{\"simbrief_id\":\"77\",\"origin\":5}'");
    raw.Exec("UPDATE flights SET date = 'yesterday'");
  }
  auto back = db->GetByID(e.ID);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_FALSE(back->Telemetry.has_value());
  EXPECT_FALSE(back->LandingTrail.has_value());
  EXPECT_FALSE(back->Phases.has_value());
  EXPECT_FALSE(back->LandingQuality.has_value());
  // The analysis payload is one JSON text, so damage to it empties each record inside, here the
  // landing quality and the trail segments.
  EXPECT_TRUE(back->TrailSegments.empty());
  ASSERT_TRUE(back->SimBriefOFP.has_value());  // a plan was attached, partly readable
  EXPECT_EQ(back->SimBriefOFP->SimBriefID, "77");
  // A date that cannot be parsed becomes the zero instant and does not fail the read. The raw
  // phases and the remarks are stored separately and come through unchanged.
  EXPECT_TRUE(isZero(back->Date));
  EXPECT_EQ(back->PhasesRaw, e.PhasesRaw);
  EXPECT_EQ(back->Remarks, e.Remarks);
}

// Unlike a damaged payload, a wrong value in a number column fails the read, and the message names
// the column to look at. SQLite itself accepts the update, since it keeps text that is not a
// number as text.
TEST_F(Logbook, TextWhereANumberBelongsFailsTheReadWithTheColumnNamed) {
  auto db = open();
  ASSERT_TRUE(db);
  Entry e = insert(*db, sampleFlight(at(2025, 1, 1, 10, 0, 0)));
  RawDB(path()).Exec("UPDATE flights SET touchdown_rate = 'hard'");
  auto back = db->GetByID(e.ID);
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error().Text(), "read column touchdown_rate: cannot convert text to a number");
  // One unreadable row fails the whole list, so the flight does not silently go missing from it.
  EXPECT_FALSE(db->List(10, 0));
  RawDB(path()).Exec("UPDATE flights SET touchdown_rate = '142.5'");  // a number written as text reads
  auto fixed = db->GetByID(e.ID);
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->TouchdownRate, 142.5);
}

TEST_F(Logbook, ClosedStoreRefusesWork) {
  auto db = open();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->Close());
  Entry e = sampleFlight(at(2025, 1, 1, 10, 0, 0));
  EXPECT_FALSE(db->Insert(e));
  EXPECT_FALSE(db->Count());
  // Closing twice is allowed and succeeds, while reads and writes on the closed store return
  // errors.
  EXPECT_TRUE(db->Close());
}

// Concurrency --------------------------------------------------------------------------------

TEST_F(Logbook, PagesReadWhileTheSaverWritesWithoutLockErrors) {
  auto db = open();
  ASSERT_TRUE(db);
  for (int i = 0; i < 20; ++i) insert(*db, sampleFlight(at(2024, 1, 1, 0, 0, 0) + std::chrono::hours(i), 200, 50));
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::vector<std::string> errors;
  std::mutex errorsMu;
  // Several threads report here, so the list is guarded by the mutex. The errors are collected and
  // checked once at the end, on the main thread.
  auto note = [&](const Error& e) {
    std::lock_guard lock(errorsMu);
    errors.push_back(e.Text());
  };
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        if (auto l = db->List(50, 0); !l) note(l.error());
        if (auto c = db->Count(); !c) note(c.error());
        if (auto t = db->Totals(); !t) note(t.error());
        ++reads;
      }
    });
  }
  // A second process-like writer: its own store on the same file, as the repack tool or an
  // older connector would be.
  auto other = SQLite::Open(path());
  ASSERT_TRUE(other);
  std::thread otherWriter([&] {
    for (int i = 0; i < 20; ++i) {
      Entry e = sampleFlight(at(2023, 1, 1, 0, 0, 0) + std::chrono::hours(i), 500, 100);
      if (auto r = (*other)->Insert(e); !r) note(r.error());
    }
  });
  for (int i = 0; i < 40; ++i) {
    Entry e = sampleFlight(at(2025, 1, 1, 0, 0, 0) + std::chrono::hours(i), 500, 100);
    if (auto r = db->Insert(e); !r) note(r.error());
    // Deletes the flights at i = 0, 10, 20 and 30, so deletions are mixed into the inserts while
    // the readers run.
    if (i % 10 != 0) continue;
    if (auto r = db->MarkDeleted(e.ID); !r) note(r.error());
  }
  // The other writer is joined first so that the readers stay busy until both writers are through.
  // done must be set before the readers are joined, because their loop ends on nothing else.
  otherWriter.join();
  done = true;
  for (auto& t : readers) t.join();
  // Read without the mutex, which is fine here because the threads that write to it have been
  // joined.
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_GT(reads.load(), 0);
  // 20 flights from the setup, 20 from the second store and 40 from this one, less the 4 deleted,
  // leave 76. A write lost between the two stores would show here even if no error was reported.
  EXPECT_EQ(*db->Count(), 20 + 20 + 40 - 4);
}

}  // namespace
}  // namespace vorna::store
