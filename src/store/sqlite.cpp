#include "store/sqlite.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>

#include "core/crypto.h"
#include "core/files.h"
#include "core/log.h"
#include "core/parallel.h"
#include "core/uuid.h"
#include "logbook/entry_json.h"
#include "store/backup.h"
#include "store/codec/codec.h"
#include "store/columns.h"
#include "store/integrity.h"
#include "store/routes.h"
#include "store/schema.h"

namespace vorna::store {
namespace fs = std::filesystem;
using logbook::Entry;

namespace {

using Columns = std::span<const Column>;

// The columns an insert into `home` writes: the id in both tables, then each column of the table
// that a write fills. The cloud's bookkeeping is written only for a flight from the cloud.
bool written(const Column& c, Home home, bool fromCloud) {
  if (c.encoding == Encoding::Identity) return true;
  if (c.home != home) return false;
  if (c.IsPayload()) return true;
  if (c.encoding == Encoding::Sync) return fromCloud;
  return c.bind != nullptr;
}

// Built once from constants; never from a value.
std::string insertInto(std::string_view verb, Home home, bool fromCloud) {
  std::string cols, values;
  int n = 0;
  for (const Column& c : logbookColumns()) {
    if (!written(c, home, fromCloud)) continue;
    if (n > 0) {
      cols += ", ";
      values += ", ";
    }
    cols += c.name;
    values += fmt::format("?{}", ++n);
  }
  return fmt::format("{} INTO {} ({}) VALUES ({})", verb, home == Home::Payloads ? "flight_payloads" : "flights", cols,
                     values);
}
const std::string& insertSQL() {
  static const std::string sql = insertInto("INSERT", Home::Flights, false);
  return sql;
}
const std::string& cloudInsertSQL() {
  static const std::string sql = insertInto("INSERT OR IGNORE", Home::Flights, true);
  return sql;
}
// Replaces a payload row only ever left without its flight; a new flight's row is written in the
// same transaction as the flight.
const std::string& payloadInsertSQL() {
  static const std::string sql = insertInto("INSERT OR REPLACE", Home::Payloads, false);
  return sql;
}

constexpr const char* kJoinPayloads = "FROM flights LEFT JOIN flight_payloads ON flight_payloads.id = flights.id";

// Which payloads a read joins; the others read as NULL, which reads back as "absent".
using PayloadChoice = bool (*)(const Column&);
bool everyPayload(const Column&) { return true; }
bool noPayload(const Column&) { return false; }
bool phasesAndApproaches(const Column& c) { return c.name == "approaches_json" || c.name == "phases_json"; }
bool phasesApproachesAndAnalysis(const Column& c) { return phasesAndApproaches(c) || c.name == "analysis_json"; }

// The columns readEntry reads, in its order. A payload without its row (never written so, but a
// flight must not vanish from the lists for want of one) reads as its column's default.
std::string readColumns(PayloadChoice joined) {
  std::string cols;
  for (const Column& c : logbookColumns()) {
    if (!c.IsRead()) continue;
    if (!cols.empty()) cols += ", ";
    if (!c.IsPayload()) {
      cols += fmt::format("flights.{}", c.name);
    } else if (joined(c)) {
      cols += fmt::format("COALESCE(flight_payloads.{0}, {1}) AS {0}", c.name, c.SqlDefault());
    } else {
      cols += fmt::format("NULL AS {}", c.name);
    }
  }
  return cols;
}
std::string selectSQL(std::string_view tail) {
  return fmt::format("SELECT {} {} {}", readColumns(everyPayload), kJoinPayloads, tail);
}
// The summaries read the phases and approaches, and no bulkier payload.
const std::string& summarySQL() {
  static const std::string sql = fmt::format("SELECT {} {} WHERE deleted = 0 ORDER BY date DESC LIMIT ?1 OFFSET ?2",
                                             readColumns(phasesAndApproaches), kJoinPayloads);
  return sql;
}
const std::string& listSQL() {
  static const std::string sql = selectSQL("WHERE deleted = 0 ORDER BY date DESC LIMIT ?1 OFFSET ?2");
  return sql;
}
const std::string& byIDSQL() {
  static const std::string sql = selectSQL("WHERE flights.id = ?1 AND deleted = 0");
  return sql;
}
const std::string& sinceSQL() {
  static const std::string sql = selectSQL("WHERE deleted = 0 AND updated_at > ?1 ORDER BY updated_at");
  return sql;
}
const std::string& allByUpdateSQL() {
  static const std::string sql = selectSQL("WHERE deleted = 0 ORDER BY updated_at");
  return sql;
}

// The summary table alone, each payload read as absent, so a view of the logbook never reads one.
const std::string& browseColumns() {
  static const std::string cols = readColumns(noPayload);
  return cols;
}

// The search and filters of a view, as parameters ?1 to ?7 (bindFilter); an empty value leaves its
// condition out. The search is one LIKE pattern with the wildcards of the text escaped.
constexpr const char* kFilterSQL =
    "deleted = 0"
    " AND (?1 = '' OR departure_icao LIKE ?1 ESCAPE '\\' OR arrival_icao LIKE ?1 ESCAPE '\\'"
    " OR aircraft_type LIKE ?1 ESCAPE '\\' OR aircraft_model LIKE ?1 ESCAPE '\\'"
    " OR aircraft_reg LIKE ?1 ESCAPE '\\' OR callsign LIKE ?1 ESCAPE '\\' OR remarks LIKE ?1 ESCAPE '\\')"
    " AND (?2 = '' OR substr(date, 1, 10) >= ?2) AND (?3 = '' OR substr(date, 1, 10) <= ?3)"
    " AND (?4 = '' OR simulator = ?4) AND (?5 = '' OR aircraft_type = ?5)"
    " AND (?6 = 0 OR (?6 = 1 AND night_time = 0) OR (?6 = 2 AND night_time > 0))"
    " AND (?7 = '' OR flight_rules = ?7)";

std::string likePattern(std::string_view text) {
  if (text.empty()) return {};
  std::string out = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out + "%";
}

void bindFilter(sql::Statement& s, const logbook::FlightFilter& f) {
  s.BindText(1, likePattern(f.Search));
  s.BindText(2, f.FromDate).BindText(3, f.ToDate);
  s.BindText(4, f.Simulator).BindText(5, f.AircraftType);
  s.BindInt(6, f.light == logbook::Light::Day ? 1 : f.light == logbook::Light::Night ? 2 : 0);
  s.BindText(7, f.FlightRules);
}

std::string_view sortColumn(logbook::SortKey key) {
  using logbook::SortKey;
  switch (key) {
    case SortKey::Date:
      return "date";
    case SortKey::Departure:
      return "departure_icao";
    case SortKey::Arrival:
      return "arrival_icao";
    case SortKey::AircraftType:
      return "aircraft_type";
    case SortKey::Registration:
      return "aircraft_reg";
    case SortKey::Callsign:
      return "callsign";
    case SortKey::RealTime:
      return "real_total_time";
    case SortKey::SimTime:
      return "sim_total_time";
    case SortKey::NightTime:
      return "night_time";
    case SortKey::CrossCountry:
      return "cross_country";
    case SortKey::DayLandings:
      return "day_landings";
    case SortKey::NightLandings:
      return "night_landings";
    case SortKey::TouchAndGos:
      return "touch_and_gos";
    case SortKey::GoArounds:
      return "go_arounds";
    case SortKey::TouchdownRate:
      return "touchdown_rate";
    case SortKey::TouchdownG:
      return "touchdown_gforce";
    case SortKey::Simulator:
      return "simulator";
  }
  return "date";
}

// Built from constants only: the sort column comes from the fixed list above.
std::string browseSQL(logbook::SortKey key, bool descending) {
  const std::string_view dir = descending ? "DESC" : "ASC";
  // Equal values keep the newest flight first, so a page boundary never moves.
  return fmt::format("SELECT {} FROM flights WHERE {} ORDER BY {} {}, date DESC, id LIMIT ?8 OFFSET ?9",
                     browseColumns(), kFilterSQL, sortColumn(key), dir);
}

constexpr const char* kSumsSQL =
    "COUNT(*), COALESCE(SUM(real_total_time), 0), COALESCE(SUM(sim_total_time), 0), COALESCE(SUM(pic_time), 0), "
    "COALESCE(SUM(night_time), 0), COALESCE(SUM(cross_country), 0), COALESCE(SUM(actual_instrument), 0), "
    "COALESCE(SUM(day_landings), 0), COALESCE(SUM(night_landings), 0), COALESCE(SUM(full_stops), 0), "
    "COALESCE(SUM(touch_and_gos), 0), COALESCE(SUM(go_arounds), 0)";

logbook::LogTotals readSums(const sql::Statement& s, int first) {
  logbook::LogTotals t;
  t.Flights = s.Integer(first);
  t.RealTotalTime = s.Real(first + 1);
  t.SimTotalTime = s.Real(first + 2);
  t.PICTime = s.Real(first + 3);
  t.NightTime = s.Real(first + 4);
  t.CrossCountry = s.Real(first + 5);
  t.ActualInstrument = s.Real(first + 6);
  t.DayLandings = s.Integer(first + 7);
  t.NightLandings = s.Integer(first + 8);
  t.FullStops = s.Integer(first + 9);
  t.TouchAndGos = s.Integer(first + 10);
  t.GoArounds = s.Integer(first + 11);
  return t;
}

const std::string& totalsSQL() {
  static const std::string sql = fmt::format("SELECT {} FROM flights WHERE {}", kSumsSQL, kFilterSQL);
  return sql;
}

const std::string& groupSQL(logbook::Grouping by) {
  // Types and simulators with the most flights first; months and years newest first. The rows
  // are read from the table itself: SQLite would take the totals index for "deleted = 0" and then
  // look every row up in the table for its group, three times slower than reading the table.
  static const std::string byType = fmt::format(
      "SELECT aircraft_type, {} FROM flights NOT INDEXED WHERE {} GROUP BY aircraft_type ORDER BY 2 DESC, 1", kSumsSQL,
      kFilterSQL);
  static const std::string bySimulator = fmt::format(
      "SELECT simulator, {} FROM flights NOT INDEXED WHERE {} GROUP BY simulator ORDER BY 2 DESC, 1", kSumsSQL,
      kFilterSQL);
  static const std::string byMonth = fmt::format(
      "SELECT substr(date, 1, 7), {} FROM flights NOT INDEXED WHERE {} GROUP BY 1 ORDER BY 1 DESC", kSumsSQL,
      kFilterSQL);
  static const std::string byYear = fmt::format(
      "SELECT substr(date, 1, 4), {} FROM flights NOT INDEXED WHERE {} GROUP BY 1 ORDER BY 1 DESC", kSumsSQL,
      kFilterSQL);
  switch (by) {
    case logbook::Grouping::Simulator:
      return bySimulator;
    case logbook::Grouping::Month:
      return byMonth;
    case logbook::Grouping::Year:
      return byYear;
    case logbook::Grouping::AircraftType:
      break;
  }
  return byType;
}

// What one flight adds to the kept sums: one row whose count is 0 when the flight is deleted or
// missing.
const std::string& flightSumsSQL() {
  static const std::string sql = fmt::format(
      "SELECT simulator, aircraft_type, {} FROM flights WHERE id = ?1 AND deleted = 0", kSumsSQL);
  return sql;
}
// The kept sums in one scan: every pair of simulator and aircraft type.
const std::string& seedSumsSQL() {
  static const std::string sql = fmt::format(
      "SELECT simulator, aircraft_type, {} FROM flights WHERE deleted = 0 GROUP BY 1, 2", kSumsSQL);
  return sql;
}

using logbook::LogTotals;
constexpr double LogTotals::*kSummedHours[] = {&LogTotals::RealTotalTime, &LogTotals::SimTotalTime,
                                               &LogTotals::PICTime,       &LogTotals::NightTime,
                                               &LogTotals::CrossCountry,  &LogTotals::ActualInstrument};
constexpr std::int64_t LogTotals::*kSummedCounts[] = {&LogTotals::Flights,       &LogTotals::DayLandings,
                                                      &LogTotals::NightLandings, &LogTotals::FullStops,
                                                      &LogTotals::TouchAndGos,   &LogTotals::GoArounds};

void addSums(LogTotals& to, const LogTotals& d, int sign) {
  for (auto field : kSummedHours) to.*field += sign * d.*field;
  for (auto field : kSummedCounts) to.*field += sign * d.*field;
}

using GroupSums = std::map<std::string, logbook::LogTotals, std::less<>>;

// A group without flights is gone, as from a GROUP BY; so is what rounding left of its sums.
void addToGroup(GroupSums& groups, std::string_view key, const logbook::LogTotals& d, int sign) {
  auto it = groups.try_emplace(std::string(key)).first;
  addSums(it->second, d, sign);
  if (it->second.Flights == 0) groups.erase(it);
}

// As groupSQL orders them: most flights first, then by name.
std::vector<logbook::GroupTotals> byMostFlights(const GroupSums& groups) {
  std::vector<logbook::GroupTotals> out;
  out.reserve(groups.size());
  for (const auto& [key, sums] : groups) out.push_back({key, sums});
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.Totals.Flights > b.Totals.Flights; });
  return out;
}

