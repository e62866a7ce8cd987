// Makes the logbooks the figures at scale are measured on: <folder>/logbook-<n>.db for each n given
// (1000, 10000 and 50000 when none is), the same bytes of payload every time.
// Usage: vorna_bench_logbooks <folder> [n ...]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_logbook.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder> [flights ...]\n", argv[0]);
    return 2;
  }
  std::vector<int> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {1000, 10000, 50000};
  for (int n : sizes) {
    const std::filesystem::path path = std::filesystem::path(argv[1]) / ("logbook-" + std::to_string(n) + ".db");
    auto made = vorna::bench::makeLogbook(path, n);
    if (!made) {
      std::fprintf(stderr, "%s: %s\n", path.string().c_str(), made.error().Text().c_str());
      return 1;
    }
    std::printf("%s: %lld flights, %.0f MB, %.1f KB of payload per flight, made in %.1f s\n", path.string().c_str(),
                static_cast<long long>(made->flights), static_cast<double>(made->fileBytes) / 1e6,
                made->payloadBytesPerFlight / 1e3, made->seconds);
  }
  return 0;
}
