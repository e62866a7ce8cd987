/*
 * Appends navdata records to one process-wide file, one JSON object per line. enableDebugDump
 * opens the file and closeDebugDump closes it; writeDebugRecord builds a line and passes it to
 * writeDebugLine, which does the write. Write errors are dropped, so a failing dump does not
 * disturb the lookup being recorded.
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
  if (auto r = gFile.Close(); !r) return fail(wrap("close navdata debug dump", r.error()));
  return {};
}
}  // namespace

// A dump already open is closed first, so a second call switches files and an empty path turns the
// dump off.
Result<void> enableDebugDump(const std::filesystem::path& path) {
  std::lock_guard lock(gMu);
  (void)closeLocked();
  if (path.empty()) return {};
  auto opened = files::File::Open(path, files::File::Access::Append, std::filesystem::perms(0600));
  if (!opened) {
    return fail(wrap("open navdata debug dump",
                     Error("open " + files::utf8FromPath(path) + ": " + opened.error().Text(), ErrorKind::Io)));
  }
  gFile = std::move(*opened);
  return {};
}

Result<void> closeDebugDump() {
  std::lock_guard lock(gMu);
  return closeLocked();
}

bool dumpEnabled() {
  std::lock_guard lock(gMu);
  return gFile.IsOpen();
}

void writeDebugRecord(std::string_view source, std::string_view icao, const Airport& airport,
                      std::string_view rawMsfsJson, std::string_view error) {
  // Saves building the record while the dump is off. The lock is released again here, so
  // writeDebugLine repeats the check before it writes.
  if (!dumpEnabled()) return;
  std::string line;
  json::Writer w(line);
  w.BeginObject();
  w.PlainKey("ts");
  w.instant(std::chrono::system_clock::now());
  w.PlainKey("source");
  w.String(source);
  w.PlainKey("icao");
  w.String(icao);
  w.PlainKey("airport");
  writeValue(w, airport);
  if (!rawMsfsJson.empty()) {
    w.PlainKey("raw_msfs");
    // Inserted unescaped, so it must be valid JSON without line breaks to keep the record on one
    // line.
    w.Raw(rawMsfsJson);
  }
  if (!error.empty()) {
    w.PlainKey("error");
    w.String(error);
  }
  w.EndObject();
  writeDebugLine(line);
}

void writeDebugLine(std::string_view jsonObject) {
  std::lock_guard lock(gMu);
  if (!gFile.IsOpen()) return;
  std::string line(jsonObject);
  line += '\n';
  // One write per line so concurrent readers never see half a record.
  (void)gFile.WriteAll(line);
}

}  // namespace vorna::navdata
