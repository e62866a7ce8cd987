#pragma once
// The local logbook: one SQLite file. Each flight is a row of `flights`, its summary (what the
// lists, sums and searches read), and a row of `flight_payloads` with its long lists, read only
// where a whole flight is asked for (schema.h).
//
// Every open first checks the file, copies it to a dated backup when one is due (before every
// migration, and once a day) and brings the tables up to date. When the file needs no migration
// the page check and the copy run in the
// background while the logbook is already read: the file is kept exactly as it was at open until
// the copy is done, and writes wait for the check. A damaged file is never copied and never
// written to. Rows are never removed; deleting sets a flag, and a deleted row is invisible to
// every read here. Long lists are stored as codec payloads.
//
// The store may be used from any thread. Writes go through one connection, one at a time; reads
// use a small pool of their own connections, so in write-ahead-log mode pages keep reading while
// a flight is being saved, and neither waits for the other.

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/instant.h"
#include "logbook/entry.h"
#include "logbook/query.h"
#include "logbook/route.h"
#include "store/backup.h"
#include "store/landings.h"
#include "store/sql.h"

namespace vorna::store {

inline constexpr int kBusyTimeoutMs = 5000;
inline constexpr int kDefaultListLimit = 100;

struct RepackStats {
  std::int64_t RowsScanned = 0;
  std::int64_t ColumnsRewritten = 0;
  std::int64_t BytesBefore = 0;     // total size of the rewritten payloads before
  std::int64_t BytesAfter = 0;      // and after
  std::int64_t FileSizeBefore = 0;  // 0 when the file could not be examined
  std::int64_t FileSizeAfter = 0;

  bool operator==(const RepackStats&) const = default;
};

// "~/.vornalog/logbook.db".
Result<std::filesystem::path> defaultPath();

class SQLite {
 public:
  // Opens (creating when missing) the logbook at `path`; an empty path selects defaultPath(). The
  // file is checked at every open and backed up before a migration and once a day (backup.h).
  // Errors: "create data directory: …", "open sqlite: …", "migrate: …", and, with kind Invalid,
  // damageReport's text for a file whose header is wrong or cut short, or whose pages are damaged
  // when opening would have to write to it. A failed backup is only logged: the logbook is still
  // opened.
  static Result<std::unique_ptr<SQLite>> Open(const std::filesystem::path& path);
  // What a test runs inside the store's own work.
  struct OpenHooks {
    // Runs on the thread that fills the kept sums after open, once the scan's view of the logbook
    // is fixed and before its rows are read: a write made here races the fill.
    std::function<void()> midTotalsScan;
  };
  static Result<std::unique_ptr<SQLite>> Open(const std::filesystem::path& path, OpenHooks hooks);

  // Returns once the backup taken at open is complete. Close and Repack wait for it themselves.
  void WaitForBackup();

  // The daily backup of a logbook that stays open for days: when the newest backup is older than
  // kBackupEvery by the store's clock, a checked copy of the logbook as it is now, pruned like the
  // backups at open and dated by that clock. Saving a flight meanwhile waits for one short step of
  // the copy at most. Returns the backup's path, or an empty path when none was due. A damaged
  // logbook is never copied (the error is Damage's text).
  Result<std::filesystem::path> BackUpIfDue();

  // Empty while the logbook is whole (or not yet checked). Once its pages are found damaged: the
  // file, what is wrong and the backup to restore from. From then on every write is refused with
  // this text and the file is left as it is; a finished flight waits in the flight saver's pending
  // file until a good logbook is back.
  std::string Damage() const;

  ~SQLite();
  SQLite(const SQLite&) = delete;
  SQLite& operator=(const SQLite&) = delete;

  Result<void> Close();
  // The write connection, opened in serialized mode; for callers that need plain SQL.
  sqlite3* DB() const;
  const std::filesystem::path& Path() const { return path_; }

  // Stores a new flight. Gives it a random id when it has none and sets CreatedAt and UpdatedAt.
  // An id already present fails (primary key). A number that is not finite is stored as 0 (as
  // absent for TaxiOutTime) with a warning, so a broken sensor value never costs the flight.
  Result<void> Insert(logbook::Entry& e);

