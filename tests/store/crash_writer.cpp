// Test helper: stores flights into a logbook one after another and prints the id of each flight
// whose Insert returned success, unbuffered, so a test can kill it at any moment and know exactly
// which flights were reported stored. Usage: store_crash_writer <logbook path> <count>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sample_flight.h"
#include "store/sqlite.h"

int main(int argc, char** argv) {
  using namespace vorna;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <logbook path> <count>\n", argv[0]);
    return 2;
  }
  auto db = store::SQLite::Open(argv[1]);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().Text().c_str());
    return 1;
  }
  const int count = std::atoi(argv[2]);
  for (int i = 0; i < count; ++i) {
    logbook::Entry e = store::testing::sampleFlight(store::testing::at(2025, 1, 1, 0, 0, 0) + std::chrono::minutes(i),
                                                    3000, 400);
    if (auto r = (*db)->Insert(e); !r) {
      std::fprintf(stderr, "%s\n", r.error().Text().c_str());
      return 1;
    }
    const std::string line = e.ID + "\n";
    if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
  }
  return 0;
}
