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
  std::normal_distribution<double> noise(0, 1);
  std::vector<aviation::LandingPoint> out(800);
  double agl = 800, lat = 48.05, lon = 16.45;
  for (std::size_t i = 0; i < out.size(); ++i) {
    agl = std::max(0.0, agl - 2 + noise(rng));
    lat += 1e-5 + noise(rng) * 1e-7;
    lon += 1.5e-5 + noise(rng) * 1e-7;
    auto& p = out[i];
    p.Timestamp = start + std::chrono::milliseconds(200 * i);
    p.Latitude = std::round(lat * 1e6) / 1e6;
    p.Longitude = std::round(lon * 1e6) / 1e6;
    p.AltAGL = std::round(agl * 10) / 10;
    p.Speed = std::round((speedKt + noise(rng)) * 10) / 10;
    p.VS = std::round(vsFpm + noise(rng) * 30);
    p.OnGround = agl == 0;
  }
  return out;
}

}  // namespace vorna::bench
