/*
 * Answers airport lookups from a SQLite cache filled from X-Plane's apt.dat. A lookup first
 * settles the file's path in Available; ensureCurrent then compares the file's modification time
 * with the stored one and, when they differ, has the parser feed airports into Rebuild. Only after
 * that is the row read with Get. pathMu_ guards the path, parseMu_ the check and the parse, and
 * the cache protects its connection with a lock of its own.
 */
#include "navdata/xplane_source.h"


#include <cerrno>
#include <chrono>

#include "core/files.h"
#include "core/log.h"
#include "navdata/apt_dat.h"
#include "navdata/debug_dump.h"
#include "navdata/xplane_discovery.h"

namespace vorna::navdata {
namespace {

// Both tables are created only when missing, so opening an existing cache keeps its rows and its
// stored time.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS airports (icao TEXT PRIMARY KEY, name TEXT NOT NULL, lat REAL NOT NULL, "
    "lon REAL NOT NULL, elev_ft INTEGER NOT NULL, runways_json TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS meta (source_path TEXT PRIMARY KEY, mtime INTEGER NOT NULL);";

// Identifies a file's state while it is parsed. Only the time is stored in the cache; the size
// serves the comparison before and after reading.
struct FileStamp {
  std::int64_t mtime = 0;
  std::int64_t size = 0;
  bool operator==(const FileStamp&) const = default;
};

Result<FileStamp> stampOf(const std::string& path) {
  auto stamp = files::stamp(files::pathFromUtf8(path));
  if (!stamp) return fail(wrap("stat apt.dat", wrap("stat " + path, stamp.error())));
  return FileStamp{stamp->modifiedUnixSeconds, stamp->size};
}

}  // namespace

Result<std::unique_ptr<XPlaneCache>> XPlaneCache::Open(const std::filesystem::path& path) {
  if (path.empty()) return fail("xpCache: empty db path");
  if (path.has_parent_path()) {
    if (auto r = files::makeDirs(path.parent_path()); !r) return fail(wrap("mkdir cache dir", r.error()));
  }
  auto db = store::sql::Connection::Open(path, true, 5000);
  if (!db) return fail(wrap("open sqlite", db.error()));
  // With write-ahead logging, readers on other connections are not blocked while a rebuild is
  // being written.
  if (auto r = (*db)->Exec("PRAGMA journal_mode = WAL"); !r) return fail(wrap("journal mode", r.error()));
  if (auto r = (*db)->Exec("PRAGMA synchronous = NORMAL"); !r) return fail(wrap("synchronous", r.error()));
  if (auto r = (*db)->Exec(kSchema); !r) return fail(wrap("create schema", r.error()));
  return std::unique_ptr<XPlaneCache>(new XPlaneCache(std::move(*db)));
}

Result<std::int64_t> XPlaneCache::StoredMtime(const std::string& aptDatPath) {
  std::lock_guard lock(mu_);
  auto st = db_->Prepare("SELECT mtime FROM meta WHERE source_path = ?");
  if (!st) return fail(st.error());
  st->BindText(1, aptDatPath);
  auto row = st->Step();
  if (!row) return fail(row.error());
  return *row ? st->Integer(0) : 0;
}

// `fill` runs with mu_ held and `put` writes to the connection directly. `fill` must therefore not
// call StoredMtime, Get or Rebuild on this cache, because the mutex is not recursive.
Result<std::int64_t> XPlaneCache::Rebuild(
    const std::string& aptDatPath, std::int64_t mtime,
    const std::function<Result<std::int64_t>(const std::function<void(Airport&&)>& put)>& fill) {
  std::lock_guard lock(mu_);
  // One transaction for the whole rebuild: tens of thousands of row writes cost seconds one by
  // one. It is committed also when the parse fails, keeping what was written, but without meta.
  if (auto r = db_->Exec("BEGIN"); !r) return fail(wrap("reset cache", r.error()));
  // Meta is cleared together with the airports, so a partial result committed later has no stored
  // time and StoredMtime reports 0 for it.
  if (auto r = db_->Exec("DELETE FROM airports; DELETE FROM meta;"); !r) {
    (void)db_->Exec("ROLLBACK");
    return fail(wrap("reset cache", r.error()));
  }
  auto put = [this](Airport&& a) {
    const std::string runways = json::toJSON(a.Runways);
    // When the file lists an ident twice, the later airport overwrites the earlier one instead of
    // failing on the primary key.
    auto st = db_->Prepare(
        "INSERT INTO airports (icao, name, lat, lon, elev_ft, runways_json) VALUES (?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(icao) DO UPDATE SET name = excluded.name, lat = excluded.lat, lon = excluded.lon, "
        "elev_ft = excluded.elev_ft, runways_json = excluded.runways_json");
    if (!st) return;  // a failed write loses that airport only
    st->BindText(1, a.ICAO).BindText(2, a.Name).BindReal(3, a.Lat).BindReal(4, a.Lon).BindInt(5, a.ElevFt);
    st->BindText(6, runways);
    (void)st->Run();
  };
  auto count = fill(put);
  if (count) {
    auto st = db_->Prepare(
        "INSERT INTO meta (source_path, mtime) VALUES (?, ?) "
        "ON CONFLICT(source_path) DO UPDATE SET mtime = excluded.mtime");
    // A failed prepare and a failed run both end up in `r`, so either turns the count into an
    // error while the airports are still committed.
    Result<void> r = st ? Result<void>{} : Result<void>(std::unexpected(st.error()));
    if (r) {
      st->BindText(1, aptDatPath).BindInt(2, mtime);
      r = st->Run();
    }
    if (!r) count = fail(wrap("write cache meta", r.error()));
  }
  if (auto r = db_->Exec("COMMIT"); !r) {
    (void)db_->Exec("ROLLBACK");
    // If the parse had already failed, its error is returned below rather than the commit's, as it
    // came first.
    if (count) return fail(wrap("write cache meta", r.error()));
  }
  return count;
}

Result<std::optional<Airport>> XPlaneCache::Get(const std::string& icao) {
  std::lock_guard lock(mu_);
  auto st = db_->Prepare("SELECT icao, name, lat, lon, elev_ft, runways_json FROM airports WHERE icao = ?");
  if (!st) return fail(wrap("scan airport " + icao, st.error()));
  st->BindText(1, icao);
  auto row = st->Step();
  if (!row) return fail(wrap("scan airport " + icao, row.error()));
  // No row is a successful, empty result; errors are kept for database or JSON failures.
  if (!*row) return std::optional<Airport>();
  Airport a;
  // Result columns count from 0, while the bound parameters count from 1.
  a.ICAO = std::string(st->Bytes(0));
  a.Name = std::string(st->Bytes(1));
  a.Lat = st->Real(2);
  a.Lon = st->Real(3);
  a.ElevFt = st->Integer(4);
  auto runways = json::fromJSON<std::vector<aviation::RunwayEnd>>(st->Bytes(5));
  if (!runways) return fail(wrap("unmarshal runways for " + icao, runways.error()));
  a.Runways = std::move(*runways);
  return std::optional<Airport>(std::move(a));
}

Result<std::unique_ptr<XPlaneSource>> XPlaneSource::New(const std::filesystem::path& cachePath,
                                                        const std::string& configuredPath, Discover discover) {
  auto cache = XPlaneCache::Open(cachePath);
  if (!cache) return fail(wrap("xplane navdata cache", cache.error()));
  // An empty path is left empty, which is what makes Available run the discovery later.
  std::string path = configuredPath.empty() ? "" : resolveConfiguredPath(configuredPath);
  if (!discover) discover = DiscoverXPlaneAptDat;
  return std::unique_ptr<XPlaneSource>(new XPlaneSource(std::move(*cache), std::move(path), std::move(discover)));
}

std::string XPlaneSource::AptDatPath() const {
  // Returns a copy made under the lock, since Available may replace the path from another thread.
  std::lock_guard lock(pathMu_);
  return aptDatPath_;
}

bool XPlaneSource::Available(const Context& /*ctx*/) {
  std::lock_guard lock(pathMu_);
  std::error_code ec;
  // A path that is still a folder is searched again at each check, so a file that appears there
  // later is picked up.
  if (!aptDatPath_.empty() && std::filesystem::is_directory(aptDatPath_, ec)) {
    aptDatPath_ = resolveConfiguredPath(aptDatPath_);
  } else if (aptDatPath_.empty()) {
    aptDatPath_ = discover_();  // repeated at every check until a file turns up
  }
  return !aptDatPath_.empty();
}

// Makes the cache match the file before the first read. Once parsed_ is set, this object does not
// look at the file again; a failure leaves it false, so the next lookup tries again.
Result<void> XPlaneSource::ensureCurrent(const Context& ctx, const std::string& path) {
  std::lock_guard lock(parseMu_);
  if (parsed_) return {};
  // Taken before parsing, so the stored time belongs to the content that was read, not to a later
  // version.
  auto before = stampOf(path);
  if (!before) return fail(before.error());
  auto cached = cache_->StoredMtime(path);
  if (!cached) return fail(cached.error());
  if (*cached == before->mtime) {
    log::debug("xplane navdata cache fresh", {{"path", path}});
    parsed_ = true;
    return {};
  }
  log::info("parsing X-Plane apt.dat (this may take a few seconds)",
            {{"path", path}, {"cached_mtime", *cached}, {"file_mtime", before->mtime}});
  auto count = cache_->Rebuild(path, before->mtime, [&](const auto& put) -> Result<std::int64_t> {
    auto n = parseAptDat(ctx, files::pathFromUtf8(path), put);
    if (!n) return n;
    // A file replaced or still being written while we read it gives a mix of two versions.
    auto after = stampOf(path);
    if (!after) return fail(after.error());
    // Size counts as well because the time has whole seconds: a file growing from 100 to 120 bytes
    // within one second keeps its time. Failing inside the callback keeps meta unwritten, so the
    // mix is not accepted as current.
    if (!(*after == *before)) return fail(Error("apt.dat changed while it was read", ErrorKind::Invalid));
    return n;
  });
  if (!count) return fail(count.error());
  log::info("X-Plane apt.dat parsed", {{"airports", *count}, {"path", path}});
  parsed_ = true;
  return {};
}

Result<Airport> XPlaneSource::LookupAirport(const Context& ctx, std::string_view ident) {
  // Must come before AptDatPath, because this call may discover or resolve the path.
  if (!Available(ctx)) return fail(errSourceUnavailable());
  const std::string path = AptDatPath();
  if (auto r = ensureCurrent(ctx, path); !r) return fail(r.error());
  // Get matches exactly, so " ksea " has to become "KSEA" first.
  const std::string key = normalizeIdent(ident);
  auto apt = cache_->Get(key);
  if (!apt) {
    writeDebugRecord(kXPlaneSourceName, key, Airport{}, {}, apt.error().Text());
    return fail(apt.error());
  }
  if (!*apt) {
    writeDebugRecord(kXPlaneSourceName, key, Airport{}, {}, kErrNotFoundText);
    return fail(errNotFound());
  }
  writeDebugRecord(kXPlaneSourceName, key, **apt);
  return std::move(**apt);
}

}  // namespace vorna::navdata