// Counts a write on leaving it, after the change is in the file, so a reader that saw the new
// count also sees the change. A write that failed counts too: that only costs a cached answer.
struct ChangeMark {
  std::atomic<std::uint64_t>& generation;
  ~ChangeMark() { generation.fetch_add(1, std::memory_order_release); }
};

Error closedError() { return Error("database is closed", ErrorKind::Closed); }

// Stamps are stored in whole seconds. Cutting the fraction first, 10:00:05.7 to 10:00:05, makes
// the time handed back to the caller equal to the one a later read gives.
Instant wholeSecond(Instant t) { return std::chrono::floor<std::chrono::seconds>(t); }

// A row's payloads, encoded before the write begins (by column; none for the other columns).
using EncodedPayloads = std::vector<std::optional<std::string>>;

EncodedPayloads encodePayloads(const Entry& e, std::string_view id) {
  const Columns columns = logbookColumns();
  EncodedPayloads out(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].encode) out[i] = columns[i].encode(e, id, columns[i]);
  }
  return out;
}

// Binds the columns insertInto(…, home, fromCloud) names, in its order.
void bindRow(sql::Statement& s, Home home, bool fromCloud, const RowWrite& row, const EncodedPayloads& payloads) {
  const Columns columns = logbookColumns();
  int n = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Column& c = columns[i];
    if (!written(c, home, fromCloud)) continue;
    ++n;
    if (!c.IsPayload()) {
      c.bind(s, n, row, c.name);
    } else if (payloads[i]) {
      s.BindBlob(n, *payloads[i]);
    } else {
      s.BindNull(n);
    }
  }
}

