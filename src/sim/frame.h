#pragma once
// One telemetry sample from a simulator, in fixed units. Both adapters produce frames; the
// recorder and the live web view see nothing else of a simulator. A frame is a plain value.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorna::sim {

using Clock = std::chrono::system_clock;
using Instant = Clock::time_point;

struct Frame {
  Instant Timestamp{};           // wall-clock time the adapter built the frame
  double Latitude = 0;           // degrees, north positive
  double Longitude = 0;          // degrees, east positive
  double Altitude = 0;           // feet above mean sea level
  double AltitudeAGL = 0;        // feet above ground
  double IndicatedAirspeed = 0;  // knots
  double GroundSpeed = 0;        // knots
  double VerticalSpeed = 0;      // feet per minute, climbing positive
  double Heading = 0;            // degrees true
  bool OnGround = false;
  bool OnRunway = false;
  double Pitch = 0;       // degrees, as the simulator reports it
  double Bank = 0;        // degrees, as the simulator reports it
  double Visibility = 0;  // metres
  bool InCloud = false;
  std::uint32_t ApproachType = 0;     // GPS approach type code; 0 = none (MSFS only)
  bool ApproachFinal = false;         // GPS approach on its final segment (MSFS only)
  double TouchdownVerticalSpeed = 0;  // feet per second at the last touchdown (MSFS only)
  double TouchdownLat = 0;
  double TouchdownLon = 0;
  double TouchdownHeading = 0;  // degrees true
  double TouchdownPitch = 0;
  double TouchdownBank = 0;
  double AccelerationY = 0;   // body-axis vertical acceleration, ft/s² (MSFS only)
  double GForceNormal = 0;    // normal load factor, g (X-Plane only)
  std::string AircraftType;   // ICAO designator where known, e.g. "B738"
  std::string AircraftModel;  // title or description
  std::string AircraftReg;    // tail number
  std::string Callsign;
  double FlapPosition = 0;         // 0 retracted .. 1 full
  double GearPosition = 0;         // 0 up .. 1 down
  bool EnginesRunning = false;     // at least one engine running
  std::int64_t PushbackState = 0;  // as the simulator delivers it (MSFS only)
  double SimRate = 0;              // 1 = real time
  double SimZuluTime = 0;          // seconds since midnight UTC, simulator clock
  double SimLocalTime = 0;         // seconds since midnight, simulator local clock
  bool IsPaused = false;
  bool IsCrashed = false;
  bool SimRunning = false;  // a flight is loaded and running (not menus or loading)
  double SunPitch = 0;      // sun elevation, degrees
};

// Cleans a frame in place before it is stored or sent: non-finite numbers become 0 (touchdown
// fields and the simulator clocks excepted), and ground jitter is not a climb or descent.
void sanitizeFrame(Frame& f);

// "1x" up to 1.2, "2.5x" above; rounding to nearest, ties to even.
std::string formatSimRate(double rate);

// The aircraft type for a frame from the simulator's ATC type and ATC model texts.
std::string pickAircraftType(std::string_view atcType, std::string_view atcModel);

}  // namespace vorna::sim
