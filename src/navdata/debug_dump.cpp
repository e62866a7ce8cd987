#include "navdata/debug_dump.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "core/files.h"

namespace vorna::navdata {
namespace {
std::mutex gMu;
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

void writeDebugLine(std::string_view jsonObject) {
  std::lock_guard lock(gMu);
  if (gFd < 0) return;
  std::string line(jsonObject);
  line += '\n';
  // One write per line so concurrent readers never see half a record.
  (void)!::write(gFd, line.data(), line.size());
}

}  // namespace vorna::navdata
