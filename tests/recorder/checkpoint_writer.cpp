// Test helper: writes two different flight checkpoints into a directory, one after the other,
// until it is killed, and reports each finished write on standard output, unbuffered.
// Usage: checkpoint_writer <directory>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "checkpoint_samples.h"
#include "telemetry/checkpoint.h"

int main(int argc, char** argv) {
  using namespace vorna::telemetry;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
    return 2;
  }
  const FlightCheckpoint versions[] = {testing::largeCheckpoint(0), testing::largeCheckpoint(1)};
  for (unsigned long n = 0;; ++n) {
    if (auto r = writeCheckpoint(argv[1], versions[n % 2]); !r) {
      std::fprintf(stderr, "%s\n", r.error().Text().c_str());
      return 1;
    }
    const std::string line = "wrote " + std::to_string(n % 2) + "\n";
    if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
  }
}