// A row selected by readColumns whose payloads are still packed: the summary columns are read,
// the payloads' stored bytes copied (a row's bytes last only until the next step).
struct PackedEntry {
  Entry entry;
  std::vector<std::pair<const Column*, std::string>> payloads;
};

Result<void> readPacked(const sql::Statement& s, PackedEntry& out) {
  int col = 0;
  for (const Column& c : logbookColumns()) {
    if (!c.IsRead()) continue;
    const int at = col++;
    if (c.decode) {
      out.payloads.emplace_back(&c, s.Bytes(at));
    } else if (auto r = c.read(s, at, out.entry); !r) {
      return fail(r.error());
    }
  }
  return {};
}

// Rows stepped before their payloads are unpacked, and what a batch must hold before the unpacking
// is spread over threads: below it (summaries, a few short flights) making threads costs more than
// it saves.
constexpr std::size_t kUnpackBatch = 64;
constexpr std::size_t kParallelUnpackBytes = std::size_t{256} << 10;
constexpr unsigned kUnpackThreads = 8;

// Unpacks every payload of `rows` into its entry, on up to `maxThreads` threads. Each payload fills
// members of its own, so the payloads of one flight may be unpacked at once on different threads;
// the largest go first.
Result<void> unpackPayloads(std::span<PackedEntry> rows, unsigned maxThreads) {
  struct Job {
    PackedEntry* row;
    std::size_t payload;
    std::size_t size;
  };
  std::vector<Job> jobs;
  std::size_t bytes = 0;
  for (PackedEntry& row : rows) {
    for (std::size_t i = 0; i < row.payloads.size(); ++i) {
      jobs.push_back({&row, i, row.payloads[i].second.size()});
      bytes += row.payloads[i].second.size();
    }
  }
  std::ranges::sort(jobs, std::ranges::greater{}, &Job::size);
  std::mutex mu;
  std::optional<Error> failed;
  const auto unpack = [&](std::size_t j) {
    const auto& [column, stored] = jobs[j].row->payloads[jobs[j].payload];
    if (auto r = column->decode(stored, jobs[j].row->entry); !r) {
      std::lock_guard lock(mu);
      if (!failed) failed = r.error();
    }
  };
  const unsigned threads = bytes < kParallelUnpackBytes ? 1 : burstThreads(maxThreads);
  forEachInParallel(jobs.size(), threads, unpack);
  if (failed) return fail(*failed);
  return {};
}

// A row selected by readColumns, unpacked on the calling thread: one flight is read where a page
// asks for it, and many pages may ask at once.
Result<Entry> readEntry(const sql::Statement& s) {
  PackedEntry row;
  if (auto r = readPacked(s, row); !r) return fail(r.error());
  if (auto r = unpackPayloads({&row, 1}, 1); !r) return fail(r.error());
  return std::move(row.entry);
}


std::int64_t fileSize(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  // A size that cannot be read counts as 0, so it does not stop a repack that only wants it for
  // its report.
  return ec ? 0 : static_cast<std::int64_t>(n);
}

// Each payload column's read and rewrite, for Repack.
struct PayloadColumn {
  std::string_view name;
  std::string select;
  std::string update;
};

const std::vector<PayloadColumn>& payloadStatements() {
  static const std::vector<PayloadColumn> statements = [] {
    std::vector<PayloadColumn> out;
    for (const Column& c : logbookColumns()) {
      if (!c.IsPayload()) continue;
      out.push_back({c.name, fmt::format("SELECT {} FROM flight_payloads WHERE id = ?1", c.name),
                     fmt::format("UPDATE flight_payloads SET {} = ?1 WHERE id = ?2", c.name)});
    }
    return out;
  }();
  return statements;
}

}  // namespace

// Pool ---------------------------------------------------------------------------------------

class SQLite::Reader {
 public:
  Reader(SQLite& owner, std::unique_ptr<sql::Connection> conn) : owner_(&owner), conn_(std::move(conn)) {}
  // The move leaves conn_ null in the source, which is how the destructor knows that it has
  // nothing to give back.
  Reader(Reader&&) = default;
  ~Reader() {
    // Must come before the lock: reader() returns while it holds readMu_, and the moved-from
    // temporary is destroyed at that point. Locking the same mutex again there would hang the
    // thread.
    if (!conn_) return;
    std::lock_guard lock(owner_->readMu_);
    // Keep a few connections for the next page; close the surplus of a burst.
    if (!owner_->closed_ && owner_->idleReaders_.size() < 4) owner_->idleReaders_.push_back(std::move(conn_));
  }
  sql::Connection& operator*() const { return *conn_; }
  sql::Connection* operator->() const { return conn_.get(); }