  // Newest first; a limit of 0 or less means kDefaultListLimit.
  Result<std::vector<logbook::Entry>> List(int limit, int offset);
  // List without the bulky parts of each flight: PhasesRaw, Telemetry, LandingTrail and the plan
  // stay absent, and the analysis records, trajectories, trail segments, rotation and lift-off
  // values and connector version stay empty. Everything else, Phases and Approaches included, is
  // filled. Tables of flights (the logbook page, the export) need no more, and
  // reading a page of 50 costs a fraction of a millisecond instead of decoding megabytes.
  Result<std::vector<logbook::Entry>> ListSummaries(int limit, int offset);
  // The newest flights as the map draws them (routes.h), read from the summary table alone.
  Result<std::vector<logbook::Route>> ListRoutes(int limit);
  // The same handed to `visit` one by one, each valid only during its call.
  Result<void> EachRoute(int limit, const logbook::RouteVisitor& visit);
  // Fails with kind NotFound when there is no such flight (or it was deleted).
  Result<logbook::Entry> GetByID(std::string_view id);
  Result<std::int64_t> Count();
  // Sums of the times and landing counts over all flights; sim_instrument is not summed.
  Result<logbook::Entry> Totals();
  // Flights whose updated_at is after `since` (RFC 3339 UTC text), oldest change first; all of
  // them when `since` is empty.
  Result<std::vector<logbook::Entry>> UpdatedSince(std::string_view since);
  // Sets updated_at to now + 1 s, so the flights sort after a sync time taken this second.
  Result<void> BumpUpdatedAt(std::span<const std::string> ids);
  // Takes in a flight from the cloud service. A new id is inserted as it is; for an existing row
  // only remarks, synced_at and cloud_updated_at change, and only when the row came from the cloud
  // earlier (its cloud_updated_at is before `syncAt`). A locally recorded row is never changed.
  Result<void> UpsertFromCloud(const logbook::Entry& e, std::string_view syncAt);
  // Deletes by flag; an unknown id is no error.
  Result<void> MarkDeleted(std::string_view id);
  // A page of a view of the logbook (search, filters, order), read like ListSummaries but without
  // Phases and Approaches either: only the summary table, so a search over every flight never
  // reads the flights' payloads.
  Result<std::vector<logbook::Entry>> Browse(const logbook::FlightQuery& q);
  // The number of flights in a filtered view and their sums.
  // The sums of the whole logbook, of one simulator and of one aircraft type are kept: seeded by
  // one scan when first asked for and moved by every write, so they cost the same at any size.
  Result<logbook::LogTotals> TotalsOf(const logbook::FlightFilter& f);
  // The same sums per aircraft type or simulator (most flights first), month or year (newest first).
  // Those per type and per simulator of the whole logbook are the kept ones.
  Result<std::vector<logbook::GroupTotals>> TotalsBy(const logbook::FlightFilter& f, logbook::Grouping by);
  // Every landing, oldest first, and what the landings page can filter by.
  Result<std::vector<LandingRow>> Landings(const LandingFilter& f);
  Result<LandingChoices> LandingFilterChoices();
  // Corrects what a pilot may correct; updated_at moves so the change is synchronised. Fails with
  // kind NotFound for an unknown or deleted flight.
  Result<void> UpdateFlight(std::string_view id, const logbook::FlightEdit& edit);
  // Takes back a deletion. Fails with kind NotFound unless the flight exists and is deleted.
  Result<void> RestoreDeleted(std::string_view id);
  // Rewrites plain payloads in compressed form, then compacts the file.
  Result<RepackStats> Repack();

  // Downloads ----------------------------------------------------------------------------------
  // The flights of a filter newest first (by date, then id, both descending), up to `limit` of
  // them after the flight with that date (as stored: RFC 3339 in whole seconds) and id, or from the
  // newest when `afterID` is empty. A download reads a whole view in such pages, and each costs the
  // same however deep into the logbook it lies, where an offset would walk every row before it.
  // Read like Browse; `detailed` adds the phase timeline, the approaches and the analyses.
  Result<std::vector<logbook::Entry>> ExportPage(const logbook::FlightFilter& f, std::string_view afterDate,
                                                 std::string_view afterID, int limit, bool detailed);

  // Moves on with every write, so answers computed from the logbook can be kept until it changes.
  std::uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }

  // The clock behind CreatedAt, UpdatedAt and the other stamps; tests pin it.
  void SetClock(std::function<Instant()> now) { now_ = std::move(now); }

 private:
  struct DamageNote {
    std::mutex mu;
    std::string report;
  };
  SQLite(std::filesystem::path path, std::unique_ptr<sql::Connection> writer, std::unique_ptr<BackgroundBackup> backup,
         std::shared_ptr<DamageNote> damage);

  // Waits for the check of the file at open, then refuses every write to a damaged one.
  Result<void> writable();

  // A pooled read connection, returned on destruction.
  class Reader;
  Result<Reader> reader();

  Result<void> insertRow(sql::Connection& db, const logbook::Entry& e, std::string_view id, Instant now,
                         std::string_view syncAt);

  // The kept sums (TotalsOf); filled in the background right after open, so that the first page
  // does not wait for the scan, and filled again by the next ask after a write whose effect on them
  // could not be read.
  struct KeptTotals;
  // The writes made while a fill scans: it adds them to what it read.
  struct FillingTotals;
  std::unique_ptr<KeptTotals> kept_;
  std::unique_ptr<FillingTotals> filling_;  // while a fill runs
  std::mutex keptMu_;                       // guards kept_ and filling_; taken after writeMu_ where both are held
  std::mutex fillMu_;                       // one fill at a time; a second asker waits for its sums
  std::jthread filler_;                     // the fill started at open
  OpenHooks hooks_;
  // Seeds kept_ when it is missing; false when the logbook cannot be read.
  bool keepTotals();
  // Runs `write`, holding writeMu_, on the flight `id`, and moves the kept sums by what it changed.
  template <typename Write>
  Result<void> keepingTotals(std::string_view id, Write&& write);
  // Every row of `stmt`; `expected` rows are made room for at once.
  Result<std::vector<logbook::Entry>> readAll(sql::Statement& stmt, std::size_t expected = 0);
  Result<void> repackRow(std::string_view id, RepackStats& stats);

  std::filesystem::path path_;
  std::function<Instant()> now_;
  std::unique_ptr<BackgroundBackup> backup_;  // none when the backup was taken before opening
  bool copiedAtOpen_ = false;                 // the open made a backup (none is due more than once a day)
  std::shared_ptr<DamageNote> damage_;

  std::mutex runningBackupMu_;  // held by BackUpIfDue while it copies; Close waits for it
  std::atomic<bool> closing_{false};

  std::atomic<std::uint64_t> generation_{0};
  std::mutex writeMu_;
  std::unique_ptr<sql::Connection> writer_;

  std::mutex readMu_;
  std::vector<std::unique_ptr<sql::Connection>> idleReaders_;
  bool closed_ = false;
};

}  // namespace vorna::store
