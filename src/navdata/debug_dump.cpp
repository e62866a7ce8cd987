/*
 * Appends navdata lookups as JSON lines to one file shared by the whole process. gMu guards that
 * file, and each public function takes the lock itself. writeDebugRecord builds its text outside
 * the lock and passes it to writeDebugLine, which appends it.
 */
#include "navdata/debug_dump.h"

#include <cerrno>
#include <mutex>
#include <string>

#include "core/files.h"
#include "core/json_io.h"
#include "navdata/source.h"

namespace vorna::navdata {
namespace {
std::mutex gMu;  // the slot and every write: records never interleave
files::File gFile;

// The caller must hold gMu.
Result<void> closeLocked() {
  if (auto r = gFile.close(); !r) return fail(wrap("close navdata debug dump", r.error()));
  return {};
}
}  // namespace

// An earlier dump is closed first, so it stays closed even if the new path is empty or cannot be
// opened.
Result<void> EnableDebugDump(const std::filesystem::path& path) {
  std::lock_guard lock(gMu);
  (void)closeLocked();
  if (path.empty()) return {};
  auto opened = files::File::open(path, files::File::Access::Append, std::filesystem::perms(0600));
  if (!opened) {
    return fail(wrap("open navdata debug dump",
                     Error("open " + files::utf8FromPath(path) + ": " + opened.error().text(), ErrorKind::Io)));
  }
  gFile = std::move(*opened);
  return {};
}

Result<void> CloseDebugDump() {
  std::lock_guard lock(gMu);
  return closeLocked();
}

// The answer can be outdated once the lock is released, so writeDebugLine checks again.
bool dumpEnabled() {
  std::lock_guard lock(gMu);
  return gFile.isOpen();
}

void writeDebugRecord(std::string_view source, std::string_view icao, const Airport& airport,
                      std::string_view rawMsfsJson, std::string_view error) {
  // Saves building the JSON while the dump is off. The lock must not be held here, as
  // writeDebugLine takes the same non-recursive mutex.
  if (!dumpEnabled()) return;
  std::string line;
  json::Writer w(line);
  w.beginObject();
  w.plainKey("ts");
  w.instant(std::chrono::system_clock::now());
  w.plainKey("source");
  w.string(source);
  w.plainKey("icao");
  w.string(icao);
  w.plainKey("airport");
  writeValue(w, airport);
  if (!rawMsfsJson.empty()) {
    w.plainKey("raw_msfs");
    // Inserted as it stands, so it must already be valid JSON.
    w.raw(rawMsfsJson);
  }
  if (!error.empty()) {
    w.plainKey("error");
    w.string(error);
  }
  w.endObject();
  writeDebugLine(line);
}

void writeDebugLine(std::string_view jsonObject) {
  std::lock_guard lock(gMu);
  if (!gFile.isOpen()) return;
  std::string line(jsonObject);
  line += '\n';
  // One write per line so concurrent readers never see half a record.
  (void)gFile.writeAll(line);
}

}  // namespace vorna::navdata
