/*
 * Builds the logbook entry that store tests write and read back. The builder sets scalar fields
 * first, then generates phases, telemetry and landing trail in loops from the index and the given
 * date, so equal arguments give equal entries and a test can compare a read against what it built.
 * Analyses, trajectories and a flight plan follow. A second helper turns such an entry into what a
 * read should return, by clearing fields the store does not keep. Both work on values and share no
 * state.
 */
#pragma once
// Flights for the store tests and benchmarks: every stored field filled with a distinct value.

#include <chrono>
#include <cstddef>
#include <string>

#include "core/instant.h"
#include "logbook/entry.h"

namespace vorna::store::testing {

// Goes through sys_days, so the result is UTC whatever the machine's time zone. The time is added
// as durations: hour 24 would simply roll into the next day, and callers add hours or milliseconds
// to the result.
inline Instant at(int y, int mo, int d, int h, int mi, int s) {
  using namespace std::chrono;
  return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s};
}

// A flight on `date` with `trailPoints` detailed trail points and `samples` telemetry samples.
inline logbook::Entry sampleFlight(Instant date, std::size_t trailPoints = 40, std::size_t samples = 30) {
  using namespace std::chrono_literals;
  // ID, CreatedAt and UpdatedAt stay unset: Insert fills them in, and a test that needs a certain
  // id sets it before inserting.
  logbook::Entry e;
  e.Date = date;
  e.DepartureICAO = "EDDF";
  e.ArrivalICAO = "LOWW";
  e.AircraftType = "A20N";
  e.AircraftModel = "Airbus A320neo";
  e.AircraftReg = "D-AINA";
  e.Callsign = "DLH123";
  e.Category = "airliner";
  e.EngineType = "jet";
  e.RealTotalTime = 1.3;
  e.SimTotalTime = 1.2;
  e.PICTime = 1.3;
  e.NightTime = 0.4;
  e.CrossCountry = 1.3;
  e.ActualInstrument = 0.2;
  e.SimInstrument = 0.1;
  e.TaxiOutTime = 0.15;
  e.MaxSimRate = 2;
  e.WasCompressed = true;
  e.PausedTime = 0.1;
  e.DayLandings = 1;
  e.NightLandings = 2;
  e.FullStops = 1;
  e.TouchAndGos = 2;
  e.GoArounds = 1;
  e.Approaches = std::vector<aviation::Approach>{{"ILS", "LOWW", "29"}};
  e.TouchdownRate = 142;
  e.TouchdownGForce = 1.18;
  e.TouchdownLat = 48.1102;
  e.TouchdownLon = 16.5697;
  e.TouchdownHeading = 292.4;
  e.TouchdownPitch = 3.2;
  e.TouchdownBank = -0.8;
  e.CenterlineDeviationM = 1.7;
  e.RotationLat = 50.0333;
  e.RotationLon = 8.5705;
  e.RotationHeading = 250.1;
  e.LiftoffLat = 50.0331;
  e.LiftoffLon = 8.5650;
  e.LiftoffHeading = 250.3;
  e.Simulator = "MSFS2024";
  e.FlightRules = "IFR";
  e.Source = "vornalog";
  e.ConnectorVersion = "1.1.15";
  e.Remarks = "smooth one";
  e.NavdataSource = "msfs";

  std::vector<aviation::PhaseRecord> phases;
  for (int i = 0; i < 8; ++i) {
    aviation::PhaseRecord p;
    p.Phase = i + 1;
    p.PhaseName = "Phase" + std::to_string(i + 1);
    // The extra 250 ms makes a round trip fail if phase times are cut to whole seconds. For i = 7
    // the phase lies 70 minutes and 250 ms after the date.
    p.Timestamp = date + std::chrono::minutes(10 * i) + 250ms;
    p.AltMSL = 364 + 1000.0 * i;
    p.Speed = 140 + i;
    p.Latitude = 50.03 - 0.2 * i;
    p.Longitude = 8.57 + 1.0 * i;
    phases.push_back(p);
  }
  e.Phases = phases;
  // Both lists hold the same records, so a test can damage one stored copy and still check the
  // other.
  e.PhasesRaw = phases;
  std::vector<aviation::PhaseRecord> telemetry;
  for (std::size_t i = 0; i < samples; ++i) {
    aviation::PhaseRecord p;
    p.Phase = 6;
    p.PhaseName = "Cruise";
    p.Timestamp = date + std::chrono::seconds(15 * i);
    // The altitudes cycle with periods 7 and 11, so a pair of them repeats after 77 samples and
    // swapped or shifted samples show up.
    p.AltMSL = 36000 + static_cast<double>(i % 7) * 10;
    p.AltAGL = 35000 + static_cast<double>(i % 11) * 10;
    p.Speed = 280.5;
    p.Heading = 110.2 + static_cast<double>(i % 5) * 0.1;
    p.Latitude = 50.0 - 0.001 * static_cast<double>(i);
    p.Longitude = 8.5 + 0.0035 * static_cast<double>(i);
    telemetry.push_back(p);
  }
  e.Telemetry = telemetry;
  std::vector<aviation::LandingPoint> trail;
  for (std::size_t i = 0; i < trailPoints; ++i) {
    aviation::LandingPoint p;
    p.Timestamp = date + std::chrono::milliseconds(200 * i);
    p.Latitude = 48.11 + 0.00001 * static_cast<double>(i);
    p.Longitude = 16.57 - 0.00004 * static_cast<double>(i);
    p.AltAGL = static_cast<double>(i % 500) * 0.5;
    p.AltMSL = 600 + static_cast<double>(i % 500) * 0.5;
    p.Speed = 130 - static_cast<double>(i % 100) * 0.1;
    p.VS = -700 + static_cast<double>(i % 13);
    p.Heading = 292.4;
    p.OnGround = i % 50 == 0;
    p.Flaps = 0.75;
    p.Gear = 1;
    trail.push_back(p);
  }
  e.LandingTrail = trail;
  // The last two numbers are trail indexes, with the end one past the segment. The halves meet
  // without a gap: 40 points give 0 to 20 and 20 to 40, 5 points give 0 to 2 and 2 to 5.
  e.TrailSegments = {
      {"approach", 0, 0, static_cast<std::int64_t>(trailPoints / 2)},
      {"landing_rollout", 0, static_cast<std::int64_t>(trailPoints / 2), static_cast<std::int64_t>(trailPoints)}};

  aviation::LandingAnalysis la;
  la.RunwayIdent = "29";
  la.AirportIdent = "LOWW";
  la.RunwayHeading = 292;
  la.TouchdownDistFt = 1200;
  la.CenterlineDevM = 1.7;
  la.BrakingRating = "smooth";
  e.LandingAnalysis = la;
  aviation::TakeoffAnalysis ta;
  ta.RunwayIdent = "25C";
  ta.AirportIdent = "EDDF";
  ta.CenterlineDevM = -0.6;
  e.TakeoffAnalysis = ta;
  aviation::ApproachStability as;
  as.Score = 34;
  as.Stabilized = true;
  e.ApproachStability = as;
  aviation::LandingQuality lq;
  lq.Score = 88;
  e.LandingQuality = lq;
  e.LandingTrajectory = {aviation::RunwayFramePoint{0, -300, 1.2, 50, 650, 135, -700, 0.5, false},
                         aviation::RunwayFramePoint{200, 400, 1.7, 0, 600, 130, -140, 0.2, true}};
  e.TakeoffTrajectory = {aviation::RunwayFramePoint{0, 0, 0, 0, 364, 0, 0, 0, true}};

  logbook::SimBriefOFP plan;
  plan.SimBriefID = "123456";
  plan.FetchedAt = date - std::chrono::hours(1);
  plan.Origin = "EDDF";
  plan.Destination = "LOWW";
  plan.Route = "ANEKI Y163 NATOR";
  plan.TimeBlock = 80;
  plan.Waypoints = {{"ANEKI", "ANEKI", "wpt", 49.9, 8.9, "Y163", 240, 270, 35, -40}};
  e.SimBriefOFP = plan;
  return e;
}

// What the store gives back for `e`: the fields it keeps, with its stamps.
inline logbook::Entry asStored(logbook::Entry e) {
  // The entry is a copy, so the caller's stays whole. ID and the two time stamps are left for the
  // caller to take from the inserted entry.
  e.UserID.clear();
  e.OnlineNetwork.clear();
  e.Holds = 0;
  e.AIDebrief.clear();
  e.LastDebriefAt.reset();
  e.DepartureMetar = {};
  e.ArrivalMetar = {};
  return e;
}

}  // namespace vorna::store::testing
