// Logbook figures: storing a long flight, reading a logbook of 10,000 flights, opening it (backup
// and migration included), and how much the codec shrinks flight payloads.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <random>

#include "../../tests/store/sample_flight.h"
#include "core/json_io.h"
#include "logbook/entry_json.h"
#include "store/codec/codec.h"
#include "store/integrity.h"
#include "store/schema.h"
#include "store/sqlite.h"

namespace {

namespace fs = std::filesystem;
using namespace vorna;
using store::testing::at;
using store::testing::sampleFlight;

constexpr int kFlights = 10000;
// A typical recorded flight of an hour and a half: telemetry every 15 s in cruise and more often
// near the ground, a detailed trail of a few minutes around takeoff and landing.
constexpr std::size_t kTypicalSamples = 400;
constexpr std::size_t kTypicalTrail = 1500;

// Samples the way the recorder rounds them (whole feet, tenths of knots and degrees, six decimals of
// position), from a flight path with sensor noise, so the compression figures are not flattered
// by perfectly regular numbers.
double round(double v, double step) { return std::round(v / step) * step; }

std::vector<aviation::PhaseRecord> realisticTelemetry(std::size_t n, std::mt19937& rng) {
  std::normal_distribution<double> noise(0, 1);
  std::vector<aviation::PhaseRecord> out;
  double alt = 400, speed = 150, heading = 250, lat = 50.0333, lon = 8.5705;
  const Instant start = at(2025, 1, 1, 10, 0, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const double progress = static_cast<double>(i) / static_cast<double>(n);
    const double target = progress < 0.2   ? 36000 * progress / 0.2
                          : progress > 0.8 ? 36000 * (1 - progress) / 0.2
                                           : 36000;
    alt += (target - alt) * 0.3 + noise(rng) * 15;
    speed += ((progress < 0.1 || progress > 0.9) ? 160 - speed : 280 - speed) * 0.2 + noise(rng) * 1.5;
    heading += noise(rng) * 0.8;
    lat += std::cos(heading * 0.01745) * 0.012 + noise(rng) * 1e-5;
    lon += std::sin(heading * 0.01745) * 0.018 + noise(rng) * 1e-5;
    aviation::PhaseRecord p;
    p.Phase = progress < 0.2 ? 5 : progress > 0.8 ? 7 : 6;
    p.PhaseName = p.Phase == 5 ? "Climb" : p.Phase == 7 ? "Descent" : "Cruise";
    p.Timestamp = start + std::chrono::seconds(15 * i);
    p.AltMSL = round(alt, 1);
    p.AltAGL = round(std::max(0.0, alt - 350 + noise(rng) * 40), 1);
    p.Speed = round(speed, 0.1);
    p.Heading = round(std::fmod(heading + 360, 360), 0.1);
    p.Latitude = round(lat, 1e-6);
    p.Longitude = round(lon, 1e-6);
    p.Flaps = progress < 0.05 || progress > 0.95 ? 0.5 : 0;
    p.Gear = progress < 0.03 || progress > 0.97 ? 1 : 0;
    out.push_back(p);
  }
  return out;
}

std::vector<aviation::LandingPoint> realisticTrail(std::size_t n, std::mt19937& rng) {
  std::normal_distribution<double> noise(0, 1);
  std::vector<aviation::LandingPoint> out;
  double agl = 1500, vs = -750, speed = 140, heading = 292.4, lat = 48.05, lon = 16.45;
  const Instant start = at(2025, 1, 1, 11, 20, 0);
  for (std::size_t i = 0; i < n; ++i) {
    vs += noise(rng) * 25 - (vs + 700) * 0.05;
    agl = std::max(0.0, agl + vs / 60 * 0.2);
    speed += noise(rng) * 0.4 - (agl == 0 ? 0.8 : 0);
    heading += noise(rng) * 0.15;
    lat += std::cos(heading * 0.01745) * 0.00001 * speed / 140;
    lon += std::sin(heading * 0.01745) * 0.000015 * speed / 140;
    aviation::LandingPoint p;
    p.Timestamp = start + std::chrono::milliseconds(200 * i);
    p.Latitude = round(lat, 1e-6);
    p.Longitude = round(lon, 1e-6);
    p.AltAGL = round(agl, 0.1);
    p.AltMSL = round(agl + 600, 0.1);
    p.Speed = round(speed, 0.1);
    p.VS = round(agl == 0 ? 0 : vs, 1);
    p.Heading = round(heading, 0.1);
    p.OnGround = agl == 0;
    p.Flaps = 0.75;
    p.Gear = 1;
    out.push_back(p);
  }
  return out;
}

logbook::Entry typicalFlight(Instant date, std::size_t trail, std::size_t samples, std::mt19937& rng) {
  logbook::Entry e = sampleFlight(date, 0, 0);
  e.Telemetry = realisticTelemetry(samples, rng);
  e.LandingTrail = realisticTrail(trail, rng);
  // The runway-frame projections of the approach and the takeoff roll.
  std::normal_distribution<double> noise(0, 1);
  for (std::size_t i = 0; i < trail * 2 / 5; ++i) {
    const double t = static_cast<double>(i);
    e.LandingTrajectory.push_back({static_cast<std::int64_t>(i) * 200, round(-3000 + t * 12, 0.1),
                                   round(noise(rng) * 2, 0.01), round(std::max(0.0, 160 - t * 0.6), 0.1),
                                   round(760 - t * 0.6, 0.1), round(135 - t * 0.05, 0.1),
                                   round(-700 + noise(rng) * 30, 1), round(noise(rng), 0.1), t > 260});
  }
  e.TakeoffTrajectory.assign(e.LandingTrajectory.begin(), e.LandingTrajectory.begin() + static_cast<long>(trail / 4));
  return e;
}

// A scratch folder for the benchmark's logbooks, removed at exit.
struct ScratchDir {
  fs::path path = fs::temp_directory_path() / ("vorna-store-bench-" + std::to_string(::getpid()));
  ScratchDir() { fs::create_directories(path); }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const fs::path& benchDir() {
  static const ScratchDir dir;
  return dir.path;
}

// The logbook of 10,000 typical flights, made once.
store::SQLite& bigLogbook() {
  static std::unique_ptr<store::SQLite> db = [] {
    auto opened = store::SQLite::Open(benchDir() / "big" / "logbook.db");
    if (!opened) std::abort();
    std::mt19937 rng(1);
    // Each insert is its own transaction: one around them all would make every insert fail.
    for (int i = 0; i < kFlights; ++i) {
      // A handful of distinct flights, so the set-up takes seconds, not minutes.
      static std::vector<logbook::Entry> kinds;
      if (kinds.size() < 20) kinds.push_back(typicalFlight({}, kTypicalTrail, kTypicalSamples, rng));
      logbook::Entry e = kinds[static_cast<std::size_t>(i) % kinds.size()];
      e.Date = at(2015, 1, 1, 0, 0, 0) + std::chrono::hours(9 * i);
      if (!(*opened)->Insert(e)) std::abort();
    }
    return std::move(*opened);
  }();
  return *db;
}

void BM_InsertFlightWith30000TrailPoints(benchmark::State& state) {
  auto db = store::SQLite::Open(benchDir() / "insert" / "logbook.db");
  if (!db) std::abort();
  std::mt19937 rng(2);
  const logbook::Entry flight = typicalFlight(at(2025, 1, 1, 10, 0, 0), 30000, kTypicalSamples, rng);
  for (auto _ : state) {
    state.PauseTiming();
    logbook::Entry e = flight;
    state.ResumeTiming();
    if (!(*db)->Insert(e)) state.SkipWithError("insert failed");
  }
  state.counters["json_MB"] = static_cast<double>(json::toJSON(*flight.LandingTrail).size()) / 1e6;
}
BENCHMARK(BM_InsertFlightWith30000TrailPoints)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_List50(benchmark::State& state) {
  auto& db = bigLogbook();
  for (auto _ : state) {
    auto list = db.List(50, 0);
    if (!list || list->size() != 50) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_List50)->Unit(benchmark::kMillisecond);

// The part of List(50) that no JSON reader can save: reading the 50 rows' payloads and
// unpacking their Zstandard frames, without parsing a byte of the JSON inside.
void BM_List50PayloadsUnpackedOnly(benchmark::State& state) {
  auto& db = bigLogbook();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db.DB(),
                     "SELECT approaches_json, phases_json, phases_raw_json, telemetry_json, landing_trail_json, "
                     "analysis_json FROM flights JOIN flight_payloads USING (id) WHERE deleted = 0 "
                     "ORDER BY date DESC LIMIT 50",
                     -1, &stmt, nullptr);
  std::size_t jsonBytes = 0;
  std::string buffer;
  for (auto _ : state) {
    jsonBytes = 0;
    sqlite3_reset(stmt);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int col = 0; col < 6; ++col) {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, col));
        const std::string_view payload(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
        if (payload.empty()) continue;
        auto text = store::codec::payloadJSON(payload, buffer);
        if (!text) state.SkipWithError("unpack failed");
        else jsonBytes += text->size();
      }
    }
  }
  sqlite3_finalize(stmt);
  state.counters["json_MB"] = static_cast<double>(jsonBytes) / 1e6;
}
BENCHMARK(BM_List50PayloadsUnpackedOnly)->Unit(benchmark::kMillisecond);

