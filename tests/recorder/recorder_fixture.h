#pragma once
// Shared pieces of the recorder tests: a small airport database, a recorder whose
// wall clock follows the frames, and a scripted flight that emits frames with simple kinematics
// (position moves along the heading at the ground speed, height follows the vertical speed).

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "aviation/airport.h"
#include "aviation/geo.h"
#include "core/log.h"
#include "support/log_capture.h"
#include "telemetry/recorder.h"

namespace vorna::telemetry::rectest {

using namespace std::chrono_literals;

using vorna::testing::LogCapture;

// A few airports in OurAirports' layout. KSEA and KBFI lie 5.6 NM apart; KPDX is 112 NM south.
inline std::shared_ptr<const aviation::airport::DB> testAirports() {
  static const char* kCSV =
      "id,ident,type,name,latitude_deg,longitude_deg,elevation_ft,iso_country\n"
      "1,KSEA,large_airport,Seattle Tacoma International Airport,47.449001,-122.308998,433,US\n"
      "2,KBFI,medium_airport,King County International Airport,47.529999,-122.302002,21,US\n"
      "3,KPDX,large_airport,Portland International Airport,45.588699,-122.598,31,US\n"
      "4,KTST,small_airport,Test Field North,48.0,10.0,1000,DE\n"
      "5,KTSU,small_airport,Test Field South,47.26,10.0,1000,DE\n";
  auto db = std::make_shared<aviation::airport::DB>();
  std::istringstream in(kCSV);
  auto loaded = db->LoadCSV(in);
  EXPECT_TRUE(loaded.has_value());
  return db;
}

// 2024-06-15 20:00 UTC: midday in Seattle. 2024-06-15 08:00 UTC: 01:00 at night in Seattle.
inline const Instant kSeattleNoon = Instant{} + std::chrono::seconds(1718481600);
inline const Instant kSeattleNight = Instant{} + std::chrono::seconds(1718438400);

inline constexpr double kKSEALat = 47.449001;
inline constexpr double kKSEALon = -122.308998;

// A scripted flight: each step changes the aircraft's state and emits frames at the rate the
// adapters use for its height.
class FlightScript {
 public:
  using Sink = std::function<void(const sim::Frame&)>;

  FlightScript(Instant start, double lat, double lon, double heading, Sink sink) : sink_(std::move(sink)) {
    f_.Timestamp = start;
    f_.Latitude = lat;
    f_.Longitude = lon;
    f_.Heading = heading;
    f_.Altitude = 433;
    f_.OnGround = true;
    f_.SimRunning = true;
    f_.SimRate = 1;
    f_.Visibility = 20000;
    f_.GearPosition = 1;
    f_.AircraftType = "C172";
    f_.AircraftModel = "C172";
    f_.AircraftReg = "N172VC";
    groundMSL_ = f_.Altitude;
  }

  sim::Frame& frame() { return f_; }
  Instant Now() const { return f_.Timestamp; }

  // Fixed frame rate instead of the height-based one (0 goes back to height-based).
  FlightScript& Rate(double hz) {
    fixedHz_ = hz;
    return *this;
  }

  FlightScript& Parked(double seconds) {
    f_.EnginesRunning = false;
    setGround(0);
    return Run(seconds);
  }
  FlightScript& EnginesOn(double seconds) {
    f_.EnginesRunning = true;
    setGround(0);
    return Run(seconds);
  }
  FlightScript& Taxi(double seconds, double gs) {
    f_.EnginesRunning = true;
    setGround(gs);
    return Run(seconds);
  }
  // A ground roll whose speed changes linearly (takeoff run, landing rollout).
  FlightScript& Roll(double seconds, double fromKt, double toKt) {
    f_.EnginesRunning = true;
    f_.OnGround = true;
    f_.VerticalSpeed = 0;
    f_.AltitudeAGL = 0;
    f_.Altitude = groundMSL_;
    return Run(seconds, [&](double frac) {
      f_.GroundSpeed = fromKt + (toKt - fromKt) * frac;
      f_.IndicatedAirspeed = f_.GroundSpeed < 30 ? 0 : f_.GroundSpeed;
    });
  }
  // Airborne at a constant vertical speed and airspeed.
  FlightScript& Fly(double seconds, double vs, double ias) {
    f_.OnGround = false;
    f_.VerticalSpeed = vs;
    f_.IndicatedAirspeed = ias;
    f_.GroundSpeed = ias;
    return Run(seconds);
  }
  FlightScript& Gear(double pos) {
    f_.GearPosition = pos;
    return *this;
  }
  FlightScript& Flaps(double pos) {
    f_.FlapPosition = pos;
    return *this;
  }
  FlightScript& Heading(double h) {
    f_.Heading = h;
    return *this;
  }
  FlightScript& With(const std::function<void(sim::Frame&)>& change) {
    change(f_);
    return *this;
  }
  // Touch the ground at the current speed and roll out to `toKt`.
  FlightScript& LandAndRoll(double seconds, double toKt) { return Roll(seconds, f_.GroundSpeed, toKt); }

