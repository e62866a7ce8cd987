#pragma once
// What the page benchmarks share: building a page through the server's handler (no socket) and a
// recorded landing trail with noise, so the payloads a page must not read keep a realistic size.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "../scale/bench_logbook.h"
#include "aviation/flight.h"
#include "served_logbook.h"
#include "web/server.h"

namespace vorna::bench {

inline void servePage(benchmark::State& state, const web::HandlerFunc& handler, const std::string& target) {
  const httplib::Request req = getRequest(target);
  std::size_t bytes = 0;
  for (auto _ : state) {
    httplib::Response res;
    handler(req, res);
    if (res.status != 200 && res.status != -1) {
      state.SkipWithError("page failed");
      break;
    }
    bytes = res.body.size();
    benchmark::DoNotOptimize(res.body.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// 800 samples five a second, descending at about `vsFpm` to the ground at about `speedKt`.
inline std::vector<aviation::LandingPoint> noisyLandingTrail(std::mt19937& rng, Instant start, double speedKt,
                                                             double vsFpm) {
  return noisyTrail(rng, start, 800, speedKt, vsFpm);
}

}  // namespace vorna::bench
