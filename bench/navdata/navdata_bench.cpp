// Navdata and runway analysis: parsing a global-size apt.dat into the cache (generated here, about
// 300 MB, from the real runway ends of the test fixture repeated and varied, never kept), a cached
// airport look-up, and the whole runway analysis at the end of a flight with a 30,000-point trail.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "aviation/runway_fixture.h"
#include "core/log.h"
#include "navdata/msfs_fakes.h"
#include "navdata/msfs_source.h"
#include "navdata/resolver.h"
#include "navdata/xplane_source.h"
#include "telemetry/recorder.h"

namespace {

namespace fs = std::filesystem;
using namespace vorna;

const fs::path kWork = fs::temp_directory_path() / "vorna-navdata-bench";
const fs::path kAptDat = kWork / "apt.dat";
constexpr std::size_t kTargetBytes = 300u << 20;

// Airports made of the fixture's runways moved about the globe, each with the taxiway, pavement
// and sign rows that make up most of the real file.
std::size_t generateAptDat() {
  fs::create_directories(kWork);
  std::FILE* out = std::fopen(kAptDat.c_str(), "w");
  const auto ends = testfixture::fixtureRunwayEnds();
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> shift(-0.5, 0.5);
  std::size_t bytes = 0;
  bytes += std::fprintf(out, "I\n1200 Generated for the benchmark\n\n");
  char line[512];
  for (int n = 0; bytes < kTargetBytes; ++n) {
    const double dlat = shift(rng), dlon = shift(rng);
    bytes += std::fprintf(out, "1 %d 1 0 X%05d Generated Airport Number %d\n", n % 5000, n, n);
    bytes += std::fprintf(out, "1302 city Somewhere\n1302 country Nowhere\n");
    const std::size_t first = static_cast<std::size_t>(n % 10) * 2;
    for (std::size_t k = first; k + 1 < ends.size() && k < first + 4; k += 2) {
      const auto& a = ends[k];
      bytes += std::fprintf(out,
                            "100 %.2f 1 0 0.25 1 2 1 %s %.8f %.8f %.2f 0.00 3 0 1 0 %s %.8f %.8f %.2f 0.00 3 0 1 0\n",
                            a.WidthFt * 0.3048, a.RunwayIdent.c_str(), a.Latitude + dlat, a.Longitude + dlon,
                            a.DisplacedThresholdFt * 0.3048, a.OppositeIdent.c_str(), a.OppositeLatitude + dlat,
                            a.OpositeLongitude + dlon, a.OppositeDisplacedThresholdFt * 0.3048);
    }
    for (int t = 0; t < 24; ++t) {
      bytes += std::fprintf(out, "110 1 0.25 150.29 Taxiway %d\n", t);
      for (int node = 0; node < 10; ++node) {
        const int len = std::snprintf(line, sizeof line, "%d %.8f %.8f %.8f %.8f\n", node == 9 ? 113 : 112,
                                      47.4 + dlat + node * 1e-4, -122.3 + dlon + t * 1e-4, 47.4 + node * 1e-4,
                                      -122.3 + t * 1e-4);
        std::fwrite(line, 1, static_cast<std::size_t>(len), out);
        bytes += static_cast<std::size_t>(len);
      }
    }
    bytes += std::fprintf(out, "1300 47.44 -122.30 90.00 gate jets Gate A1\n20 47.44 -122.30 90.00 0 2 {@Y}A1\n");
  }
  bytes += std::fprintf(out, "99\n");
  std::fclose(out);
  return bytes;
}

void BM_ParseAptDatIntoCache(benchmark::State& state) {
  const std::size_t bytes = generateAptDat();
  std::int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(kWork / "navdata.db");
    fs::remove(kWork / "navdata.db-wal");
    auto src = navdata::XPlaneSource::New(kWork / "navdata.db", kAptDat.string(), [] { return std::string(); });
    state.ResumeTiming();
    auto a = (*src)->LookupAirport(Context(), "X00001");  // the first look-up parses the file
    if (!a) state.SkipWithError(a.error().Text().c_str());
    ++n;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * n);
  state.counters["file_MB"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(BM_ParseAptDatIntoCache)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CachedAirportLookup(benchmark::State& state) {
  // The cache made by the parse benchmark; a fresh source only compares the file's time.
  auto src = navdata::XPlaneSource::New(kWork / "navdata.db", kAptDat.string(), [] { return std::string(); });
  (void)(*src)->LookupAirport(Context(), "X00000");
  std::mt19937 rng(3);
  char ident[16];
  for (auto _ : state) {
    std::snprintf(ident, sizeof ident, "x%05u", static_cast<unsigned>(rng() % 20000));
    auto a = (*src)->LookupAirport(Context(), ident);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_CachedAirportLookup)->Unit(benchmark::kMicrosecond);

// A 30,000-point detailed trail: takeoff roll on KSEA 16L, then the final approach and rollout on
// 34R, with the segments the recorder marks.
logbook::Entry longFlight() {
  using aviation::LandingPoint;
  const auto dep = testfixture::fixtureEnd("KSEA", "16L");
  const auto arr = testfixture::fixtureEnd("KSEA", "34R");
  const testfixture::RunwayFrame depFrame(dep), arrFrame(arr);
  std::vector<LandingPoint> trail;
  auto point = [&](const testfixture::RunwayFrame& f, double along, double agl, double heading, int i) {
    const auto p = f.At(along, 2);
    LandingPoint lp;
    lp.Timestamp = Instant{} + std::chrono::milliseconds(1700000000000LL + 200LL * i);
    lp.Latitude = p.lat;
    lp.Longitude = p.lon;
    lp.AltAGL = agl;
    lp.OnGround = agl <= 0;
    lp.VS = agl > 0 ? -700 : 0;
    lp.Speed = 140;
    lp.Heading = heading;
    lp.Gear = 1;
    lp.Flaps = 1;
    return lp;
  };
  for (int i = 0; i < 5000; ++i) trail.push_back(point(depFrame, 0.5 * i, 0, dep.HeadingDegT, i));
  for (int i = 0; i < 20000; ++i) {
    trail.push_back(point(arrFrame, -9000 + 0.45 * i, (9000 - 0.45 * i) * 0.0524 / 0.3048, arr.HeadingDegT, 5000 + i));
  }
  for (int i = 0; i < 5000; ++i) trail.push_back(point(arrFrame, 10 + 0.3 * i, 0, arr.HeadingDegT, 25000 + i));
  logbook::Entry e;
  e.Simulator = "MSFS2024";
  e.DepartureICAO = e.ArrivalICAO = "KSEA";
  const auto td = arrFrame.At(10, 2);
  e.TouchdownLat = td.lat;
  e.TouchdownLon = td.lon;
  e.TouchdownHeading = arr.HeadingDegT;
  e.TouchdownRate = 150;
  const auto rot = depFrame.At(1200, 2), lift = depFrame.At(1500, 2);
  e.RotationLat = rot.lat;
  e.RotationLon = rot.lon;
  e.RotationHeading = dep.HeadingDegT;
  e.LiftoffLat = lift.lat;
  e.LiftoffLon = lift.lon;
  e.LandingTrail = trail;
  e.TrailSegments = {
      {"departure_takeoff", 0, 0, 5000}, {"approach", 0, 5000, 25000}, {"landing_rollout", 0, 25000, 30000}};
  return e;
}

void BM_FlightEndAnalysis30000Points(benchmark::State& state) {
  auto msfs = std::make_shared<navdata::testing::FakeMSFS>();
  auto source = std::make_shared<navdata::MSFSSource>([msfs] { return msfs; });
  const auto resolver = navdata::newResolver({source});
  const logbook::Entry flight = longFlight();
  logbook::Entry warm = flight;
  telemetry::analyseRunways(warm, resolver.get());  // the airport is in the cache, as after a prefetch
  for (auto _ : state) {
    state.PauseTiming();
    logbook::Entry done = flight;
    state.ResumeTiming();
    telemetry::analyseRunways(done, resolver.get());
    if (!done.LandingAnalysis || !done.TakeoffAnalysis) state.SkipWithError("no analysis");
    benchmark::DoNotOptimize(done);
  }
}
BENCHMARK(BM_FlightEndAnalysis30000Points)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  vorna::log::setOutputs({});  // the analysis logs every run; the figures are what matters here
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(kWork, ignored);  // the generated file is never kept
  return 0;
}