 private:
  SQLite* owner_;
  std::unique_ptr<sql::Connection> conn_;
};

Result<SQLite::Reader> SQLite::reader() {
  {
    std::lock_guard lock(readMu_);
    if (closed_) return fail(closedError());
    if (!idleReaders_.empty()) {
      auto conn = std::move(idleReaders_.back());
      idleReaders_.pop_back();
      return Reader(*this, std::move(conn));
    }
  }
  auto conn = sql::Connection::OpenForOneThread(path_, kBusyTimeoutMs);
  if (!conn) return fail(conn.error());
  return Reader(*this, std::move(*conn));
}

// Open / close ---------------------------------------------------------------------------------

Result<fs::path> defaultPath() {
  auto home = files::homeDir();
  if (!home) return fail(home.error());
  return *home / ".vornalog" / "logbook.db";
}

// backup may be null: that means Open has dealt with the backup before opening the file, and
// writable() then has nothing to wait for.
SQLite::SQLite(fs::path path, std::unique_ptr<sql::Connection> writer, std::unique_ptr<BackgroundBackup> backup,
               std::shared_ptr<DamageNote> damage)
    : path_(std::move(path)),
      now_([] { return std::chrono::system_clock::now(); }),
      backup_(std::move(backup)),
      damage_(std::move(damage)),
      writer_(std::move(writer)) {}

namespace {

// The backup guards against the migration going wrong. When the file needs no migration and can
// be kept unchanged while in use, the check and the copy (when one is due) run alongside: a
// logbook of years of flights is hundreds of megabytes, and reading it all must not hold up every
// start. Writes wait for the check instead (see writable). Otherwise: none.
std::unique_ptr<BackgroundBackup> backupAlongside(const fs::path& path, Instant now, bool copy,
                                                  std::function<void(const Error&)> onDamage) {
  auto pin = pinFile(path, kBusyTimeoutMs);
  if (!pin) return nullptr;
  auto current = isCurrent(**pin);
  if (!current || !*current) return nullptr;
  return std::make_unique<BackgroundBackup>(path, now, copy, std::move(*pin), std::move(onDamage));
}

Error damagedError(const fs::path& path, const Error& damage) {
  return Error(damageReport(path, damage), ErrorKind::Invalid);
}

}  // namespace

struct SQLite::KeptTotals {
  logbook::LogTotals all;
  GroupSums bySimulator;
  GroupSums byType;

  void Add(std::string_view simulator, std::string_view type, const logbook::LogTotals& d, int sign) {
    if (d.Flights == 0) return;
    addSums(all, d, sign);
    addToGroup(bySimulator, simulator, d, sign);
    addToGroup(byType, type, d, sign);
  }
};

struct SQLite::FillingTotals {
  struct Change {
    std::string simulator, type;
    logbook::LogTotals sums;
    int sign;
  };
  std::vector<Change> changes;
  bool unreadable = false;  // a write whose effect could not be read: the fill's sums are not kept
};

SQLite::~SQLite() { (void)Close(); }

Result<std::unique_ptr<SQLite>> SQLite::Open(const fs::path& given) { return Open(given, {}); }

Result<std::unique_ptr<SQLite>> SQLite::Open(const fs::path& given, OpenHooks hooks) {
  fs::path path = given;
  if (path.empty()) {
    auto def = defaultPath();
    if (!def) return fail(wrap("create data directory", def.error()));
    path = *def;
  }
  if (path.has_parent_path()) {
    if (auto r = files::makeDirs(path.parent_path()); !r) return fail(wrap("create data directory", r.error()));
  }

  // A file cut short or overwritten at its start is refused before anything opens it. Commits a
  // crash left in the write-ahead log go into the file first: until then its header may count
  // pages that only the log holds.
  foldWriteAheadLog(path);
  if (auto header = checkHeader(path); !header) {
    if (header.error().Is(ErrorKind::Invalid)) return fail(damagedError(path, header.error()));
    // A logbook that is there but cannot be read (on Windows: another program holds it without
    // sharing) is neither damaged nor new: it is not copied, created or written, only reported.
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) {
      return fail(
          Error(fmt::format("logbook {} {}; it was left as it is", files::utf8FromPath(path), header.error().Text()),
                ErrorKind::Io));
    }
  }

  const Instant now = std::chrono::system_clock::now();
  auto damage = std::make_shared<DamageNote>();
  // A migration (below, when the file is not current) always gets its backup first.
  const bool due = backupDue(path, now);
  std::unique_ptr<BackgroundBackup> background = backupAlongside(path, now, due, [path, damage](const Error& e) {
    std::string report = damageReport(path, e);
    log::error("logbook is damaged; nothing is written to it", {{"error", report}});
    std::lock_guard lock(damage->mu);
    damage->report = std::move(report);
  });
  if (!background) {
    // Opening this file writes to it (migration, journal mode), so damage found here stops the open.
    auto b = backupBeforeOpen(path, now);
    if (!b && b.error().Is(ErrorKind::Invalid)) return fail(damagedError(path, b.error()));
    if (!b) logBackupFailure(b.error());
  }

  auto conn = sql::Connection::Open(path, true, kBusyTimeoutMs);
  if (!conn) return fail(wrap("open sqlite", conn.error()));
  // The first statement is the first read of the file: a file that is not a database fails here,
  // before anything is written to it.
  if (auto r = (*conn)->Exec("PRAGMA journal_mode=WAL"); !r) return fail(wrap("open sqlite", r.error()));

  if (auto r = migrate(**conn); !r) return fail(wrap("migrate", r.error()));

  const bool copied = !background || due;
  std::unique_ptr<SQLite> db(new SQLite(std::move(path), std::move(*conn), std::move(background), std::move(damage)));
  db->copiedAtOpen_ = copied;
  db->hooks_ = std::move(hooks);
  db->filler_ = std::jthread([store = db.get()] { (void)store->keepTotals(); });
  return db;
}

void SQLite::WaitForBackup() {
  if (backup_) backup_->Wait();
}

