/*
 * Builds repeatable logbook entries from a number: the same n gives the same flight, a few fields
 * vary with n so flights can be told apart, and the trail length sets how large the entry gets.
 */
#pragma once
// Flights for the synchronisation tests and benchmarks: plausible values, and a landing trail of
// the requested length to give a flight the size recorded flights have.

#include <chrono>
#include <cstddef>
#include <string>

#include "logbook/entry.h"

namespace vorna::testflights {

inline logbook::Entry sampleFlight(int n, std::size_t trailPoints = 0) {
  using namespace std::chrono;
  logbook::Entry e;
  // n = 25 gives 01:25 on 1 March. Hour and minute repeat together after 120 flights, so Date
  // alone does not identify a flight.
  e.Date = sys_days{year{2025} / 3 / 1} + hours{n % 24} + minutes{n % 60};
  e.DepartureICAO = "EGLL";
  e.ArrivalICAO = n % 2 ? "LEMD" : "EDDF";
  e.AircraftType = "A320";
  e.AircraftModel = "Airbus A320";
  e.AircraftReg = "G-EUU" + std::to_string(n % 10);
  e.Callsign = "BAW" + std::to_string(100 + n);
  e.RealTotalTime = 1.5 + (n % 7) * 0.1;
  e.SimTotalTime = e.RealTotalTime;
  e.FullStops = 1;
  e.DayLandings = 1;
  e.Simulator = "MSFS2024";
  e.FlightRules = "IFR";
  e.Source = "vornalog";
  e.ConnectorVersion = "1.1.15";
  e.Remarks = "flight " + std::to_string(n);
  if (trailPoints > 0) {
    e.LandingTrail.emplace();
    e.LandingTrail->reserve(trailPoints);
    for (std::size_t i = 0; i < trailPoints; ++i) {
      aviation::LandingPoint p;
      // Points lie 200 ms apart, so the ground contact set on every 50th point, starting with
      // point 0, recurs every 10 s.
      p.Timestamp = e.Date + milliseconds(200 * static_cast<long long>(i));
      p.Latitude = 51.4775 + 0.000137 * static_cast<double>(i);
      p.Longitude = -0.4614 - 0.000291 * static_cast<double>(i);
      p.AltAGL = static_cast<double>(i % 3000) * 1.37;
      p.AltMSL = p.AltAGL + 83.2;
      p.Speed = 142.6 + static_cast<double>(i % 17);
      p.VS = -712.4 + static_cast<double>(i % 29);
      p.Heading = 271.3;
      p.OnGround = i % 50 == 0;
      p.Flaps = 0.75;
      p.Gear = 1;
      e.LandingTrail->push_back(p);
    }
  }
  return e;
}

}  // namespace vorna::testflights
