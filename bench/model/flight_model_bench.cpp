// Speed of the per-frame phase detection and of writing and reading a large logbook entry.
// Targets: PhaseDetector::Update well under 1 µs per frame; an entry with 30,000 trail points
// and 2,000 telemetry samples written in under 20 ms and read back in under 30 ms.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "logbook/entry_json.h"
#include "telemetry/heading.h"
#include "telemetry/phase_detector.h"

namespace {

using namespace vorna;

// Both data builders count their timestamps from this fixed instant, so the generated data does
// not depend on the clock.
const Instant kStart = parseRFC3339("2024-05-01T10:00:00Z").value();

// A whole flight at 5 frames per second: taxi, takeoff roll, climb, cruise, descent, approach,
// landing roll and taxi in, with the small noise real simulator data carries.
std::vector<sim::Frame> flightFrames() {
  // The fixed seed makes each call return the same frames, which keeps runs comparable.
  std::mt19937 rng(1);
  std::normal_distribution<double> noise(0, 1);
  std::vector<sim::Frame> frames;
  auto add = [&](int count, bool ground, double ias, double vs, double agl, double gear) {
    for (int i = 0; i < count; ++i) {
      sim::Frame f;
      // The index is taken before the push, so time runs on across segments: the first climb frame
      // has index 750 and lies 150 s after the start.
      f.Timestamp = kStart + std::chrono::milliseconds(200) * frames.size();
      f.OnGround = ground;
      f.IndicatedAirspeed = ias + noise(rng);
      f.GroundSpeed = ias + noise(rng);
      // On the ground no random number is drawn here, so switching a segment's ground flag also
      // shifts the noise of every later frame.
      f.VerticalSpeed = ground ? 0 : vs + 20 * noise(rng);
      // Height stays constant within a segment and jumps at its edges; it is not integrated from
      // the vertical speed.
      f.AltitudeAGL = agl;
      f.Altitude = agl + 400;
      f.GearPosition = gear;
      f.FlapPosition = gear > 0 ? 0.5 : 0;
      f.EnginesRunning = true;
      f.AircraftType = "A20N";
      f.AircraftModel = "Airbus A320neo Lufthansa D-AINA livery";
      f.AircraftReg = "D-AINA";
      f.Callsign = "DLH1234";
      frames.push_back(f);
    }
  };
  add(600, true, 12, 0, 0, 1);  // taxi out
  add(150, true, 90, 0, 0, 1);  // takeoff roll
  add(3000, false, 250, 1800, 5000, 0);
  add(6000, false, 280, 0, 30000, 0);
  add(3000, false, 260, -1500, 8000, 0);
  add(900, false, 140, -700, 1000, 1);
  add(200, true, 70, 0, 0, 1);  // landing roll
  add(600, true, 12, 0, 0, 1);  // taxi in
  return frames;
}

// One iteration feeds one frame, so the reported time is the per-frame cost. The frames are built
// before the loop and stay out of it.
void BM_PhaseDetectorUpdate(benchmark::State& state) {
  const std::vector<sim::Frame> frames = flightFrames();
  std::int64_t transitions = 0;
  // The callback holds a reference to the counter, which is therefore declared before the detector
  // and outlives it.
  telemetry::PhaseDetector det([&](const telemetry::PhaseTransition&) { ++transitions; });
  det.SetFlightRules("IFR");
  std::size_t i = 0;
  for (auto _ : state) {
    det.Update(frames[i]);
    // After 14,450 frames the next timestamp would jump back about 48 minutes, so the detector
    // starts afresh. That reset is timed, but spread over the whole flight.
    if (++i == frames.size()) {
      i = 0;
      det.Reset();
    }
  }
  benchmark::DoNotOptimize(transitions);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PhaseDetectorUpdate);

// The size the issue names, with values rounded the way the recorder stores them.
logbook::Entry bigEntry() {
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> u(0, 1);
  // Snaps to the nearest multiple of the step: 30012.34 with step 0.1 becomes 300123 steps, about
  // 30012.3.
  const auto round = [](double v, double step) { return std::round(v / step) * step; };
  logbook::Entry e;
  e.ID = "3f1c2a9e-8b7d-4c6e-9f10-2a3b4c5d6e7f";
  e.Date = kStart;
  e.DepartureICAO = "EDDF";
  e.ArrivalICAO = "LSZH";
  e.AircraftType = "A20N";
  e.Source = "vornalog";
  // These lists are engaged but stay empty, except for the telemetry, which must exist before the
  // loop below appends to it.
  e.Phases.emplace();
  e.PhasesRaw.emplace();
  e.Approaches.emplace();
  e.Telemetry.emplace();
  for (int i = 0; i < 2000; ++i) {
    aviation::PhaseRecord r;
    r.Phase = 6;
    r.PhaseName = "Cruise";
    r.Timestamp = kStart + std::chrono::seconds(3 * i);
    r.AltMSL = round(30000 + 100 * u(rng), 0.1);
    r.AltAGL = round(29000 + 100 * u(rng), 0.1);
    r.Speed = round(280 + u(rng), 0.01);
    r.Heading = telemetry::roundHeading(360 * u(rng));
    r.Latitude = round(47 + 3 * u(rng), 1e-7);
    r.Longitude = round(8 + 3 * u(rng), 1e-7);
    r.Gear = 0;
    r.Flaps = 0;
    e.Telemetry->push_back(r);
  }
  e.LandingTrail.emplace();
  for (int i = 0; i < 30000; ++i) {
    aviation::LandingPoint p;
    p.Timestamp = kStart + std::chrono::milliseconds(200 * i);
    p.Latitude = round(47 + 0.1 * u(rng), 1e-7);
    p.Longitude = round(8 + 0.1 * u(rng), 1e-7);
    p.AltAGL = round(1000 * u(rng), 0.1);
    p.AltMSL = round(1400 + 1000 * u(rng), 0.1);
    p.Speed = round(120 + 40 * u(rng), 0.01);
    p.VS = round(-1000 + 1200 * u(rng), 0.1);
    p.Heading = telemetry::roundHeading(137 + 4 * u(rng));
    // Drawn independently of height and speed, true for about a fifth of the points: the trail has
    // realistic size and value ranges, not a flyable path.
    p.OnGround = u(rng) < 0.2;
    p.Flaps = round(u(rng), 0.01);
    p.Gear = 1;
    e.LandingTrail->push_back(p);
  }
  return e;
}

void BM_EntryToJSON(benchmark::State& state) {
  const logbook::Entry e = bigEntry();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = logbook::entryToJSON(e);
    bytes = text.size();
    // Keeps the compiler from dropping the unused text. Freeing the string is part of the timed
    // work too.
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_EntryToJSON)->Unit(benchmark::kMillisecond);

void BM_EntryFromJSON(benchmark::State& state) {
  // The same seeded entry as in the write benchmark, serialised once outside the timing, so both
  // report the same size.
  const std::string text = logbook::entryToJSON(bigEntry());
  for (auto _ : state) {
    auto e = logbook::entryFromJSON(text);
    // A failed parse marks the run as an error rather than passing off its time as a valid figure.
    if (!e) state.SkipWithError(e.error().message.c_str());
    benchmark::DoNotOptimize(e);
  }
  state.counters["json_bytes"] = static_cast<double>(text.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_EntryFromJSON)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
