// The landings page over 10,000 landings, each flight carrying a recorded landing trail and its
// runway analysis as real ones do: the whole page (every landing listed, averages, summaries and
// the chart's series), a filtered page, and the store's read underneath. Pages are built in the
// process through the server's handler (no socket), so the figures are the server's work.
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
#include "store/sqlite.h"
#include "web/server.h"
#include "web/store_flights.h"

#include "page_bench.h"

namespace {

using namespace vorna;
namespace fs = std::filesystem;

constexpr int kLandings = 10000;

// A detailed trail with noise, so the payload the query must not read has a realistic size.
logbook::Entry landing(int i, const std::vector<aviation::LandingPoint>& trail) {
  static const char* const kTypes[] = {"C172", "A20N", "B738", "DA40", "TBM9", "A359", "E190"};
  static const char* const kAirports[] = {"EDDF", "EGLL", "LFPG", "KJFK", "KBOS", "LOWW", "EHAM", "LSZH", "KSEA"};
  logbook::Entry e;
  e.Date = *parseRFC3339("2026-12-01T10:00:00Z") - std::chrono::hours(5) * i;
  e.DepartureICAO = kAirports[i % 9];
  e.ArrivalICAO = kAirports[(i * 4 + 1) % 9];
  e.AircraftType = kTypes[i % 7];
  e.DayLandings = 1;
  e.FullStops = 1;
  e.TouchdownRate = 60 + (i * 37) % 500;
  e.TouchdownGForce = 1.05 + (i % 9) * 0.05;
  e.LandingTrail = trail;
  aviation::LandingAnalysis a;
  a.AirportIdent = e.ArrivalICAO;
  a.RunwayIdent = "27L";
  a.TouchdownDistM = 150 + (i * 53) % 900;
  a.CenterlineDevM = ((i * 7) % 41 - 20) / 4.0;
  e.LandingAnalysis = a;
  e.CenterlineDeviationM = a.CenterlineDevM;
  e.LandingQuality = aviation::LandingQuality{20 + (i * 11) % 68, 0, 0, 0, 0};
  e.ApproachStability = aviation::ApproachStability{.Score = (i * 3) % 41};
  return e;
}

struct Fixture {
  fs::path dir = fs::temp_directory_path() / ("vorna-landings-bench-" + std::to_string(::getpid()));
  std::shared_ptr<store::SQLite> store;
  std::shared_ptr<web::Server> server;
  web::HandlerFunc handler;

  Fixture() {
    fs::create_directories(dir);
    auto db = store::SQLite::Open(dir / "logbook.db");
    if (!db) std::abort();
    store = std::move(*db);
    std::mt19937 rng(7);
    std::vector<std::vector<aviation::LandingPoint>> trails;
    for (int k = 0; k < 8; ++k)
      trails.push_back(bench::noisyLandingTrail(rng, *parseRFC3339("2026-01-01T10:00:00Z"), 70, -500));
    // Each insert is its own transaction (the payloads' table cannot be written inside an outer
    // one); the file's syncs are left out while filling.
    sqlite3_exec(store->DB(), "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    for (int i = 0; i < kLandings; ++i) {
      logbook::Entry e = landing(i, trails[static_cast<std::size_t>(i) % trails.size()]);
      if (!store->Insert(e)) std::abort();
    }
    sqlite3_exec(store->DB(), "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    std::error_code ec;
    std::fprintf(
        stderr, "logbook of %d landings: %.0f MB\n", kLandings,
        static_cast<double>(fs::file_size(dir / "logbook.db", ec) + fs::file_size(dir / "logbook.db-wal", ec)) / 1e6);
    auto s = web::newServer(std::make_shared<web::StoreFlights<store::SQLite>>(store), nullptr, "1.1.15", nullptr,
                            nullptr, "en",
                            web::ServerConfig{"127.0.0.1:5111 (auto)", 19870, (dir / "logbook.db").string()}, nullptr);
    if (!s) std::abort();
    server = *s;
    handler = server->Handler();
  }
  ~Fixture() {
    store->Close();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void page(benchmark::State& state, const std::string& target) { bench::servePage(state, fixture().handler, target); }

void BM_LandingsPageAll(benchmark::State& s) { page(s, "/landings"); }
void BM_LandingsPageByType(benchmark::State& s) { page(s, "/landings?type=C172"); }
void BM_LandingsPageByTypeAndAirport(benchmark::State& s) { page(s, "/landings?type=C172&airport=EGLL"); }

void BM_StoreLandingsAll(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto r = f.store->Landings({});
    if (!r || r->size() != kLandings) state.SkipWithError("landings failed");
  }
}

BENCHMARK(BM_LandingsPageAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LandingsPageByType)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LandingsPageByTypeAndAirport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreLandingsAll)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