  // A complete local circuit with one full-stop landing, ending parked with engines off long
  // enough for the flight to end.
  FlightScript& Circuit(double cruiseSeconds = 120) {
    Parked(5).EnginesOn(5).Taxi(60, 10).Roll(20, 10, 70).Fly(60, 700, 75).Gear(0);
    Fly(cruiseSeconds, 0, 100).Gear(1).Flaps(0.5).Fly(90, -500, 70);
    Fly(4, -300, 65);
    LandAndRoll(20, 8).Flaps(0).Taxi(30, 8);
    return Parked(40);
  }

  // Frames at whole-nanosecond steps, so that the times a test computes match the frames exactly.
  FlightScript& Run(double seconds, const std::function<void(double)>& shape = {}) {
    const auto total = std::chrono::nanoseconds(std::llround(seconds * 1e9));
    std::chrono::nanoseconds elapsed{0};
    while (elapsed < total) {
      const auto step = std::min(std::chrono::nanoseconds(std::llround(1e9 / hz())), total - elapsed);
      elapsed += step;
      if (shape) shape(static_cast<double>(elapsed.count()) / static_cast<double>(total.count()));
      advance(step);
      sink_(f_);
    }
    return *this;
  }

 private:
  double hz() const {
    if (fixedHz_ > 0) return fixedHz_;
    const double agl = f_.AltitudeAGL;
    if (agl < 100) return 10;
    if (!f_.OnGround && agl < 500) return 5;
    if (!f_.OnGround && agl < 1000) return 2;
    return 1;
  }
  void setGround(double gs) {
    f_.OnGround = true;
    f_.GroundSpeed = gs;
    f_.IndicatedAirspeed = 0;
    f_.VerticalSpeed = 0;
    f_.AltitudeAGL = 0;
    f_.Altitude = groundMSL_;
  }
  void advance(std::chrono::nanoseconds step) {
    f_.Timestamp += step;
    const double dt = std::chrono::duration<double>(step).count();
    const auto next = aviation::geo::projectMeters(f_.Latitude, f_.Longitude, f_.Heading,
                                                   f_.GroundSpeed * 1852.0 / 3600 * dt);
    f_.Latitude = next.Lat;
    f_.Longitude = next.Lon;
    if (!f_.OnGround) {
      f_.AltitudeAGL = std::max(0.0, f_.AltitudeAGL + f_.VerticalSpeed / 60 * dt);
      f_.Altitude = groundMSL_ + f_.AltitudeAGL;
    }
  }

  sim::Frame f_;
  double groundMSL_ = 0;
  double fixedHz_ = 0;
  Sink sink_;
};

// A recorder over the test airports whose wall clock is the time of the last frame fed to it.
class RecorderTest : public ::testing::Test {
 protected:
  RecorderTest() : rec(testAirports(), dataDir()) {
    rec.SetClock([this] { return clock; });
    rec.SetSimName("MSFS2024");
    rec.SetConnectorVersion("1.1.15");
  }

  static std::string dataDir() {
    auto dir = std::filesystem::temp_directory_path() /
               ("vorna-recorder-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    return dir.string();
  }

  ~RecorderTest() override {
    std::error_code ignored;
    std::filesystem::remove_all(dataDir(), ignored);
  }

  void feed(const sim::Frame& f) {
    clock = f.Timestamp;
    rec.Process(f);
  }

  FlightScript script(Instant start = kSeattleNoon, double heading = 340) {
    clock = start;
    return FlightScript(start, kKSEALat, kKSEALon, heading, [this](const sim::Frame& f) { feed(f); });
  }

  std::optional<logbook::Entry> completed() { return rec.Completed().TryReceive(); }

  LogCapture logs;
  Instant clock = kSeattleNoon;
  Recorder rec;
};

}  // namespace vorna::telemetry::rectest
