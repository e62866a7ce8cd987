// Test helper: runs the logbook migration on a file and ends the process on the spot (no
// rollback, no close) once SQLite has run `steps` virtual-machine steps, the way a kill
// or a power cut would stop it. With 0 it runs to the end and prints how many it took.
// Usage: store_migration_killer <logbook path> <steps>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "store/schema.h"
#include "store/sql.h"

namespace {
long long ticks = 0;
long long killAt = 0;

int onProgress(void*) {
  if (++ticks == killAt) ::_exit(9);
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  using namespace vorna;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <logbook path> <steps>\n", argv[0]);
    return 2;
  }
  killAt = std::atoll(argv[2]);
  auto db = store::sql::Connection::Open(argv[1], false, 5000);
  if (!db) return 1;
  sqlite3_progress_handler((*db)->Handle(), 1, onProgress, nullptr);
  if (auto r = store::migrate(**db); !r) {
    std::fprintf(stderr, "%s\n", r.error().Text().c_str());
    return 1;
  }
  std::printf("%lld\n", ticks);
  return 0;
}
