// The logbook page over 50,000 flights that each carry recorded payloads (telemetry, a detailed
// landing trail), as a pilot's logbook does after years: the first page, another order, a search,
// filters, and the store's view reads underneath. Pages are built in the process through the
// server's handler (no socket), so the figures are the server's work.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sqlite3.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "core/instant.h"
#include "served_logbook.h"
#include "store/sqlite.h"

#include "page_bench.h"

namespace {

using namespace vorna;
namespace fs = std::filesystem;

constexpr int kFlights = 50000;

// Recorded lists with noise, so their compressed payloads keep a realistic size (tens of KB).
std::vector<aviation::PhaseRecord> telemetry(std::mt19937& rng, Instant start) {
  std::normal_distribution<double> noise(0, 1);
  std::vector<aviation::PhaseRecord> out(600);
  double alt = 400, lat = 50.03, lon = 8.57;
  for (std::size_t i = 0; i < out.size(); ++i) {
    alt = std::max(0.0, alt + noise(rng) * 40 + (i < 150 ? 200 : i > 450 ? -200 : 0));
    lat += 0.01 + noise(rng) * 1e-4;
    lon += 0.015 + noise(rng) * 1e-4;
    auto& p = out[i];
    p.PhaseName = i < 150 ? "Climb" : i > 450 ? "Descent" : "Cruise";
    p.Timestamp = start + std::chrono::seconds(10 * i);
    p.AltMSL = std::round(alt);
    p.Speed = std::round((250 + noise(rng) * 3) * 10) / 10;
    p.Heading = std::round((90 + noise(rng)) * 10) / 10;
    p.Latitude = std::round(lat * 1e6) / 1e6;
    p.Longitude = std::round(lon * 1e6) / 1e6;
  }
  return out;
}

logbook::Entry flight(int i, const logbook::Entry& payloads) {
  static const char* const kTypes[] = {"C172", "A20N", "B738", "DA40", "TBM9", "A359", "E190"};
  static const char* const kAirports[] = {"EDDF", "EGLL", "LFPG", "KJFK", "KBOS", "LOWW", "EHAM", "LSZH", "KSEA"};
  logbook::Entry e = payloads;
  e.Date = *parseRFC3339("2026-12-01T10:00:00Z") - std::chrono::hours(2) * i;
  e.DepartureICAO = kAirports[i % 9];
  e.ArrivalICAO = kAirports[(i * 4 + 1) % 9];
  e.AircraftType = kTypes[i % 7];
  e.AircraftModel = std::string("Model ") + kTypes[i % 7];
  e.AircraftReg = "D-E" + std::to_string(100 + i % 300);
  e.Callsign = "VRN" + std::to_string(i);
  e.Simulator = i % 3 == 0 ? "X-Plane 12" : "MSFS 2024";
  e.FlightRules = i % 4 == 0 ? "VFR" : "IFR";
  e.RealTotalTime = 0.5 + (i % 10) * 0.25;
  e.SimTotalTime = e.RealTotalTime;
  e.NightTime = i % 6 == 0 ? 0.5 : 0;
  e.DayLandings = i % 6 == 0 ? 0 : 1;
  e.NightLandings = i % 6 == 0 ? 1 : 0;
  e.FullStops = 1;
  e.TouchdownRate = 80 + i % 400;
  e.TouchdownGForce = 1.1 + (i % 7) * 0.05;
  e.Remarks = i % 50 == 0 ? "checkride passed, crosswind 15 kt" : "";
  return e;
}

struct Fixture : bench::ServedLogbook {
  Fixture() : ServedLogbook("vorna-views-bench") {
    std::mt19937 rng(7);
    // A few distinct recorded flights lend their payloads to all; encoding each row still runs.
    std::vector<logbook::Entry> kinds(8);
    for (auto& k : kinds) {
      const Instant t = *parseRFC3339("2026-01-01T10:00:00Z");
      k.Telemetry = telemetry(rng, t);
      k.LandingTrail = bench::noisyLandingTrail(rng, t, 135, -700);
      k.Phases = std::vector<aviation::PhaseRecord>(k.Telemetry->begin(), k.Telemetry->begin() + 8);
    }
    fill(kFlights, [&](int i) { return flight(i, kinds[static_cast<std::size_t>(i) % kinds.size()]); });
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void page(benchmark::State& state, const std::string& target) { bench::servePage(state, fixture().handler, target); }

void BM_LogbookPageNewest(benchmark::State& s) { page(s, "/logbook"); }
void BM_LogbookPageLast(benchmark::State& s) { page(s, "/logbook?page=1000"); }
void BM_LogbookPageByTouchdownRate(benchmark::State& s) { page(s, "/logbook?sort=rate"); }
void BM_LogbookPageSearch(benchmark::State& s) { page(s, "/logbook?q=vrn4711"); }
void BM_LogbookPageSearchRemarks(benchmark::State& s) { page(s, "/logbook?q=crosswind"); }
void BM_LogbookPageFiltered(benchmark::State& s) { page(s, "/logbook?type=C172&light=night&rules=VFR"); }
void BM_TotalsByMonth(benchmark::State& s) { page(s, "/api/logbook/totals?group=month"); }

void BM_StoreBrowseNewest50(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto r = f.store->Browse({});
    if (!r || r->size() != 50) state.SkipWithError("browse failed");
  }
}

void BM_StoreBrowseSearch(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto r = f.store->Browse({.Filter = {.Search = "vrn4711"}});
    if (!r || r->size() != 11) state.SkipWithError("search failed");  // VRN4711 and VRN47110 to VRN47119
  }
}

BENCHMARK(BM_LogbookPageNewest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogbookPageLast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogbookPageByTouchdownRate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogbookPageSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogbookPageSearchRemarks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogbookPageFiltered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TotalsByMonth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreBrowseNewest50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreBrowseSearch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
