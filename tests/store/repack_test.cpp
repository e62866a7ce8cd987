// Repacking legacy rows: statistics, readability afterwards, and the report's texts.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/json_io.h"
#include "logbook/entry_json.h"
#include "sample_flight.h"
#include "store/codec/codec.h"
#include "store/report.h"
#include "store/sqlite.h"
#include "support/process.h"

namespace vorna::store {
namespace {

namespace fs = std::filesystem;
using logbook::Entry;
using testing::at;
using testing::sampleFlight;

// Writes a column the way versions before compression did: plain JSON text.
void writePlain(const fs::path& db, const std::string& column, const std::string& id, const std::string& value) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  // The test's store is still open on this file, so wait up to five seconds for a lock instead of
  // failing at once.
  sqlite3_busy_timeout(h, 5000);
  sqlite3_stmt* s = nullptr;
  // A column name cannot be a bound parameter, so it is pasted into the SQL; the value and the id
  // are bound.
  const std::string sql = "UPDATE flight_payloads SET " + column + " = ?1 WHERE id = ?2";
  ASSERT_EQ(sqlite3_prepare_v2(h, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
  sqlite3_bind_text(s, 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 2, id.c_str(), -1, SQLITE_TRANSIENT);
  // EXPECT rather than ASSERT, so that the statement and the connection are still released when
  // the update fails.
  EXPECT_EQ(sqlite3_step(s), SQLITE_DONE) << sqlite3_errmsg(h);
  sqlite3_finalize(s);
  sqlite3_close(h);
}

class Repacking : public ::testing::Test {
 protected:
  vorna::testing::TempDir tmp;
  fs::path path() const { return tmp.Path() / "logbook.db"; }
};

TEST_F(Repacking, CompressesLegacyPayloadsOfEveryRowAndKeepsTheFlightsIntact) {
  auto opened = SQLite::Open(path());
  ASSERT_TRUE(opened);
  auto& db = **opened;
  std::vector<Entry> flights;
  for (int i = 0; i < 3; ++i) {
    Entry e = sampleFlight(at(2024, 1, 1 + i, 0, 0, 0), 400, 100);
    ASSERT_TRUE(db.Insert(e));
    flights.push_back(e);
  }
  ASSERT_TRUE(db.MarkDeleted(flights[2].ID));  // deleted rows are repacked too

  // Adds up just the six payloads written plain here, two for each of three flights. The unknown
  // payload written afterwards is left out, since the repack must not count it.
  std::int64_t plainBytes = 0;
  for (const Entry& e : flights) {
    const std::string telemetry = json::toJSON(*e.Telemetry);
    const std::string trail = json::toJSON(*e.LandingTrail);
    writePlain(path(), "telemetry_json", e.ID, telemetry);
    writePlain(path(), "landing_trail_json", e.ID, trail);
    plainBytes += static_cast<std::int64_t>(telemetry.size() + trail.size());
  }
  // A payload the codec does not know is left alone rather than failing the repack.
  writePlain(path(), "phases_raw_json", flights[1].ID, "\x05garbage that is long enough to be considered at all");
  // Read after the plain writes, so the comparison below sets legacy payloads against the same
  // payloads repacked.
  auto before = db.List(10, 0);
  ASSERT_TRUE(before);

  auto stats = db.Repack();
  ASSERT_TRUE(stats) << stats.error().Text();
  EXPECT_EQ(stats->RowsScanned, 3);
  // 3 rows with 2 plain columns each; the deleted flight counts, the unknown payload does not.
  EXPECT_EQ(stats->ColumnsRewritten, 6);
  EXPECT_EQ(stats->BytesBefore, plainBytes);
  EXPECT_GT(stats->BytesAfter, 0);
  // Less than a quarter of the plain size, written as a multiplication to avoid integer division.
  EXPECT_LT(stats->BytesAfter * 4, stats->BytesBefore);
  EXPECT_GT(stats->FileSizeBefore, 0);
  EXPECT_GT(stats->FileSizeAfter, 0);
  // The reported size must match the database file on disk while the store is still open.
  EXPECT_EQ(stats->FileSizeAfter, static_cast<std::int64_t>(fs::file_size(path())));

  auto after = db.List(10, 0);
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), before->size());
  for (std::size_t i = 0; i < after->size(); ++i) EXPECT_EQ((*after)[i], (*before)[i]);

