// The recorder's cost per frame while a flight is recorded near the ground (every sampling path
// taken, the detailed trail included), and the size of what a three-hour flight at ten frames a
// second leaves in memory.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "aviation/geo.h"
#include "core/log.h"
#include "telemetry/recorder.h"

namespace {

using namespace vorna;
using telemetry::Recorder;

const Instant kStart = Instant{} + std::chrono::seconds(1718481600);  // midday in Seattle

sim::Frame baseFrame() {
  sim::Frame f;
  f.Timestamp = kStart;
  f.Latitude = 47.449;
  f.Longitude = -122.309;
  f.Altitude = 433;
  f.Heading = 340;
  f.OnGround = true;
  f.SimRunning = true;
  f.SimRate = 1;
  f.EnginesRunning = true;
  f.Visibility = 20000;
  f.GearPosition = 1;
  f.AircraftType = "B738";
  f.AircraftModel = "Boeing 737-800";
  f.AircraftReg = "N738VA";
  f.Callsign = "VNA123";
  return f;
}

void advance(sim::Frame& f, double dt) {
  f.Timestamp += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(dt));
  auto p = aviation::geo::projectMeters(f.Latitude, f.Longitude, f.Heading, f.GroundSpeed * 1852.0 / 3600 * dt);
  f.Latitude = p.Lat;
  f.Longitude = p.Lon;
  if (!f.OnGround) {
    f.AltitudeAGL = std::max(0.0, f.AltitudeAGL + f.VerticalSpeed / 60 * dt);
    f.Altitude = 433 + f.AltitudeAGL;
  }
}

std::unique_ptr<Recorder> recordingOnTheGround(sim::Frame& f) {
  auto rec = std::make_unique<Recorder>(nullptr, "");
  rec->Process(f);
  rec->StartRecording();
  return rec;
}

// Rolling at 20 kt: a detailed-trail point every frame (the densest case), phase detection, the
// touch-and-go detector, the time tracker, night and instrument time, the load factor.
void BM_ProcessRecordingFrame(benchmark::State& state) {
  log::setLevel(log::Level::Warning);
  sim::Frame f = baseFrame();
  f.GroundSpeed = 20;
  auto rec = recordingOnTheGround(f);
  std::int64_t sinceStart = 0;
  for (auto _ : state) {
    advance(f, 0.1);
    rec->Process(f);
    // Start a new flight before the detailed trail reaches its cap, so every frame pays for it.
    if (++sinceStart == 25000) {
      state.PauseTiming();
      rec = recordingOnTheGround(f);
      sinceStart = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProcessRecordingFrame);

// An idle recorder on the ground: block clock, roll buffer and the automatic-recording gate.
void BM_ProcessIdleFrame(benchmark::State& state) {
  log::setLevel(log::Level::Warning);
  sim::Frame f = baseFrame();
  f.GroundSpeed = 10;
  Recorder rec(nullptr, "");
  rec.SetAutoRecord(false);
  for (auto _ : state) {
    advance(f, 0.1);
    rec.Process(f);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProcessIdleFrame);

struct Phase {
  double seconds;
  bool onGround;
  double gs;
  double vs;
};

// Three hours at ten frames a second, then the entry's lists are measured. `lowLevel` flies the
// whole time at 500 ft with the gear down, inside the detailed-trail zone, to show its cap.
void flyThreeHours(benchmark::State& state, bool lowLevel) {
  log::setLevel(log::Level::Warning);
  std::size_t trail = 0, telemetry = 0, detailed = 0, records = 0, frames = 0;
  for (auto _ : state) {
    Recorder rec(nullptr, "");
    sim::Frame f = baseFrame();
    std::vector<Phase> plan;
    if (lowLevel) {
      plan = {{300, true, 15, 0},     {40, true, 140, 0}, {60, false, 160, 500}, {10080, false, 160, 0},
              {60, false, 140, -500}, {60, true, 20, 0},  {40, true, 0, 0}};
    } else {
      plan = {{300, true, 15, 0},        {40, true, 140, 0}, {1200, false, 280, 1800}, {7980, false, 450, 0},
              {1200, false, 300, -1800}, {60, true, 20, 0},  {40, true, 0, 0}};
    }
    for (const Phase& p : plan) {
      f.OnGround = p.onGround;
      f.GroundSpeed = p.gs;
      f.IndicatedAirspeed = p.gs;
      f.VerticalSpeed = p.vs;
      if (p.onGround) f.AltitudeAGL = 0;
      f.GearPosition = !p.onGround && !lowLevel && f.AltitudeAGL > 1000 ? 0 : 1;
      if (&p == &plan.back()) f.EnginesRunning = false;
      for (int i = 0; i < static_cast<int>(p.seconds * 10); ++i) {
        advance(f, 0.1);
        rec.Process(f);
        ++frames;
      }
    }
    auto e = rec.Completed().TryReceive();
    if (!e) {
      state.SkipWithError("the flight did not complete");
      return;
    }
    trail = rec.Trail().size();
    telemetry = e->Telemetry ? e->Telemetry->size() : 0;
    detailed = e->LandingTrail ? e->LandingTrail->size() : 0;
    records = e->PhasesRaw ? e->PhasesRaw->size() : 0;
  }
  state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
  state.counters["trail_pts"] = static_cast<double>(trail);
  state.counters["telemetry"] = static_cast<double>(telemetry);
  state.counters["detailed_pts"] = static_cast<double>(detailed);
  state.counters["phase_records"] = static_cast<double>(records);
  const double bytes = static_cast<double>(
      trail * sizeof(aviation::geo::LatLon) + telemetry * sizeof(aviation::PhaseRecord) +
      records * sizeof(aviation::PhaseRecord) + detailed * sizeof(aviation::LandingPoint));
  state.counters["list_KiB"] = bytes / 1024;
}

void BM_ThreeHourAirliner(benchmark::State& state) { flyThreeHours(state, false); }
void BM_ThreeHoursLowLevel(benchmark::State& state) { flyThreeHours(state, true); }
BENCHMARK(BM_ThreeHourAirliner)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ThreeHoursLowLevel)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
