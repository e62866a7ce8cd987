#pragma once
// Checkpoints big enough that writing one takes a while, told apart by their version number.

#include <chrono>
#include <string>

#include "telemetry/checkpoint.h"

namespace vorna::telemetry::testing {

inline FlightCheckpoint largeCheckpoint(int version) {
  FlightCheckpoint cp;
  cp.StartedAt = std::chrono::system_clock::time_point{} + std::chrono::seconds(1718481600);
  cp.DepartureICAO = version == 0 ? "KSEA" : "KPDX";
  cp.AircraftType = "B738";
  cp.SimName = "MSFS2024";
  const int points = 30000 + version;
  for (int i = 0; i < points; ++i) cp.Trail.push_back({47.0 + i * 1e-5, -122.0 - i * 1e-5 - version * 1e-7});
  cp.RealTimeSec = 1000 + version;
  cp.LastLat = 47.5;
  cp.LastLon = -122.5;
  cp.CheckpointAt = cp.StartedAt + std::chrono::seconds(1000);
  return cp;
}

}  // namespace vorna::telemetry::testing
