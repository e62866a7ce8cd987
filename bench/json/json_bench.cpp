// Reading one long flight (about 7 MB of entry JSON) into an Entry, beside simdjson On-Demand
// reading the same text into the same records by hand-written code, in the same run:
//   BM_Entry7MB            the project's reader (simdjson under the record tables)
//   BM_Entry7MBByteReader  the byte-at-a-time reader alone, as entries were read before
// Each prints ms, ref_ms (the hand-written simdjson code) and ratio (above 1: slower). The two are
// timed in turns within each iteration, so both see the same machine.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "../../tests/store/sample_flight.h"
#include "../scale/bench_logbook.h"
#include "core/json_io.h"
#include "logbook/entry_json.h"

namespace {

using namespace vorna;
using Clock = std::chrono::steady_clock;

// A long flight with every member filled: telemetry every ten seconds for over a day's flying, a
// detailed trail of an hour, the runway-frame projections.
logbook::Entry longFlight() {
  // A fixed seed, so the random part of the flight starts from the same generator state in each
  // run.
  std::mt19937 rng(7);
  const Instant t = store::testing::at(2026, 3, 1, 6, 0, 0);
  logbook::Entry e = store::testing::sampleFlight(t, 0, 0);
  e.ID = "6f1c2b9e-7a0d-4c51-a8e3-f6b2d9c07e15";
  // At the ten seconds between points named above, 9600 points make 96000 s, about 26.7 hours.
  e.Telemetry = bench::noisyTelemetry(rng, t, 9600);
  e.PhasesRaw = bench::noisyTelemetry(rng, t, 1500);
  e.LandingTrail = bench::noisyTrail(rng, t, 20500);
  // Each step adds 200 ms and 1.5 along the runway and takes 0.03 off both heights. Point 1000,
  // for example, gets offset 200000, distance -1500 and heights 130 and 730. The first height
  // would pass zero at 160 / 0.03, so max holds it at 0 from point 5334 on; the last value, the
  // ground flag, turns true at point 5301. The braces fill the record by position, so the values
  // must stay in the order it expects.
  for (std::size_t i = 0; i < 6000; ++i) {
    const double f = static_cast<double>(i);
    e.LandingTrajectory.push_back({static_cast<std::int64_t>(i) * 200, std::round((-3000 + f * 1.5) * 10) / 10,
                                   std::round(std::sin(f) * 150) / 100, std::max(0.0, 160 - f * 0.03),
                                   std::round((760 - f * 0.03) * 10) / 10, 135, -700, std::round(std::cos(f) * 10) / 10,
                                   i > 5300});
  }
  // Copies the first 2000 landing points, so the landing trajectory must be filled before this and
  // hold at least that many. None of them has the ground flag set, as that starts at point 5301.
  e.TakeoffTrajectory.assign(e.LandingTrajectory.begin(), e.LandingTrajectory.begin() + 2000);
  return e;
}

// The reference: simdjson On-Demand by hand. Every reader returns false on any error.
namespace reference {

namespace od = simdjson::ondemand;

// simdjson's get returns an error code in which success is zero, so a true condition means failure
// here and in the readers below. The view points into the parser's own buffer, which the next
// parse reuses, so the text is copied into the record. A null is not a string and fails.
bool read(od::value v, std::string& out) {
  std::string_view s;
  if (v.get_string().get(s)) return false;
  out.assign(s);
  return true;
}
// Accepts null as well as a number. A null succeeds and leaves the member at the value it already
// has, which is its default in a fresh record.
bool read(od::value v, double& out) {
  bool null = false;
  if (v.is_null().get(null)) return false;
  return null || !v.get_double().get(out);
}
// Takes whole numbers only: 1.0 or null is an error. An int member would not compile with it, as
// an int cannot bind to a reference to std::int64_t, so integer members need exactly this type.
bool read(od::value v, std::int64_t& out) { return !v.get_int64().get(out); }
bool read(od::value v, bool& out) { return !v.get_bool().get(out); }
// The member is written only after the text has parsed as RFC 3339; a malformed time fails the
// whole entry instead of leaving a default behind.
bool read(od::value v, Instant& out) {
  std::string_view s;
  if (v.get_string().get(s)) return false;
  auto t = parseRFC3339(s);
  if (!t) return false;
  out = *t;
  return true;
}

// These declarations must come before take. It is a template that calls read without a namespace,
// and argument-dependent lookup does not search this namespace, because the arguments belong to
// simdjson and vorna. Only overloads declared above take would be found. A new nested record
// therefore needs a line here as well as its definition. The Entry reader needs none, since its
// one caller, parse, comes after it.
bool read(od::value v, aviation::PhaseRecord& p);
bool read(od::value v, aviation::LandingPoint& p);
bool read(od::value v, aviation::RunwayFramePoint& p);
bool read(od::value v, aviation::TrailSegment& s);
bool read(od::value v, aviation::Approach& a);
bool read(od::value v, aviation::LandingAnalysis& a);
bool read(od::value v, aviation::TakeoffAnalysis& a);
bool read(od::value v, aviation::ApproachStability& a);
bool read(od::value v, aviation::LandingQuality& q);
bool read(od::value v, logbook::OFPWaypoint& w);
bool read(od::value v, logbook::SimBriefOFP& o);
template <typename T>
bool read(od::value v, std::vector<T>& list);
template <typename T>
bool read(od::value v, std::optional<T>& out);

// Reads the member into `out` when the key is `name`; `ok` turns false on a read error.
template <typename T>
bool take(od::field& f, std::string_view name, T& out, bool& ok) {
  // Compares the key as it stands in the text, without decoding escapes, which is enough for the
  // plain names used here.
  if (f.key() != name) return false;
  // Returning true means the key was matched, not that the read worked. A failed read therefore
  // still ends the caller's || chain, and the value is consumed just once, as On-Demand requires;
  // the failure travels in `ok`.
  ok = read(f.value(), out);
  return true;
}

// Walks an object once, front to back, and hands each member to `fn`, whose return value is
// ignored. Members may come in any order. A missing one leaves the record's field untouched, and
// the value of an unknown one is skipped when the iteration moves on. Anything but an object
// fails.
template <typename F>
bool eachField(od::value v, F&& fn) {
  od::object o;
  if (v.get_object().get(o)) return false;
  for (auto member : o) {
    od::field f;
    // The loop yields results, not fields: damaged JSON halfway through an object shows up as the
    // error of a single step, so each step is checked.
    if (std::move(member).get(f)) return false;
    bool ok = true;
    fn(f, ok);  // false when the key is not a member of the record: passed over
    if (!ok) return false;
  }
  return true;
}

// The chain tests the names from left to right and stops at the match, so a name costs as many
// comparisons as its position. A record with all eleven keys takes 1 + 2 + ... + 11 = 66. The
// sample has thousands of these records in telemetry and phases_raw, so the length of this chain
// is part of the reference time.
bool read(od::value v, aviation::PhaseRecord& p) {
  return eachField(v, [&](od::field& f, bool& ok) {
    return take(f, "phase", p.Phase, ok) || take(f, "phase_name", p.PhaseName, ok) ||
           take(f, "timestamp", p.Timestamp, ok) || take(f, "alt_msl", p.AltMSL, ok) ||
           take(f, "alt_agl", p.AltAGL, ok) || take(f, "speed", p.Speed, ok) || take(f, "heading", p.Heading, ok) ||
           take(f, "latitude", p.Latitude, ok) || take(f, "longitude", p.Longitude, ok) ||
           take(f, "flaps", p.Flaps, ok) || take(f, "gear", p.Gear, ok);
  });
}

// Used for the 20500 points of the sample's landing trail, the longest list in it. The keys
// resemble those of PhaseRecord, but the record is a different type and needs its own overload.
bool read(od::value v, aviation::LandingPoint& p) {
  return eachField(v, [&](od::field& f, bool& ok) {
    return take(f, "timestamp", p.Timestamp, ok) || take(f, "latitude", p.Latitude, ok) ||
           take(f, "longitude", p.Longitude, ok) || take(f, "alt_agl", p.AltAGL, ok) ||
           take(f, "alt_msl", p.AltMSL, ok) || take(f, "speed", p.Speed, ok) || take(f, "vs", p.VS, ok) ||
           take(f, "heading", p.Heading, ok) || take(f, "on_ground", p.OnGround, ok) || take(f, "flaps", p.Flaps, ok) ||
           take(f, "gear", p.Gear, ok);
  });
}

// Serves both trajectories, 6000 landing and 2000 takeoff points. The JSON keys carry the unit and
// differ from the member names, as in t_ms for TOffsetMs and hdg_delta for HeadingDelta.
bool read(od::value v, aviation::RunwayFramePoint& p) {
  return eachField(v, [&](od::field& f, bool& ok) {
    return take(f, "t_ms", p.TOffsetMs, ok) || take(f, "along_m", p.AlongM, ok) || take(f, "cross_m", p.CrossM, ok) ||
           take(f, "alt_agl_ft", p.AltAGLFt, ok) || take(f, "alt_msl_ft", p.AltMSLFt, ok) ||
           take(f, "ias", p.IAS, ok) || take(f, "vs", p.VS, ok) || take(f, "hdg_delta", p.HeadingDelta, ok) ||
           take(f, "on_ground", p.OnGround, ok);
  });
}

bool read(od::value v, aviation::TrailSegment& s) {
  return eachField(v, [&](od::field& f, bool& ok) {
    return take(f, "type", s.Type, ok) || take(f, "event_idx", s.EventIdx, ok) ||
           take(f, "start_idx", s.StartIdx, ok) || take(f, "end_idx", s.EndIdx, ok);
  });
}

bool read(od::value v, aviation::Approach& a) {
  return eachField(v, [&](od::field& f, bool& ok) {
    return take(f, "type", a.Type, ok) || take(f, "airport", a.Airport, ok) || take(f, "runway", a.Runway, ok);
  });
}

// The runway description both analyses begin with.
template <typename A>
bool runwayHeader(od::field& f, A& a, bool& ok) {
  // A template, so one list of names serves both analysis types as long as their members are named
  // alike. It returns true for a matched key just as take does, which lets it stand first in their
  // || chains.
  return take(f, "runway_ident", a.RunwayIdent, ok) || take(f, "airport_ident", a.AirportIdent, ok) ||
         take(f, "runway_heading_deg", a.RunwayHeading, ok) || take(f, "threshold_lat", a.ThresholdLat, ok) ||
         take(f, "threshold_lon", a.ThresholdLon, ok) || take(f, "end_lat", a.EndLat, ok) ||
         take(f, "end_lon", a.EndLon, ok) || take(f, "runway_length_ft", a.RunwayLengthFt, ok) ||
         take(f, "runway_length_m", a.RunwayLengthM, ok) || take(f, "runway_width_ft", a.RunwayWidthFt, ok) ||
         take(f, "displaced_threshold_ft", a.DisplacedFt, ok) || take(f, "displaced_threshold_m", a.DisplacedM, ok) ||
         take(f, "opposite_displaced_ft", a.OppositeDisplacedFt, ok) ||
         take(f, "opposite_displaced_m", a.OppositeDisplacedM, ok) ||
         take(f, "usable_length_ft", a.UsableLengthFt, ok) || take(f, "usable_length_m", a.UsableLengthM, ok) ||
         take(f, "surface", a.Surface, ok);
}

// The 17 header names are tried before the record's own, so touchdown_dist_ft is found at the 18th
// comparison. That hardly matters for an object that occurs at most once in an entry.
bool read(od::value v, aviation::LandingAnalysis& a) {
  return eachField(v, [&](od::field& f, bool& ok) {
    return runwayHeader(f, a, ok) || take(f, "touchdown_dist_ft", a.TouchdownDistFt, ok) ||
           take(f, "touchdown_dist_m", a.TouchdownDistM, ok) || take(f, "touchdown_dist_pct", a.TouchdownDistPct, ok) ||
           take(f, "centerline_dev_m", a.CenterlineDevM, ok) || take(f, "centerline_dev_ft", a.CenterlineDevFt, ok) ||
           take(f, "rollout_max_centerline_dev_m", a.RolloutMaxCenterlineDevM, ok) ||
           take(f, "rollout_avg_centerline_dev_m", a.RolloutAvgCenterlineDevM, ok) ||
           take(f, "rollout_sample_count", a.RolloutSampleCount, ok) || take(f, "rollout_dist_m", a.RolloutDistM, ok) ||
           take(f, "remaining_ft", a.RemainingFt, ok) || take(f, "remaining_m", a.RemainingM, ok) ||
           take(f, "in_touchdown_zone", a.InTouchdownZone, ok) || take(f, "braking_rating", a.BrakingRating, ok);
  });
}

// The JSON says positive_rate_dist where the members say LiftoffDist. The key has to match the
// text, so renaming a member must leave the string as it is.
bool read(od::value v, aviation::TakeoffAnalysis& a) {
  return eachField(v, [&](od::field& f, bool& ok) {
    return runwayHeader(f, a, ok) || take(f, "rotation_dist_ft", a.RotationDistFt, ok) ||
           take(f, "rotation_dist_m", a.RotationDistM, ok) || take(f, "rotation_dist_pct", a.RotationDistPct, ok) ||
           take(f, "positive_rate_dist_ft", a.LiftoffDistFt, ok) ||
           take(f, "positive_rate_dist_m", a.LiftoffDistM, ok) ||
           take(f, "positive_rate_dist_pct", a.LiftoffDistPct, ok) ||
           take(f, "centerline_dev_m", a.CenterlineDevM, ok) || take(f, "centerline_dev_ft", a.CenterlineDevFt, ok) ||
           take(f, "ground_roll_m", a.GroundRollM, ok) || take(f, "ground_roll_ft", a.GroundRollFt, ok) ||
           take(f, "liftoff_vs_fpm", a.LiftoffVS, ok);
  });
}

bool read(od::value v, aviation::ApproachStability& a) {
  return eachField(v, [&](od::field& f, bool& ok) {
    return take(f, "score", a.Score, ok) || take(f, "glidepath_score", a.GlidepathScore, ok) ||
           take(f, "vs_consistency", a.VSConsistency, ok) || take(f, "speed_score", a.SpeedScore, ok) ||
           take(f, "gear_score", a.GearScore, ok) || take(f, "flap_score", a.FlapScore, ok) ||
           take(f, "avg_speed_kt", a.AvgSpeedKt, ok) || take(f, "avg_vs_fpm", a.AvgVSFPM, ok) ||
           take(f, "speed_std_dev", a.SpeedStdDev, ok) || take(f, "vs_std_dev", a.VSStdDev, ok) ||
           take(f, "derived_gs_angle", a.DerivedGSAngle, ok) || take(f, "gear_down_agl", a.GearDownAGL, ok) ||
           take(f, "flaps_set_agl", a.FlapsSetAGL, ok) || take(f, "stabilized", a.Stabilized, ok) ||
           take(f, "points_in_trail", a.PointsInTrail, ok) || take(f, "final_leg_pts", a.FinalLegPts, ok);
  });
}

bool read(od::value v, aviation::LandingQuality& q) {
  return eachField(v, [&](od::field& f, bool& ok) {
    return take(f, "score", q.Score, ok) || take(f, "touchdown_score", q.TouchdownScore, ok) ||
           take(f, "centerline_score", q.CenterlineScore, ok) || take(f, "zone_score", q.ZoneScore, ok) ||
           take(f, "stability_score", q.StabilityScore, ok);
  });
}

// Reached through the vector template, which appends an empty waypoint and has this reader fill it
// in place.
bool read(od::value v, logbook::OFPWaypoint& w) {
  return eachField(v, [&](od::field& f, bool& ok) {
    return take(f, "ident", w.Ident, ok) || take(f, "name", w.Name, ok) || take(f, "type", w.Type, ok) ||
           take(f, "latitude", w.Latitude, ok) || take(f, "longitude", w.Longitude, ok) ||
           take(f, "airway", w.Airway, ok) || take(f, "fl", w.FL, ok) || take(f, "wind_dir", w.WindDir, ok) ||
           take(f, "wind_spd", w.WindSpd, ok) || take(f, "oat", w.OAT, ok);
  });
}

// The longest chain after the entry's own, but walked for one object per entry, so it adds little
// beside the lists of points. The waypoints member leads back through the vector template to the
// reader above.
bool read(od::value v, logbook::SimBriefOFP& o) {
  return eachField(v, [&](od::field& f, bool& ok) {
    return take(f, "simbrief_id", o.SimBriefID, ok) || take(f, "fetched_at", o.FetchedAt, ok) ||
           take(f, "origin", o.Origin, ok) || take(f, "destination", o.Destination, ok) ||
           take(f, "alternate", o.Alternate, ok) || take(f, "route", o.Route, ok) ||
           take(f, "distance_nm", o.Distance, ok) || take(f, "aircraft_icao", o.AircraftICO, ok) ||
           take(f, "airline", o.Airline, ok) || take(f, "flight_number", o.FlightNumber, ok) ||
           take(f, "cost_index", o.CostIndex, ok) || take(f, "cruise_fl", o.CruiseFL, ok) ||
           take(f, "cruise_mach", o.CruiseMach, ok) || take(f, "cruise_ias", o.CruiseIAS, ok) ||
           take(f, "zfw", o.ZFW, ok) || take(f, "tow", o.TOW, ok) || take(f, "ldw", o.LDW, ok) ||
           take(f, "payload", o.Payload, ok) || take(f, "fuel_block", o.FuelBlock, ok) ||
           take(f, "fuel_trip", o.FuelTrip, ok) || take(f, "fuel_reserve", o.FuelReserve, ok) ||
           take(f, "fuel_alternate", o.FuelAlternate, ok) || take(f, "fuel_contingency", o.FuelContingency, ok) ||
           take(f, "fuel_taxi", o.FuelTaxi, ok) || take(f, "time_block", o.TimeBlock, ok) ||
           take(f, "time_flight", o.TimeFlight, ok) || take(f, "time_taxi_out", o.TimeTaxiOut, ok) ||
           take(f, "time_taxi_in", o.TimeTaxiIn, ok) || take(f, "time_climb", o.TimeClimb, ok) ||
           take(f, "time_cruise", o.TimeCruise, ok) || take(f, "time_descent", o.TimeDescent, ok) ||
           take(f, "dep_metar", o.DepMETAR, ok) || take(f, "arr_metar", o.ArrMETAR, ok) ||
           take(f, "planned_dep_runway", o.PlannedDepRunway, ok) ||
           take(f, "planned_arr_runway", o.PlannedArrRunway, ok) || take(f, "sid", o.SID, ok) ||
           take(f, "star", o.STAR, ok) || take(f, "planned_approach_type", o.PlannedApproachType, ok) ||
           take(f, "waypoints", o.Waypoints, ok) || take(f, "raw_json", o.RawJSON, ok);
  });
}

template <typename T>
bool read(od::value v, std::vector<T>& list) {
  // Appends without clearing, so the list has to be empty beforehand; parse is given a fresh entry
  // for that reason.
  od::array a;
  if (v.get_array().get(a)) return false;
  for (auto element : a) {
    od::value item;
    // The || adds an element only once the item itself was obtained, then reads straight into it
    // through the reference emplace_back returns. If that read fails, the half-filled element
    // stays in the list, and false goes up through the callers to parse.
    if (std::move(element).get(item) || !read(item, list.emplace_back())) return false;
  }
  return true;
}

// Absent when null.
template <typename T>
bool read(od::value v, std::optional<T>& out) {
  // Tells null apart from a damaged value: null succeeds and leaves the optional as it was, empty
  // in a fresh record, while an error in the check fails. Otherwise emplace creates the value
  // first and the matching overload fills it in place.
  bool null = false;
  if (v.is_null().get(null)) return false;
  if (null) return true;
  return read(v, out.emplace());
}

// Adding a member to the entry's JSON means adding a take here too. Without it the key is passed
// over and the field keeps its default, and a comparison that covers the field then finds the two
// entries different and skips the benchmark. Here centerline_dev_m fills CenterlineDeviationM; the
// landing analysis has a key of the same name, but it sits in its own object and does not clash.
bool read(od::value v, logbook::Entry& e) {
  return eachField(v, [&](od::field& f, bool& ok) {
    return take(f, "id", e.ID, ok) || take(f, "user_id", e.UserID, ok) || take(f, "created_at", e.CreatedAt, ok) ||
           take(f, "updated_at", e.UpdatedAt, ok) || take(f, "date", e.Date, ok) ||
           take(f, "departure_icao", e.DepartureICAO, ok) || take(f, "arrival_icao", e.ArrivalICAO, ok) ||
           take(f, "aircraft_type", e.AircraftType, ok) || take(f, "aircraft_model", e.AircraftModel, ok) ||
           take(f, "aircraft_reg", e.AircraftReg, ok) || take(f, "callsign", e.Callsign, ok) ||
           take(f, "category", e.Category, ok) || take(f, "engine_type", e.EngineType, ok) ||
           take(f, "real_total_time", e.RealTotalTime, ok) || take(f, "sim_total_time", e.SimTotalTime, ok) ||
           take(f, "pic_time", e.PICTime, ok) || take(f, "night_time", e.NightTime, ok) ||
           take(f, "cross_country", e.CrossCountry, ok) || take(f, "actual_instrument", e.ActualInstrument, ok) ||
           take(f, "sim_instrument", e.SimInstrument, ok) || take(f, "taxi_out_time", e.TaxiOutTime, ok) ||
           take(f, "max_sim_rate", e.MaxSimRate, ok) || take(f, "was_compressed", e.WasCompressed, ok) ||
           take(f, "was_manipulated", e.WasManipulated, ok) || take(f, "paused_time", e.PausedTime, ok) ||
           take(f, "day_landings", e.DayLandings, ok) || take(f, "night_landings", e.NightLandings, ok) ||
           take(f, "full_stops", e.FullStops, ok) || take(f, "touch_and_gos", e.TouchAndGos, ok) ||
           take(f, "go_arounds", e.GoArounds, ok) || take(f, "approaches", e.Approaches, ok) ||
           take(f, "holds", e.Holds, ok) || take(f, "touchdown_rate", e.TouchdownRate, ok) ||
           take(f, "touchdown_gforce", e.TouchdownGForce, ok) || take(f, "touchdown_lat", e.TouchdownLat, ok) ||
           take(f, "touchdown_lon", e.TouchdownLon, ok) || take(f, "touchdown_heading", e.TouchdownHeading, ok) ||
           take(f, "touchdown_pitch", e.TouchdownPitch, ok) || take(f, "touchdown_bank", e.TouchdownBank, ok) ||
           take(f, "centerline_dev_m", e.CenterlineDeviationM, ok) || take(f, "rotation_lat", e.RotationLat, ok) ||
           take(f, "rotation_lon", e.RotationLon, ok) || take(f, "rotation_heading", e.RotationHeading, ok) ||
           take(f, "liftoff_lat", e.LiftoffLat, ok) || take(f, "liftoff_lon", e.LiftoffLon, ok) ||
           take(f, "liftoff_heading", e.LiftoffHeading, ok) || take(f, "simulator", e.Simulator, ok) ||
           take(f, "flight_rules", e.FlightRules, ok) || take(f, "online_network", e.OnlineNetwork, ok) ||
           take(f, "source", e.Source, ok) || take(f, "connector_version", e.ConnectorVersion, ok) ||
           take(f, "simbrief_ofp", e.SimBriefOFP, ok) || take(f, "ai_debrief", e.AIDebrief, ok) ||
           take(f, "phases", e.Phases, ok) || take(f, "phases_raw", e.PhasesRaw, ok) ||
           take(f, "telemetry", e.Telemetry, ok) || take(f, "landing_trail", e.LandingTrail, ok) ||
           take(f, "remarks", e.Remarks, ok) || take(f, "landing_analysis", e.LandingAnalysis, ok) ||
           take(f, "takeoff_analysis", e.TakeoffAnalysis, ok) ||
           take(f, "approach_stability", e.ApproachStability, ok) || take(f, "landing_quality", e.LandingQuality, ok) ||
           take(f, "navdata_source", e.NavdataSource, ok) || take(f, "landing_trajectory", e.LandingTrajectory, ok) ||
           take(f, "takeoff_trajectory", e.TakeoffTrajectory, ok) || take(f, "trail_segments", e.TrailSegments, ok);
  });
}

bool parse(od::parser& parser, const std::string& padded, std::size_t size, logbook::Entry& e) {
  od::document doc;
  // Takes the length of the JSON and the size of the whole buffer separately. simdjson reads in
  // blocks past the end of the text and returns an error when the buffer leaves too little room
  // after it.
  if (parser.iterate(padded.data(), size, padded.size()).get(doc)) return false;
  // `doc` has to stay alive while `root` is read, because On-Demand values are positions in a
  // document still being walked.
  od::value root;
  return !doc.get_value().get(root) && read(root, e);
}

}  // namespace reference

// The entry's JSON with the reader's padding after it, as a payload comes out of the codec.
struct Text {
  // Holds the JSON and then the padding, so its own length is larger than the document's; `size`
  // marks where the JSON ends.
  std::string padded;
  std::size_t size = 0;
  // The view points into `padded` and is valid only while this object exists unchanged.
  std::string_view Json() const { return std::string_view(padded).substr(0, size); }
};

// Built on the first call and shared by both benchmarks, so they read identical bytes and
// generating the flight is never timed.
const Text& longFlightText() {
  static const Text text = [] {
    Text t{logbook::entryToJSON(longFlight()), 0};
    // Must be taken before the padding is appended, or the spaces would count as part of the
    // document.
    t.size = t.padded.size();
    t.padded.append(json::kPadding, ' ');
    return t;
  }();
  return text;
}

// Reads into a new entry on each call, so nothing is left over from the last one. It passes only
// the JSON's view, and the padded reader relies on the bytes that `padded` holds behind it.
Result<logbook::Entry> ours(const Text& t) {
  logbook::Entry e;
  auto read = json::readPaddedDocument(t.Json(), [&](json::Reader& r) { logbook::readValue(r, e); });
  if (!read) return fail(read.error());
  return e;
}

Result<logbook::Entry> byteReader(const Text& t) {
  logbook::Entry e;
  json::Reader r(t.Json());
  logbook::readValue(r, e);
  // Finish comes before the one check of Ok, so errors from reading the value and from ending the
  // document are both caught there.
  r.Finish();
  if (!r.Ok()) return fail(r.Error());
  return e;
}

// Times `read` against the hand-written parser on the same text. It first checks that both give
// equal entries, then runs them one after the other in each iteration and reports the mean time of
// each and their quotient.
template <typename Read>
void againstHandWritten(benchmark::State& state, Read&& read) {
  const Text& text = longFlightText();
  // Kept across iterations so its buffers are reused. The check below already makes them grow to
  // the size of the text, which keeps that allocation out of the timed loop.
  reference::od::parser parser;
  {
    // Both must read the same entry, or the comparison means nothing.
    auto mine = read(text);
    logbook::Entry theirs;
    const bool parsed = reference::parse(parser, text.padded, text.size, theirs);
    // The order matters: `mine` may be dereferenced only after it is known to hold an entry.
    if (!mine || !parsed || !(*mine == theirs)) {
      state.SkipWithError("the readers disagree on the entry");
      return;
    }
  }
  // Summed by hand because the library's own time per iteration covers both readers together.
  double oursMs = 0, refMs = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto e = read(text);
    const auto t1 = Clock::now();
    // Created inside the timed span, as `read` also creates its entry inside its own. Both entries
    // are destroyed at the end of the iteration, after t2, so freeing them counts for neither
    // side.
    logbook::Entry theirs;
    const bool ok = reference::parse(parser, text.padded, text.size, theirs);
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(e);
    benchmark::DoNotOptimize(ok);
    oursMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
    refMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["json_MB"] = static_cast<double>(text.size) / 1e6;
  state.counters["ms"] = oursMs / n;
  state.counters["ref_ms"] = refMs / n;
  // With means of 30 ms and 20 ms, for example, the ratio is 1.5. The test keeps a reference sum
  // of zero from being divided by.
  state.counters["ratio"] = refMs > 0 ? oursMs / refMs : 0;
}

void BM_Entry7MB(benchmark::State& state) { againstHandWritten(state, ours); }
void BM_Entry7MBByteReader(benchmark::State& state) { againstHandWritten(state, byteReader); }

// The counts are fixed, so the library does not choose them from the run time: the means rest on
// 40 and 20 passes.
BENCHMARK(BM_Entry7MB)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_Entry7MBByteReader)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  // simdjson picks its kernel to suit the CPU, so the figures mean little without knowing which
  // one ran.
  std::printf("simdjson kernel: %s\n", json::activeFastKernel().c_str());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