void BM_ListSummaries50(benchmark::State& state) {
  auto& db = bigLogbook();
  for (auto _ : state) {
    auto list = db.ListSummaries(50, 0);
    if (!list || list->size() != 50) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_ListSummaries50)->Unit(benchmark::kMillisecond);

void BM_GetByID(benchmark::State& state) {
  auto& db = bigLogbook();
  auto some = db.ListSummaries(1, 5000);
  for (auto _ : state) {
    auto e = db.GetByID(some->front().ID);
    if (!e) state.SkipWithError("get failed");
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_GetByID)->Unit(benchmark::kMillisecond);

void BM_Totals(benchmark::State& state) {
  auto& db = bigLogbook();
  for (auto _ : state) {
    auto t = db.Totals();
    if (!t) state.SkipWithError("totals failed");
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_Totals)->Unit(benchmark::kMillisecond);

void BM_Count(benchmark::State& state) {
  auto& db = bigLogbook();
  for (auto _ : state) {
    auto n = db.Count();
    if (!n || *n != kFlights) state.SkipWithError("count failed");
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_Count)->Unit(benchmark::kMillisecond);

// Until Open returns: on a logbook that needs no migration the backup is copied in the background.
void BM_OpenWithBackupAndMigration(benchmark::State& state) {
  const fs::path path = bigLogbook().Path();
  state.counters["file_MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
  for (auto _ : state) {
    auto db = store::SQLite::Open(path);
    if (!db) state.SkipWithError("open failed");
    state.PauseTiming();
    db->reset();  // waits for the copy
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenWithBackupAndMigration)->Unit(benchmark::kMillisecond)->Iterations(5);

// Until the backup is complete as well: what an open that must migrate waits for, and how long
// the background copy takes.
void BM_OpenUntilBackupComplete(benchmark::State& state) {
  const fs::path path = bigLogbook().Path();
  for (auto _ : state) {
    auto db = store::SQLite::Open(path);
    if (!db) state.SkipWithError("open failed");
    (*db)->WaitForBackup();
    state.PauseTiming();
    db->reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenUntilBackupComplete)->Unit(benchmark::kMillisecond)->Iterations(5);

// The check of the file's header that every open makes before anything else: whether the file
// is cut short or is no database at all.
void BM_CheckHeader(benchmark::State& state) {
  const fs::path path = bigLogbook().Path();
  for (auto _ : state) {
    if (!store::checkHeader(path)) state.SkipWithError("header check failed");
  }
}
BENCHMARK(BM_CheckHeader)->Unit(benchmark::kMillisecond);

// SQLite's look over every page of the 10,000-flight logbook: what the background check at open
// takes before the first write may go ahead, and what an open that must migrate waits for.
void BM_CheckPages(benchmark::State& state) {
  const fs::path path = bigLogbook().Path();
  // The check reads the file alone; the logbook's own commits go there first.
  sqlite3_wal_checkpoint_v2(bigLogbook().DB(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  state.counters["file_MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
  for (auto _ : state) {
    if (auto r = store::checkFile(path); !r) state.SkipWithError(r.error().Text().c_str());
  }
}
BENCHMARK(BM_CheckPages)->Unit(benchmark::kMillisecond)->Iterations(3);

// The migration alone on the 10,000-flight logbook (already current: what every start runs).
void BM_MigrateOnly(benchmark::State& state) {
  const fs::path path = bigLogbook().Path();
  for (auto _ : state) {
    auto conn = store::sql::Connection::Open(path, false, store::kBusyTimeoutMs);
    if (!conn || !store::migrate(**conn)) state.SkipWithError("migrate failed");
  }
}
BENCHMARK(BM_MigrateOnly)->Unit(benchmark::kMillisecond);

template <typename T>
void shrink(benchmark::State& state, const T& value) {
  const std::string json = json::toJSON(value);
  std::size_t packed = 0;
  for (auto _ : state) {
    auto p = store::codec::Encode(value);
    packed = p->size();
    benchmark::DoNotOptimize(p);
  }
  state.counters["json_KB"] = static_cast<double>(json.size()) / 1e3;
  state.counters["ratio"] = static_cast<double>(json.size()) / static_cast<double>(packed);
}

void BM_EncodeTelemetry(benchmark::State& state) {
  std::mt19937 rng(3);
  shrink(state, realisticTelemetry(kTypicalSamples, rng));
}
BENCHMARK(BM_EncodeTelemetry)->Unit(benchmark::kMillisecond);

void BM_EncodeLandingTrail(benchmark::State& state) {
  std::mt19937 rng(4);
  shrink(state, realisticTrail(kTypicalTrail, rng));
}
BENCHMARK(BM_EncodeLandingTrail)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
