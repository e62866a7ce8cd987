#include "navdata/debug_dump.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "core/files.h"
#include "core/json_io.h"
#include "navdata/source.h"

namespace vorna::navdata {
namespace {
std::mutex gMu;  // the slot and every write: records never interleave
int gFd = -1;

Result<void> closeLocked() {
  if (gFd < 0) return {};
  int rc = ::close(gFd);
  gFd = -1;
  if (rc != 0) return fail("close navdata debug dump: " + files::systemErrorText(errno), ErrorKind::Io);
  return {};
}
}  // namespace

Result<void> EnableDebugDump(const std::filesystem::path& path) {
  std::lock_guard lock(gMu);
  (void)closeLocked();
  if (path.empty()) return {};
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    return fail(wrap("open navdata debug dump",
                     Error("open " + path.string() + ": " + files::systemErrorText(errno), ErrorKind::Io)));
  }
  gFd = fd;
  return {};
}

Result<void> CloseDebugDump() {
  std::lock_guard lock(gMu);
  return closeLocked();
}

bool dumpEnabled() {
  std::lock_guard lock(gMu);
  return gFd >= 0;
}

void writeDebugRecord(std::string_view source, std::string_view icao, const Airport& airport,
                      std::string_view rawMsfsJson, std::string_view error) {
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
  if (gFd < 0) return;
  std::string line(jsonObject);
  line += '\n';
  // One write per line so concurrent readers never see half a record.
  (void)!::write(gFd, line.data(), line.size());
}

}  // namespace vorna::navdata