// Pages copied per step of a backup taken while flights are saved: a few megabytes, a few
// milliseconds of a save's wait.
constexpr int kRunningBackupStepPages = 512;

Result<fs::path> SQLite::BackUpIfDue() {
  WaitForBackup();
  std::lock_guard running(runningBackupMu_);
  if (closing_) return fail(closedError());
  if (auto w = writable(); !w) return fail(w.error());
  const Instant now = now_();
  if (!backupDue(path_, now)) return fs::path{};
  sqlite3* source = nullptr;
  {
    std::lock_guard lock(writeMu_);
    if (!writer_) return fail(closedError());
    source = writer_->Handle();  // stays open: Close waits for runningBackupMu_
  }
  const BackupSteps steps{kRunningBackupStepPages, &writeMu_, [this] {
                            // Lets a waiting save take the lock before the next step does.
                            std::this_thread::yield();
                            return !closing_.load();
                          }};
  auto backup = backupInUse(source, path_, now, steps);
  if (!backup) return backup;
  // Dated by the clock that found it due, so the next check measures the day from the same clock.
  std::error_code ec;
  fs::last_write_time(*backup, std::chrono::file_clock::from_sys(now), ec);
  return backup;
}

std::string SQLite::Damage() const {
  // The background callback may be writing the note on another thread, so the text is copied under
  // the lock. It is empty as long as no damage has been reported.
  std::lock_guard lock(damage_->mu);
  return damage_->report;
}

Result<void> SQLite::writable() {
  if (!backup_) return {};
  if (backup_->Checked()) return {};
  return fail(Error(Damage(), ErrorKind::Unavailable));
}

Result<void> SQLite::Close() {
  if (filler_.joinable()) filler_.join();
  // The closing writer folds the log into the file, which the copy's pin would hold back.
  WaitForBackup();
  closing_ = true;
  { std::lock_guard running(runningBackupMu_); }  // a running backup gives up at its next step
  std::vector<std::unique_ptr<sql::Connection>> readers;
  {
    std::lock_guard lock(readMu_);
    closed_ = true;
    readers.swap(idleReaders_);
  }
  Result<void> result;
  for (auto& r : readers) {
    if (auto c = r->Close(); !c && result) result = c;
  }
  std::lock_guard lock(writeMu_);
  if (writer_) {
    // The last connection to close folds the write-ahead log back into the file.
    if (auto c = writer_->Close(); !c && result) result = c;
    writer_.reset();
  }
  return result;
}

sqlite3* SQLite::DB() const { return writer_ ? writer_->Handle() : nullptr; }

// Writes -------------------------------------------------------------------------------------

namespace {

struct FlightSums {
  std::string simulator, type;
  logbook::LogTotals sums;  // of one flight, or none
};

Result<FlightSums> flightSums(sql::Connection& db, std::string_view id) {
  auto stmt = db.Prepare(flightSumsSQL().c_str());
  if (!stmt) return fail(stmt.error());
  stmt->BindText(1, id);
  auto row = stmt->Step();
  if (!row) return fail(row.error());
  if (!*row) return FlightSums{};
  return FlightSums{std::string(stmt->Bytes(0)), std::string(stmt->Bytes(1)), readSums(*stmt, 2)};
}

}  // namespace

bool SQLite::keepTotals() {
  std::lock_guard fill(fillMu_);
  {
    std::lock_guard lock(keptMu_);
    if (kept_) return true;
  }
  auto db = reader();
  if (!db) return false;
  // One read transaction for the whole scan, begun while no write runs: every write before it is
  // in the scan, and every write after it notes its change in filling_ for the scan to add. Writes
  // do not wait for the scan.
  if (!(*db)->Exec("BEGIN")) return false;
  struct EndRead {
    sql::Connection& db;
    ~EndRead() { (void)db.Exec("COMMIT"); }  // a pooled reader must not keep an old view of the file
  } endRead{**db};
  {
    std::lock_guard write(writeMu_);
    if (!writer_) return false;
    // The first read fixes the transaction's view of the logbook.
    if (!(*db)->Exec("SELECT 1 FROM flights LIMIT 1")) return false;
    std::lock_guard lock(keptMu_);
    filling_ = std::make_unique<FillingTotals>();
  }
  if (hooks_.midTotalsScan) hooks_.midTotalsScan();
  auto kept = std::make_unique<KeptTotals>();
  bool scanned = false;
  if (auto stmt = (*db)->Prepare(seedSumsSQL().c_str())) {
    while (true) {
      auto row = stmt->Step();
      if (!row) break;
      if (!*row) {
        scanned = true;
        break;
      }
      kept->Add(stmt->Bytes(0), stmt->Bytes(1), readSums(*stmt, 2), 1);
    }
  }
  std::lock_guard lock(keptMu_);
  const std::unique_ptr<FillingTotals> noted = std::move(filling_);
  if (!scanned || noted->unreadable) return false;
  for (const auto& c : noted->changes) kept->Add(c.simulator, c.type, c.sums, c.sign);
  kept_ = std::move(kept);
  return true;
}

template <typename Write>
Result<void> SQLite::keepingTotals(std::string_view id, Write&& write) {
  {
    std::lock_guard lock(keptMu_);
    if (!kept_ && !filling_) return write();
  }
  auto before = flightSums(*writer_, id);
  Result<void> r = write();
  auto after = before ? flightSums(*writer_, id) : before;
  std::lock_guard lock(keptMu_);
  if (filling_) {
    if (!before || !after) {
      filling_->unreadable = true;
    } else {
      filling_->changes.push_back({std::move(before->simulator), std::move(before->type), before->sums, -1});
      filling_->changes.push_back({std::move(after->simulator), std::move(after->type), after->sums, 1});
    }
    return r;
  }
  if (!kept_) return r;
  if (!before || !after) {
    kept_.reset();  // whatever the write changed is seen by the next seeding
    return r;
  }
  kept_->Add(before->simulator, before->type, before->sums, -1);
  kept_->Add(after->simulator, after->type, after->sums, 1);
  return r;
}