  // A second run still visits the three rows but finds nothing to rewrite. The byte counts cover
  // rewritten columns only, so both are 0 even though the payloads are there.
  auto again = db.Repack();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->RowsScanned, 3);
  EXPECT_EQ(again->ColumnsRewritten, 0);
  EXPECT_EQ(again->BytesBefore, 0);
  EXPECT_EQ(again->BytesAfter, 0);
  EXPECT_GT(again->FileSizeAfter, 0);
}

TEST_F(Repacking, AnEmptyLogbookScansNothing) {
  auto db = SQLite::Open(path());
  ASSERT_TRUE(db);
  // With tables but no rows, the repack succeeds with zero counts instead of returning an error.
  auto stats = (*db)->Repack();
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->RowsScanned, 0);
  EXPECT_EQ(stats->ColumnsRewritten, 0);
}

struct BytesCase {
  std::int64_t n;
  const char* text;
};

class HumanBytes : public ::testing::TestWithParam<BytesCase> {};

TEST_P(HumanBytes, PicksTheLargestWholeUnit) { EXPECT_EQ(humanBytes(GetParam().n), GetParam().text); }

// The cases sit on the unit edges. 1048575 is one byte short of a MiB, so it stays in KiB and
// rounds up to 1024.0, which shows that the unit is chosen before rounding. INT64_MAX is just
// under 2^63, or 8 times 2^60. Negative counts stay in bytes whatever their size: -2048 does not
// become -2.0 KiB.
INSTANTIATE_TEST_SUITE_P(Counts, HumanBytes,
                         ::testing::Values(BytesCase{0, "0 B"}, BytesCase{1023, "1023 B"}, BytesCase{1024, "1.0 KiB"},
                                           BytesCase{1536, "1.5 KiB"}, BytesCase{1048575, "1024.0 KiB"},
                                           BytesCase{1048576, "1.0 MiB"}, BytesCase{5LL << 30, "5.0 GiB"},
                                           BytesCase{INT64_MAX, "8.0 EiB"}, BytesCase{-512, "-512 B"},
                                           BytesCase{-2048, "-2048 B"}));

TEST(RepackReport, ShowsTheSavingsAndAGrowthAsANegativeByteCount) {
  struct Case {
    RepackStats stats;
    std::string text;
  };
  // The six numbers are rows, columns, payload bytes before and after, then file bytes before and
  // after. In the first case 8192 - 8704 gives -512 saved; in the second, 3 MiB - 512 KiB gives
  // 2.5 MiB. The third grows by a whole 2 KiB, yet the saving is still printed in bytes.
  for (const Case& c : {
           Case{{4, 0, 0, 0, 8192, 8704},
                "repack: 4 rows scanned, 0 columns rewritten\n"
                "payload: 0 B → 0 B (saved 0 B)\n"
                "file:    8.0 KiB → 8.5 KiB (saved -512 B)\n"},
           Case{{2, 3, 3 << 20, 1 << 19, 4 << 20, 1 << 20},
                "repack: 2 rows scanned, 3 columns rewritten\n"
                "payload: 3.0 MiB → 512.0 KiB (saved 2.5 MiB)\n"
                "file:    4.0 MiB → 1.0 MiB (saved 3.0 MiB)\n"},
           Case{{1, 0, 0, 0, 4096, 6144},
                "repack: 1 rows scanned, 0 columns rewritten\n"
                "payload: 0 B → 0 B (saved 0 B)\n"
                "file:    4.0 KiB → 6.0 KiB (saved -2048 B)\n"},
       }) {
    EXPECT_EQ(repackReport(c.stats), c.text);
  }
}

}  // namespace
}  // namespace vorna::store
