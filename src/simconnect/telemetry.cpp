#include "simconnect/telemetry.h"

#include <numbers>
#include <string>

#include "simconnect/protocol.h"

namespace vorna::simconnect {

const std::array<SimVar, 41> kTelemetryVars = {{
    {"PLANE LATITUDE", "degrees", datum::Float64},
    {"PLANE LONGITUDE", "degrees", datum::Float64},
    {"PLANE ALTITUDE", "feet", datum::Float64},
    {"AIRSPEED INDICATED", "knots", datum::Float64},
    {"VERTICAL SPEED", "feet per minute", datum::Float64},
    {"GROUND VELOCITY", "knots", datum::Float64},
    {"PLANE HEADING DEGREES TRUE", "degrees", datum::Float64},
    {"SIM ON GROUND", "bool", datum::Int32},
    {"ON ANY RUNWAY", "bool", datum::Int32},
    {"AMBIENT VISIBILITY", "meters", datum::Float64},
    {"AMBIENT IN CLOUD", "bool", datum::Int32},
    {"GPS APPROACH APPROACH TYPE", "enum", datum::Int32},
    {"GPS APPROACH IS FINAL", "bool", datum::Int32},
    {"PLANE TOUCHDOWN NORMAL VELOCITY", "feet per second", datum::Float64},
    {"ATC TYPE", "", datum::String256},
    {"ATC MODEL", "", datum::String256},
    {"ATC ID", "", datum::String256},
    {"ATC AIRLINE", "", datum::String256},
    {"ATC FLIGHT NUMBER", "", datum::String256},
    {"SIMULATION RATE", "number", datum::Float64},
    {"ZULU TIME", "seconds", datum::Float64},
    {"LOCAL TIME", "seconds", datum::Float64},
    {"TIME OF DAY", "enum", datum::Int32},
    {"ENG COMBUSTION:1", "bool", datum::Int32},
    {"TITLE", "", datum::String256},
    {"PLANE TOUCHDOWN LATITUDE", "radians", datum::Float64},
    {"PLANE TOUCHDOWN LONGITUDE", "radians", datum::Float64},
    {"PLANE TOUCHDOWN HEADING DEGREES TRUE", "degrees", datum::Float64},
    {"PLANE TOUCHDOWN PITCH DEGREES", "degrees", datum::Float64},
    {"PLANE TOUCHDOWN BANK DEGREES", "degrees", datum::Float64},
    {"ACCELERATION BODY Y", "feet per second squared", datum::Float64},
    {"PUSHBACK STATE", "enum", datum::Int32},
    {"PLANE ALT ABOVE GROUND", "feet", datum::Float64},
    {"TRAILING EDGE FLAPS LEFT PERCENT", "percent", datum::Float64},
    {"GEAR HANDLE POSITION", "bool", datum::Int32},
    {"PLANE PITCH DEGREES", "degrees", datum::Float64},
    {"PLANE BANK DEGREES", "degrees", datum::Float64},
    {"ENG COMBUSTION:2", "bool", datum::Int32},
    {"ENG COMBUSTION:3", "bool", datum::Int32},
    {"ENG COMBUSTION:4", "bool", datum::Int32},
    {"TURB ENG N1:1", "percent", datum::Float64},
}};

double sunPitchForTimeOfDay(std::uint32_t timeOfDay) {
  // MSFS reports only a time-of-day class: 0 dawn, 1 day, 2 dusk, 3 night.
  if (timeOfDay == 1) return 45;
  if (timeOfDay == 3) return -30;
  return 0;
}

namespace {

std::string_view trimSpace(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

sim::Frame frameFromObjectData(std::span<const std::uint8_t> payload) {
  PayloadReader reader(payload, kObjectDataHeaderSize);
  ZeroFillReader r(reader);
  auto f64 = [&] { return r.f64(); };
  auto i32 = [&] { return r.u32(); };
  auto text = [&] { return r.text(256); };
  constexpr double kRadToDeg = 180.0 / std::numbers::pi;
  constexpr double kStandardGravityFps2 = 32.174;

  sim::Frame f;
  f.Timestamp = sim::Clock::now();
  // Read strictly in definition order: each value's position depends on the ones before it.
  f.Latitude = f64();
  f.Longitude = f64();
  f.Altitude = f64();
  f.IndicatedAirspeed = f64();
  f.VerticalSpeed = f64();
  f.GroundSpeed = f64();
  f.Heading = f64();
  f.OnGround = i32() != 0;
  f.OnRunway = i32() != 0;
  f.Visibility = f64();
  f.InCloud = i32() != 0;
  f.ApproachType = i32();
  f.ApproachFinal = i32() != 0;
  f.TouchdownVerticalSpeed = f64();
  const std::string atcType = text();
  const std::string atcModel = text();
  f.AircraftReg = text();
  const std::string airline = text();
  const std::string flightNumber = text();
  f.SimRate = f64();
  f.SimZuluTime = f64();
  f.SimLocalTime = f64();
  f.SunPitch = sunPitchForTimeOfDay(i32());
  bool engines = i32() != 0;
  f.AircraftModel = text();
  f.TouchdownLat = f64() * kRadToDeg;
  f.TouchdownLon = f64() * kRadToDeg;
  f.TouchdownHeading = f64();
  // MSFS counts pitch positive nose-down and bank positive left-wing-down; frames carry them as a
  // pilot reads them (nose up, right wing down positive), as X-Plane reports them.
  f.TouchdownPitch = -f64();
  f.TouchdownBank = -f64();
  f.AccelerationY = f64();
  f.PushbackState = static_cast<std::int32_t>(i32());
  f.AltitudeAGL = f64();
  f.FlapPosition = f64() / 100.0;
  f.GearPosition = i32() != 0 ? 1.0 : 0.0;
  f.Pitch = -f64();
  f.Bank = -f64();
  engines = (i32() != 0) || engines;
  engines = (i32() != 0) || engines;
  engines = (i32() != 0) || engines;
  const double n1 = f64();
  f.EnginesRunning = engines || n1 > 15.0;

  f.AircraftType = sim::pickAircraftType(atcType, atcModel);
  std::string callsign(trimSpace(airline));
  callsign += trimSpace(flightNumber);
  f.Callsign = std::move(callsign);
  // The body acceleration leaves gravity out (it reads 0 in steady flight); the load factor a pilot
  // feels adds one g to it.
  f.GForceNormal = 1 + f.AccelerationY / kStandardGravityFps2;
  return f;
}

}  // namespace vorna::simconnect