Result<void> SQLite::insertRow(sql::Connection& db, const Entry& e, std::string_view id, Instant now,
                               std::string_view syncAt) {
  const EncodedPayloads payloads = encodePayloads(e, id);
  const std::string stamp = formatRFC3339Seconds(now);
  const bool fromCloud = !syncAt.empty();
  const RowWrite row{e, id, stamp, syncAt};
  // A flight's summary and its payloads are stored together or not at all.
  return sql::inTransaction(db, [&]() -> Result<void> {
    {
      auto stmt = db.Prepare(fromCloud ? cloudInsertSQL().c_str() : insertSQL().c_str());
      if (!stmt) return fail(stmt.error());
      bindRow(*stmt, Home::Flights, fromCloud, row, payloads);
      if (auto r = stmt->Run(); !r) return r;
    }
    // A cloud flight already here keeps its own payloads.
    if (sqlite3_changes(db.Handle()) == 0) return {};
    auto stmt = db.Prepare(payloadInsertSQL().c_str());
    if (!stmt) return fail(stmt.error());
    bindRow(*stmt, Home::Payloads, false, row, payloads);
    return stmt->Run();
  });
}

Result<void> SQLite::Insert(Entry& e) {
  std::string id = e.ID;
  if (id.empty()) {
    auto made = newUUID();
    if (!made) return fail(made.error());
    id = std::move(*made);
  }
  if (auto w = writable(); !w) return w;
  const Instant now = wholeSecond(now_());
  std::lock_guard lock(writeMu_);
  const ChangeMark changed(generation_);
  if (!writer_) return fail(closedError());
  if (auto r = keepingTotals(id, [&] { return insertRow(*writer_, e, id, now, {}); }); !r) return r;
  e.ID = std::move(id);
  e.CreatedAt = now;
  e.UpdatedAt = now;
  return {};
}

Result<void> SQLite::UpsertFromCloud(const Entry& e, std::string_view syncAt) {
  // An id is the row's identity; a cloud entry without one cannot be matched or kept apart.
  if (e.ID.empty()) return fail("cloud entry has no id", ErrorKind::Invalid);
  if (auto w = writable(); !w) return w;
  const Instant now = wholeSecond(now_());
  std::lock_guard lock(writeMu_);
  const ChangeMark changed(generation_);
  if (!writer_) return fail(closedError());
  return keepingTotals(e.ID, [&]() -> Result<void> {
    if (auto r = insertRow(*writer_, e, e.ID, now, syncAt); !r) return r;
    auto stmt = writer_->Prepare(
        "UPDATE flights SET remarks = ?1, synced_at = ?2, cloud_updated_at = ?2 "
        "WHERE id = ?3 AND cloud_updated_at < ?2");
    if (!stmt) return fail(stmt.error());
    stmt->BindText(1, e.Remarks).BindText(2, syncAt).BindText(3, e.ID);
    return stmt->Run();
  });
}

Result<void> SQLite::BumpUpdatedAt(std::span<const std::string> ids) {
  if (ids.empty()) return {};
  if (auto w = writable(); !w) return w;
  const std::string stamp = formatRFC3339Seconds(wholeSecond(now_()) + std::chrono::seconds(1));
  std::lock_guard lock(writeMu_);
  const ChangeMark changed(generation_);
  if (!writer_) return fail(closedError());
  for (const std::string& id : ids) {
    auto stmt = writer_->Prepare("UPDATE flights SET updated_at = ?1 WHERE id = ?2");
    if (!stmt) return fail(stmt.error());
    stmt->BindText(1, stamp).BindText(2, id);
    if (auto r = stmt->Run(); !r) return r;
  }
  return {};
}

Result<void> SQLite::MarkDeleted(std::string_view id) {
  if (auto w = writable(); !w) return w;
  const std::string stamp = formatRFC3339Seconds(wholeSecond(now_()));
  std::lock_guard lock(writeMu_);
  const ChangeMark changed(generation_);
  if (!writer_) return fail(closedError());
  return keepingTotals(id, [&]() -> Result<void> {
    auto stmt = writer_->Prepare("UPDATE flights SET deleted = 1, updated_at = ?1 WHERE id = ?2");
    if (!stmt) return fail(stmt.error());
    stmt->BindText(1, stamp).BindText(2, id);
    return stmt->Run();
  });
}

// Reads --------------------------------------------------------------------------------------

Result<std::vector<Entry>> SQLite::readAll(sql::Statement& stmt, std::size_t expected) {
  std::vector<Entry> out;
  out.reserve(expected);
  std::vector<PackedEntry> batch;
  batch.reserve(kUnpackBatch);
  const auto unpackBatch = [&]() -> Result<void> {
    if (auto r = unpackPayloads(batch, kUnpackThreads); !r) return r;
    for (PackedEntry& row : batch) out.push_back(std::move(row.entry));
    batch.clear();
    return {};
  };
  while (true) {
    auto row = stmt.Step();
    if (!row) return fail(row.error());
    if (!*row) break;
    if (auto r = readPacked(stmt, batch.emplace_back()); !r) return fail(r.error());
    if (batch.size() == kUnpackBatch) {
      if (auto r = unpackBatch(); !r) return fail(r.error());
    }
  }
  if (auto r = unpackBatch(); !r) return fail(r.error());
  return out;
}

Result<std::vector<Entry>> SQLite::List(int limit, int offset) {
  auto db = reader();
  if (!db) return fail(db.error());
  auto stmt = (*db)->Prepare(listSQL().c_str());
  if (!stmt) return fail(stmt.error());
  stmt->BindInt(1, limit <= 0 ? kDefaultListLimit : limit).BindInt(2, offset < 0 ? 0 : offset);
  return readAll(*stmt);
}

Result<std::vector<Entry>> SQLite::ListSummaries(int limit, int offset) {
  auto db = reader();
  if (!db) return fail(db.error());
  auto stmt = (*db)->Prepare(summarySQL().c_str());
  if (!stmt) return fail(stmt.error());
  stmt->BindInt(1, limit <= 0 ? kDefaultListLimit : limit).BindInt(2, offset < 0 ? 0 : offset);
  return readAll(*stmt);
}

Result<std::vector<logbook::Route>> SQLite::ListRoutes(int limit) {
  auto db = reader();
  if (!db) return fail(db.error());
  return ListRouteRows(**db, limit <= 0 ? kDefaultListLimit : limit);
}

Result<void> SQLite::EachRoute(int limit, const logbook::RouteVisitor& visit) {
  auto db = reader();
  if (!db) return fail(db.error());
  return eachRouteRow(**db, limit <= 0 ? kDefaultListLimit : limit, visit);
}

Result<Entry> SQLite::GetByID(std::string_view id) {
  auto db = reader();
  if (!db) return fail(db.error());
  auto stmt = (*db)->Prepare(byIDSQL().c_str());
  if (!stmt) return fail(stmt.error());
  stmt->BindText(1, id);
  auto row = stmt->Step();
  if (!row) return fail(row.error());
  if (!*row) return fail("no rows in result set", ErrorKind::NotFound);
  return readEntry(*stmt);
}

