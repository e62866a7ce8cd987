#include "store/integrity.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "core/files.h"
#include "store/backup.h"

namespace vorna::store {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kHeaderSize = 100;
// How many findings of SQLite's check are worth a line: the first one already says enough.
constexpr int kFindingsReported = 3;

std::uint32_t bigEndian(const unsigned char* p, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

Error damaged(std::string what) { return Error(std::move(what), ErrorKind::Invalid); }

}  // namespace

Result<void> checkHeader(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return fail(Error("cannot read its size: " + ec.message(), ErrorKind::Io));
  if (size == 0) return {};
  std::array<unsigned char, kHeaderSize> h{};
  // The system's reason when the file cannot be opened: on Windows another program may hold it
  // without sharing, which is no damage.
  auto in = files::File::Open(file, files::File::Access::Read);
  if (!in) return fail(Error("cannot be opened: " + in.error().Text(), ErrorKind::Io));
  std::size_t got = 0;
  while (got < h.size()) {
    auto n = in->read(reinterpret_cast<char*>(h.data()) + got, h.size() - got);
    if (!n) return fail(Error("cannot be read: " + n.error().Text(), ErrorKind::Io));
    if (*n == 0) break;
    got += *n;
  }
  static constexpr char kMagic[] = "SQLite format 3";  // with its terminating zero: 16 bytes
  if (std::memcmp(h.data(), kMagic, std::min(got, sizeof kMagic)) != 0) return fail(damaged("not a SQLite database"));
  if (got < kHeaderSize) return fail(damaged(fmt::format("only {} bytes, shorter than a database header", got)));
  std::uint32_t pageSize = bigEndian(&h[16], 2);
  if (pageSize == 1) pageSize = 65536;
  if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) {
    return fail(damaged(fmt::format("page size {} in its header is impossible", pageSize)));
  }
  // The page count is only kept by writers since 2010; the counter beside it says whether it is.
  const std::uint32_t changeCounter = bigEndian(&h[24], 4);
  const std::uint32_t pages = bigEndian(&h[28], 4);
  const std::uint32_t validFor = bigEndian(&h[92], 4);
  if (pages != 0 && validFor == changeCounter) {
    const std::uint64_t needed = std::uint64_t{pages} * pageSize;
    if (size < needed) {
      return fail(
          damaged(fmt::format("{} bytes long where its header counts {} pages of {} bytes ({} bytes): cut short", size,
                              pages, pageSize, needed)));
    }
  }
  return {};
}

Result<void> checkPages(sql::Connection& conn) {
  static const std::string sql = fmt::format("PRAGMA quick_check({})", kFindingsReported);
  auto stmt = conn.Prepare(sql.c_str());
  if (!stmt) return fail(damaged(stmt.error().Text()));
  std::string findings;
  while (true) {
    auto row = stmt->Step();
    // SQLite gives up on some damage instead of describing it.
    if (!row) return fail(damaged(row.error().Text()));
    if (!*row) break;
    const std::string_view line = stmt->Bytes(0);
    if (line == "ok") continue;
    if (!findings.empty()) findings += "; ";
    findings += line;
  }
  if (!findings.empty()) return fail(damaged(findings));
  return {};
}

Result<void> checkFile(const fs::path& file) {
  if (auto r = checkHeader(file); !r) return r;
  std::error_code ec;
  if (fs::file_size(file, ec) == 0) return {};
  // A write cut short in the older journal mode leaves the file half-changed until opening rolls
  // it back from this journal; such a file is not damaged, and its pages are checked next time.
  fs::path journal = file;
  journal += "-journal";
  if (fs::exists(journal, ec) && fs::file_size(journal, ec) > 0 && !ec) return {};
  auto conn = sql::Connection::OpenUnchanging(file);
  if (!conn) return fail(damaged(conn.error().Text()));
  return checkPages(**conn);
}

fs::path newestGoodBackup(const fs::path& db) {
  for (const fs::path& b : backupsNewestFirst(db)) {
    if (checkFile(b)) return b;
  }
  return {};
}

std::string damageReport(const fs::path& db, const Error& damage) {
  const fs::path backup = newestGoodBackup(db);
  const std::string restore = backup.empty() ? std::string("no good backup of it was found")
                                             : "restore it from the newest good backup " + backup.string();
  return fmt::format("logbook {} is damaged ({}); {}", db.string(), damage.Text(), restore);
}

}  // namespace vorna::store
