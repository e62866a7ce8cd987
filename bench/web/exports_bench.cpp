// The downloads: the GPX and KML of a flight with 30,000 trail points (the most the recorder keeps
// near the ground, with its periodic samples beside them), written by the track writers and served
// through the handler from the store; and the CSV of every flight of a logbook of 50,000 typical
// flights that carry recorded payloads (bench_logbook.h), plain and extended. Answers are drained
// through the handler's content provider in the process (no socket), so the figures are the
// server's work.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>

#include "core/instant.h"
#include "served_logbook.h"
#include "web/track_export.h"

namespace {

using namespace vorna;

constexpr int kLogbookFlights = 50000;
constexpr int kTrailPoints = 30000;

const Instant kStart = *parseRFC3339("2026-01-01T10:00:00Z");

// A long flight: a sample every 10 s for five hours and 30,000 detailed points (0.2 s apart)
// around take-off and landing, positions with noise so the numbers print at full length.
logbook::Entry longFlight() {
  std::mt19937 rng(11);
  std::normal_distribution<double> noise(0, 1);
  logbook::Entry e;
  e.ID = "long-flight";
  e.Date = kStart;
  e.DepartureICAO = "EDDF";
  e.ArrivalICAO = "KJFK";
  e.AircraftType = "A359";
  e.Remarks = "long & <detailed>";
  std::vector<aviation::PhaseRecord> samples(1800);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    auto& p = samples[i];
    p.PhaseName = i < 200 ? "Climb" : i > 1600 ? "Descent" : "Cruise";
    p.Timestamp = kStart + std::chrono::seconds(10 * i);
    p.Latitude = std::round((50.03 - i * 0.005 + noise(rng) * 1e-4) * 1e6) / 1e6;
    p.Longitude = std::round((8.57 - i * 0.045 + noise(rng) * 1e-4) * 1e6) / 1e6;
    p.AltMSL = std::round(i < 200 ? i * 180.0 : i > 1600 ? (1800 - i) * 180.0 : 36000);
  }
  std::vector<aviation::LandingPoint> trail(kTrailPoints);
  for (std::size_t i = 0; i < trail.size(); ++i) {
    const bool landing = i >= trail.size() / 2;
    const std::size_t k = landing ? i - trail.size() / 2 : i;
    auto& p = trail[i];
    p.Timestamp = (landing ? kStart + std::chrono::hours(5) - std::chrono::minutes(30) : kStart) +
                  std::chrono::milliseconds(100 + 200 * k);
    p.Latitude = std::round(((landing ? 40.6 : 50.03) + k * 1e-5 + noise(rng) * 1e-7) * 1e6) / 1e6;
    p.Longitude = std::round(((landing ? -73.8 : 8.57) + k * 1.5e-5 + noise(rng) * 1e-7) * 1e6) / 1e6;
    p.AltMSL = std::round(std::max(0.0, 3000.0 - k * 0.2 + noise(rng)) * 10) / 10;
  }
  e.Telemetry = std::move(samples);
  e.LandingTrail = std::move(trail);
  e.Phases = std::vector<aviation::PhaseRecord>{(*e.Telemetry)[0], (*e.Telemetry)[200], (*e.Telemetry)[1601]};
  return e;
}

void writeTrack(benchmark::State& state, web::TrackFormat format) {
  const logbook::Entry e = longFlight();
  std::size_t bytes = 0, points = 0;
  for (auto _ : state) {
    const auto track = web::flightTrack(e);
    std::string out = web::trackDocumentHead(format, web::flightTrackName(e));
    web::appendFlightTrack(out, format, e, track);
    out += web::trackDocumentTail(format);
    bytes = out.size();
    points = track.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["points"] = static_cast<double>(points);
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["points/s"] = benchmark::Counter(static_cast<double>(points),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

void BM_GPXOfA30000PointFlight(benchmark::State& s) { writeTrack(s, web::TrackFormat::GPX); }
void BM_KMLOfA30000PointFlight(benchmark::State& s) { writeTrack(s, web::TrackFormat::KML); }

// A logbook of 50,000 recorded flights (bench_logbook.h, payloads of tens of KB each) and the long
// flight.
struct Fixture : bench::ServedLogbook {
  Fixture() : ServedLogbook("vorna-exports-bench", kLogbookFlights) {
    logbook::Entry e = longFlight();
    e.Date = kStart + std::chrono::hours(24 * 365);  // the newest
    if (!store->Insert(e)) std::abort();
    Serve();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void download(benchmark::State& state, const std::string& target) {
  auto& f = fixture();
  const httplib::Request req = bench::getRequest(target);
  long long bytes = 0;
  for (auto _ : state) {
    httplib::Response res;
    f.handler(req, res);
    bytes = res.status == -1 || res.status == 200 ? bench::drainAnswer(res) : -1;
    if (bytes < 0) {
      state.SkipWithError("download failed");
      break;
    }
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["bytes/s"] = benchmark::Counter(static_cast<double>(bytes),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ServedGPXOfA30000PointFlight(benchmark::State& s) { download(s, "/export/gpx?id=long-flight"); }
void BM_ServedKMLOfA30000PointFlight(benchmark::State& s) { download(s, "/export/kml?id=long-flight"); }
void BM_CSVOfEveryFlight(benchmark::State& s) { download(s, "/export/csv"); }
void BM_ExtendedCSVOfEveryFlight(benchmark::State& s) { download(s, "/export/csv?form=extended"); }
void BM_GPXOfAView(benchmark::State& s) { download(s, "/export/gpx?q=crosswind"); }

BENCHMARK(BM_GPXOfA30000PointFlight)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KMLOfA30000PointFlight)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServedGPXOfA30000PointFlight)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServedKMLOfA30000PointFlight)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CSVOfEveryFlight)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtendedCSVOfEveryFlight)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_GPXOfAView)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