Result<std::int64_t> SQLite::Count() {
  auto db = reader();
  if (!db) return fail(db.error());
  auto stmt = (*db)->Prepare("SELECT COUNT(*) FROM flights WHERE deleted = 0");
  if (!stmt) return fail(stmt.error());
  auto row = stmt->Step();
  if (!row) return fail(row.error());
  return *row ? stmt->Integer(0) : 0;
}

Result<Entry> SQLite::Totals() {
  auto db = reader();
  if (!db) return fail(db.error());
  auto stmt = (*db)->Prepare(
      "SELECT COALESCE(SUM(real_total_time), 0), COALESCE(SUM(sim_total_time), 0), "
      "COALESCE(SUM(pic_time), 0), COALESCE(SUM(night_time), 0), COALESCE(SUM(cross_country), 0), "
      "COALESCE(SUM(actual_instrument), 0), COALESCE(SUM(day_landings), 0), "
      "COALESCE(SUM(night_landings), 0), COALESCE(SUM(full_stops), 0), "
      "COALESCE(SUM(touch_and_gos), 0), COALESCE(SUM(go_arounds), 0) "
      "FROM flights WHERE deleted = 0");
  if (!stmt) return fail(stmt.error());
  auto row = stmt->Step();
  if (!row) return fail(row.error());
  Entry t;
  if (!*row) return t;
  t.RealTotalTime = stmt->Real(0);
  t.SimTotalTime = stmt->Real(1);
  t.PICTime = stmt->Real(2);
  t.NightTime = stmt->Real(3);
  t.CrossCountry = stmt->Real(4);
  t.ActualInstrument = stmt->Real(5);
  t.DayLandings = stmt->Integer(6);
  t.NightLandings = stmt->Integer(7);
  t.FullStops = stmt->Integer(8);
  t.TouchAndGos = stmt->Integer(9);
  t.GoArounds = stmt->Integer(10);
  return t;
}

Result<std::vector<Entry>> SQLite::UpdatedSince(std::string_view since) {
  auto db = reader();
  if (!db) return fail(db.error());
  auto stmt = (*db)->Prepare((since.empty() ? allByUpdateSQL() : sinceSQL()).c_str());
  if (!stmt) return fail(stmt.error());
  if (!since.empty()) stmt->BindText(1, since);
  return readAll(*stmt);
}

// Views of the logbook -----------------------------------------------------------------------

Result<std::vector<Entry>> SQLite::Browse(const logbook::FlightQuery& q) {
  auto db = reader();
  if (!db) return fail(db.error());
  auto stmt = (*db)->Prepare(browseSQL(q.Sort, q.Descending).c_str());
  if (!stmt) return fail(stmt.error());
  bindFilter(*stmt, q.Filter);
  stmt->BindInt(8, q.Limit <= 0 ? logbook::kDefaultPageSize : q.Limit).BindInt(9, q.Offset < 0 ? 0 : q.Offset);
  return readAll(*stmt);
}

Result<logbook::LogTotals> SQLite::TotalsOf(const logbook::FlightFilter& f) {
  logbook::FlightFilter rest = f;
  rest.Simulator.clear();
  rest.AircraftType.clear();
  // The whole logbook, one simulator or one aircraft type: kept.
  if (rest.empty() && (f.Simulator.empty() || f.AircraftType.empty()) && keepTotals()) {
    std::lock_guard lock(keptMu_);
    if (kept_) {
      if (f.Simulator.empty() && f.AircraftType.empty()) return kept_->all;
      const GroupSums& groups = f.Simulator.empty() ? kept_->byType : kept_->bySimulator;
      const auto it = groups.find(f.Simulator.empty() ? f.AircraftType : f.Simulator);
      return it == groups.end() ? logbook::LogTotals{} : it->second;
    }
  }
  auto db = reader();
  if (!db) return fail(db.error());
  auto stmt = (*db)->Prepare(totalsSQL().c_str());
  if (!stmt) return fail(stmt.error());
  bindFilter(*stmt, f);
  auto row = stmt->Step();
  if (!row) return fail(row.error());
  return *row ? readSums(*stmt, 0) : logbook::LogTotals{};
}

Result<std::vector<LandingRow>> SQLite::Landings(const LandingFilter& f) {
  auto db = reader();
  if (!db) return fail(db.error());
  return listLandings(**db, f);
}

Result<LandingChoices> SQLite::LandingFilterChoices() {
  auto db = reader();
  if (!db) return fail(db.error());
  return listLandingChoices(**db);
}

Result<std::vector<logbook::GroupTotals>> SQLite::TotalsBy(const logbook::FlightFilter& f, logbook::Grouping by) {
  const bool keptGrouping = by == logbook::Grouping::Simulator || by == logbook::Grouping::AircraftType;
  if (f.empty() && keptGrouping && keepTotals()) {
    std::lock_guard lock(keptMu_);
    if (kept_) return byMostFlights(by == logbook::Grouping::Simulator ? kept_->bySimulator : kept_->byType);
  }
  auto db = reader();
  if (!db) return fail(db.error());
  auto stmt = (*db)->Prepare(groupSQL(by).c_str());
  if (!stmt) return fail(stmt.error());
  bindFilter(*stmt, f);
  std::vector<logbook::GroupTotals> out;
  while (true) {
    auto row = stmt->Step();
    if (!row) return fail(row.error());
    if (!*row) return out;
    out.push_back({std::string(stmt->Bytes(0)), readSums(*stmt, 1)});
  }
}

Result<void> SQLite::UpdateFlight(std::string_view id, const logbook::FlightEdit& edit) {
  if (auto w = writable(); !w) return w;
  // A second ahead, like BumpUpdatedAt: a sync that took its time this second still sends the change.
  const std::string stamp = formatRFC3339Seconds(wholeSecond(now_()) + std::chrono::seconds(1));
  std::lock_guard lock(writeMu_);
  const ChangeMark changed(generation_);
  if (!writer_) return fail(closedError());
  return keepingTotals(id, [&]() -> Result<void> {
    auto stmt = writer_->Prepare(
        "UPDATE flights SET departure_icao = ?1, arrival_icao = ?2, aircraft_type = ?3, aircraft_model = ?4, "
        "aircraft_reg = ?5, callsign = ?6, flight_rules = ?7, remarks = ?8, updated_at = ?9 "
        "WHERE id = ?10 AND deleted = 0");
    if (!stmt) return fail(stmt.error());
    stmt->BindText(1, edit.DepartureICAO).BindText(2, edit.ArrivalICAO).BindText(3, edit.AircraftType);
    stmt->BindText(4, edit.AircraftModel).BindText(5, edit.AircraftReg).BindText(6, edit.Callsign);
    stmt->BindText(7, edit.FlightRules).BindText(8, edit.Remarks).BindText(9, stamp).BindText(10, id);
    if (auto r = stmt->Run(); !r) return r;
    if (sqlite3_changes(writer_->Handle()) == 0) return fail("no such flight", ErrorKind::NotFound);
    return {};
  });
}

Result<void> SQLite::RestoreDeleted(std::string_view id) {
  if (auto w = writable(); !w) return w;
  const std::string stamp = formatRFC3339Seconds(wholeSecond(now_()) + std::chrono::seconds(1));
  std::lock_guard lock(writeMu_);
  const ChangeMark changed(generation_);
  if (!writer_) return fail(closedError());
  return keepingTotals(id, [&]() -> Result<void> {
    auto stmt = writer_->Prepare("UPDATE flights SET deleted = 0, updated_at = ?1 WHERE id = ?2 AND deleted = 1");
    if (!stmt) return fail(stmt.error());
    stmt->BindText(1, stamp).BindText(2, id);
    if (auto r = stmt->Run(); !r) return r;
    if (sqlite3_changes(writer_->Handle()) == 0) return fail("no such deleted flight", ErrorKind::NotFound);
    return {};
  });
}

// Repack -------------------------------------------------------------------------------------

Result<void> SQLite::repackRow(std::string_view id, RepackStats& stats) {
  for (const PayloadColumn& col : payloadStatements()) {
    std::string before;
    {
      auto sel = writer_->Prepare(col.select.c_str());
      if (!sel) return fail(wrap(fmt::format("read {}", col.name), sel.error()));
      sel->BindText(1, id);
      auto row = sel->Step();
      if (!row) return fail(wrap(fmt::format("read {}", col.name), row.error()));
      if (!*row) continue;  // the row is gone: nothing to rewrite
      before.assign(sel->Bytes(0));
    }
    if (before.empty()) continue;
    auto packed = codec::reencode(before);
    if (!packed || !packed->changed) continue;
    auto upd = writer_->Prepare(col.update.c_str());
    if (!upd) return fail(wrap(fmt::format("update {}", col.name), upd.error()));
    upd->BindBlob(1, packed->payload).BindText(2, id);
    if (auto r = upd->Run(); !r) return fail(wrap(fmt::format("update {}", col.name), r.error()));
    stats.ColumnsRewritten += 1;
    stats.BytesBefore += static_cast<std::int64_t>(before.size());
    stats.BytesAfter += static_cast<std::int64_t>(packed->payload.size());
  }
  return {};
}

Result<RepackStats> SQLite::Repack() {
  // The backup is what a bad repack is undone with; and compacting needs the file unpinned.
  WaitForBackup();
  if (auto w = writable(); !w) return fail(w.error());
  std::lock_guard lock(writeMu_);
  const ChangeMark changed(generation_);
  if (!writer_) return fail(closedError());
  // Repacking rewrites every row: it needs a copy of the logbook as it is now, not one of this
  // morning without the flights since.
  if (!copiedAtOpen_) {
    auto b = backupInUse(writer_->Handle(), path_, now_());
    if (!b) return fail(wrap("back up before repacking", b.error()));
    copiedAtOpen_ = true;
  }
  RepackStats stats;
  stats.FileSizeBefore = fileSize(path_);

  std::vector<std::string> ids;
  {
    auto stmt = writer_->Prepare("SELECT id FROM flights ORDER BY rowid");
    if (!stmt) return fail(wrap("list flights", stmt.error()));
    while (true) {
      auto row = stmt->Step();
      if (!row) return fail(wrap("list flights", row.error()));
      if (!*row) break;
      ids.emplace_back(stmt->Bytes(0));
    }
  }
  stats.RowsScanned = static_cast<std::int64_t>(ids.size());

  for (const std::string& id : ids) {
    if (auto r = repackRow(id, stats); !r) return fail(wrap(fmt::format("repack row {}", id), r.error()));
  }

  if (auto r = writer_->Exec("VACUUM"); !r) return fail(wrap("vacuum", r.error()));
  // In write-ahead-log mode the compacted pages sit in the log until a checkpoint moves them into
  // the file and truncates it; only then does the file show its new size.
  (void)writer_->Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  stats.FileSizeAfter = fileSize(path_);
  return stats;
}

// Downloads ------------------------------------------------------------------------------------

namespace {

// The export's columns: the summary table's alone, or with the phases, approaches and analyses
// joined from the payloads.
std::string exportSQL(bool detailed, bool resume) {
  const std::string source = detailed ? fmt::format("{} {}", readColumns(phasesApproachesAndAnalysis), kJoinPayloads)
                                      : fmt::format("{} FROM flights", browseColumns());
  // The row value walks the (deleted, date) index from where the last page ended.
  return fmt::format("SELECT {} WHERE {}{} ORDER BY flights.date DESC, flights.id DESC LIMIT ?10", source, kFilterSQL,
                     resume ? " AND (flights.date, flights.id) < (?8, ?9)" : "");
}

}  // namespace

Result<std::vector<Entry>> SQLite::ExportPage(const logbook::FlightFilter& f, std::string_view afterDate,
                                              std::string_view afterID, int limit, bool detailed) {
  static const std::string sql[2][2] = {{exportSQL(false, false), exportSQL(false, true)},
                                        {exportSQL(true, false), exportSQL(true, true)}};
  const bool resume = !afterID.empty();
  auto db = reader();
  if (!db) return fail(db.error());
  auto stmt = (*db)->Prepare(sql[detailed ? 1 : 0][resume ? 1 : 0].c_str());
  if (!stmt) return fail(stmt.error());
  bindFilter(*stmt, f);
  if (resume) stmt->BindText(8, afterDate).BindText(9, afterID);
  if (limit <= 0) limit = kDefaultListLimit;
  stmt->BindInt(10, limit);
  return readAll(*stmt, static_cast<std::size_t>(limit));
}

}  // namespace vorna::store
