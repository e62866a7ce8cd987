/*
 * Flies a scripted aircraft from the gate to shutdown as a state machine driven by elapsed time.
 * Create resolves the aircraft, airports and runways and lays out the waypoints; after that
 * Advance moves the flight on. Advance splits the time into short steps: step picks heading, speed
 * and climb targets from the current phase, and move turns them into a new position and attitude.
 * Scheduled jumps, crashes, pauses and quits are checked after the motion, and publish then copies
 * the flight variables into state_. Phase changes go through enter, except the one from Climb to
 * Enroute.
 */
#include "profiles/flight_profile.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace vorna::fakesim {

using geo::LatLon;

namespace {

// AircraftSpec::Find returns pointers into this table, which lives as long as the program.
const std::array<AircraftSpec, 2> kAircraft = {{
    {.code = "B738",
     .title = "Boeing 737-800 Vornalog Air",
     .atcType = "ATCCOM.AC_MODEL_B738.0.text",
     .atcModel = "B738",
     .atcId = "N738VA",
     .airline = "VNA",
     .flightNumber = "123",
     .engines = 2,
     .turbine = true,
     .vrKt = 145,
     .climbKt = 250,
     .cruiseKt = 290,
     .approachKt = 145,
     .taxiKt = 18,
     .climbFpm = 2500,
     .descentFpm = 1800,
     .rotatePitch = 15,
     .takeoffFlapsPct = 12.5,
     .approachFlapsPct = 75,
     .flareFt = 30,
     .takeoffAccel = 2.0,
     .patternOffsetNM = 3.0,
     .finalNM = 5.0},
    {.code = "C172",
     .title = "Cessna Skyhawk Vornalog Club",
     .atcType = "Cessna",
     .atcModel = "C172",
     .atcId = "N172VC",
     .airline = "",
     .flightNumber = "",
     .engines = 1,
     .turbine = false,
     .vrKt = 55,
     .climbKt = 75,
     .cruiseKt = 110,
     .approachKt = 65,
     .taxiKt = 10,
     .climbFpm = 700,
     .descentFpm = 500,
     .rotatePitch = 8,
     .takeoffFlapsPct = 0,
     .approachFlapsPct = 100,
     .flareFt = 12,
     .takeoffAccel = 1.2,
     .patternOffsetNM = 0.8,
     .finalNM = 1.2},
}};

// Longest slice of simulated time per step, in seconds. One wall second at rate 4 is flown as
// about 80 steps, so a large Advance can't jump over a waypoint or the flare.
constexpr double kSubStepS = 0.05;
constexpr double kGlideSlopeDeg = 3.0;

// Moves v towards target by at most maxStep and stops exactly on it, so values don't oscillate
// around their target. maxStep must not be negative.
double approach(double v, double target, double maxStep) {
  if (v < target) return std::min(target, v + maxStep);
  return std::max(target, v - maxStep);
}

LatLon along(LatLon p, double course, double metres) { return geo::destination(p, course, metres); }

// Left-hand circuit from a runway start: upwind, crosswind, downwind abeam the threshold, base, final fix.
std::vector<LatLon> leftCircuit(LatLon start, double course, double runwayLengthM, LatLon threshold,
                                double landingCourse, const AircraftSpec& ac) {
  const double left = course - 90;
  const double offM = ac.patternOffsetNM * geo::kNmToM;
  const double finalM = ac.finalNM * geo::kNmToM;
  LatLon upwind = along(start, course, runwayLengthM + 1.5 * geo::kNmToM);
  // The order matters to step: indexes 0 to 2 are upwind, crosswind and abeam the threshold, flown
  // at circuit height; 3 and 4 are base and the final fix, where the descent is allowed.
  return {upwind, along(upwind, left, offM), along(threshold, left, offM),
          along(along(threshold, left, offM), landingCourse + 180, finalM),
          along(threshold, landingCourse + 180, finalM)};
}

}  // namespace

// The code must match exactly, including case; otherwise the result is null and Create reports an
// unknown aircraft.
const AircraftSpec* AircraftSpec::Find(std::string_view code) {
  for (const auto& a : kAircraft)
    if (a.code == code) return &a;
  return nullptr;
}

Result<Route> parseRoute(std::string_view name) {
  if (name == "parked") return Route::Parked;
  if (name == "pattern") return Route::Pattern;
  if (name == "cruise") return Route::Cruise;
  return fail(fmt::format("unknown route \"{}\" (want parked, pattern or cruise)", name), ErrorKind::Invalid);
}

std::string_view phaseName(Phase p) {
  // Indexed by the numeric value of Phase, so the names must stay in the order of the enumerators.
  static constexpr std::array<std::string_view, 16> names = {
      "menu",    "parked",   "engine-start", "taxi-out", "line-up", "takeoff-roll", "rotate", "climb",
      "enroute", "approach", "flare",        "rollout",  "taxi-in", "shutdown",     "done",   "crashed"};
  return names[static_cast<std::size_t>(p)];
}

std::string_view simEventName(SimEvent e) {
  switch (e) {
    case SimEvent::SimStart:
      return "sim-start";
    case SimEvent::SimStop:
      return "sim-stop";
    case SimEvent::Paused:
      return "paused";
    case SimEvent::Unpaused:
      return "unpaused";
    case SimEvent::Crashed:
      return "crashed";
    case SimEvent::Quit:
      return "quit";
  }
  return "";
}

// Checks the options, then builds the geometry and the starting state. The profile keeps pointers
// into airports, so that table must outlive it.
Result<FlightProfile> FlightProfile::Create(const AirportTable& airports, ProfileOptions options) {
  FlightProfile p;
  p.opt_ = std::move(options);
  auto& o = p.opt_;
  // Written as a negated comparison so that NaN is rejected too.
  if (!(o.simRate > 0)) return fail("sim rate must be positive", ErrorKind::Invalid);
  p.ac_ = AircraftSpec::Find(o.aircraft);
  if (!p.ac_) return fail(fmt::format("unknown aircraft {} (want B738 or C172)", o.aircraft), ErrorKind::Invalid);
  p.dep_ = airports.Find(o.from);
  if (!p.dep_) return fail(fmt::format("unknown airport {}", o.from), ErrorKind::NotFound);
  // Away from the cruise route, or with no destination given, arr_ is the same pointer as dep_,
  // which groundElevation relies on to recognise a single-airport flight.
  p.arr_ = o.route == Route::Cruise && !o.to.empty() ? airports.Find(o.to) : p.dep_;
  if (!p.arr_) return fail(fmt::format("unknown airport {}", o.to), ErrorKind::NotFound);
  auto de = AirportTable::FindEnd(*p.dep_, o.departureRunway);
  if (!de) return fail(de.error());
  p.depEnd_ = *de;
  if (o.route == Route::Cruise) {
    auto ae = AirportTable::FindEnd(*p.arr_, o.arrivalRunway);
    if (!ae) return fail(ae.error());
    p.arrEnd_ = *ae;
  } else {
    p.arrEnd_ = p.depEnd_;  // a circuit lands on the runway it left
  }
  const AircraftSpec& ac = *p.ac_;

  // Departure geometry: the roll starts at the runway end; the gate lies beside the first third.
  const RunwayEndInfo& dEnd = p.depEnd_.runway->ends[p.depEnd_.end];
  p.takeoffCourse_ = p.depEnd_.runway->HeadingFrom(p.depEnd_.end);
  p.takeoffStart_ = {dEnd.lat, dEnd.lon};
  const double side = p.takeoffCourse_ + 90;
  const double halfWidthM = p.depEnd_.runway->widthFt * geo::kFtToM / 2;
  // Both points lie to the right of the takeoff course: the gate 400 m along and 250 m out from
  // the runway edge, the holding point level with the runway end and 80 m out.
  LatLon gate = along(along(p.takeoffStart_, p.takeoffCourse_, 400), side, halfWidthM + 250);
  LatLon holding = along(p.takeoffStart_, side, halfWidthM + 80);
  p.taxiOut_ = {holding, along(p.takeoffStart_, p.takeoffCourse_, 5)};

  // Arrival geometry: the landing threshold (moved in by any displaced threshold), the final fix.
  const RunwayEndInfo& aEnd = p.arrEnd_.runway->ends[p.arrEnd_.end];
  p.landingCourse_ = p.arrEnd_.runway->HeadingFrom(p.arrEnd_.end);
  p.landingThreshold_ = along({aEnd.lat, aEnd.lon}, p.landingCourse_, aEnd.displacedFt * geo::kFtToM);
  p.arrElevFt_ = p.arr_->elevFt;
  const double finalM = ac.finalNM * geo::kNmToM;
  const LatLon finalFix = along(p.landingThreshold_, p.landingCourse_ + 180, finalM);

  switch (o.route) {
    case Route::Parked:
      // nav_ stays empty; step doesn't start the engines on this route, so no waypoints are
      // needed.
      break;
    case Route::Pattern:
      p.nav_ = leftCircuit(p.takeoffStart_, p.takeoffCourse_, p.depEnd_.runway->LengthM(), p.landingThreshold_,
                           p.landingCourse_, ac);
      break;
    case Route::Cruise: {
      LatLon outbound = along(p.takeoffStart_, p.takeoffCourse_, p.depEnd_.runway->LengthM() + 3 * geo::kNmToM);
      // This point is 4 NM before the final fix on the extended centreline, so the aircraft is
      // already lined up when the approach begins.
      LatLon intercept = along(finalFix, p.landingCourse_ + 180, 4 * geo::kNmToM);
      p.nav_ = {outbound, intercept, finalFix};
      break;
    }
  }

  // Taxi in: leave the runway to the right, then to a stand beside it.
  p.pos_ = gate;
  // The gate is 400 m down the runway, so the aircraft faces back towards the runway end it has to
  // taxi to.
  p.hdg_ = geo::norm360(p.takeoffCourse_ + 180);
  p.altFt_ = p.dep_->elevFt;
  p.zulu_ = o.startZuluS;
  p.menuLeftS_ = o.menuS;
  p.touchAndGosLeft_ = std::max(0, o.touchAndGos);
  // The phase must be set before publish, which reports a blank state while in the menu.
  p.enter(o.menuS > 0 ? Phase::Menu : Phase::Parked);
  p.publish();
  return p;
}

// Resets the phase timer and the waypoint index, so every phase entered here starts its own
// waypoint list from the beginning.
void FlightProfile::enter(Phase next) {
  phase_ = next;
  phaseS_ = 0;
  wp_ = 0;
  // The way in is built from the actual position because the end of the rollout isn't known
  // earlier. 140 m at 45° puts the second point about 99 m right of the landing line, and the last
  // is another 200 m out.
  if (next == Phase::TaxiIn) {
    const double right = landingCourse_ + 90;
    LatLon w1 = along(pos_, landingCourse_, 80);
    LatLon w2 = along(w1, landingCourse_ + 45, 140);
    taxiIn_ = {w1, w2, along(w2, right, 200)};
  }
}

double FlightProfile::groundElevation(LatLon p) const {
  // Between two airports the elevation is weighted by closeness. With 100 ft and 500 ft fields, 30
  // km from the first and 10 km from the second gives 100 * 0.25 + 500 * 0.75 = 400 ft.
  if (dep_ == arr_) return dep_->elevFt;
  double a = geo::distanceM(p, {dep_->lat, dep_->lon});
  double b = geo::distanceM(p, {arr_->lat, arr_->lon});
  // Avoids dividing by zero when both airports share one position and the aircraft is on it.
  if (a + b <= 0) return dep_->elevFt;
  return dep_->elevFt * (b / (a + b)) + arrElevFt_ * (a / (a + b));
}

bool FlightProfile::onAnyRunway(LatLon p) const {
  for (const AirportInfo* apt : {dep_, arr_}) {
    for (const auto& r : apt->runways) {
      double cross = 0, alongM = 0;
      geo::trackOffsets({r.ends[0].lat, r.ends[0].lon}, r.HeadingFrom(0), p, cross, alongM);
      // Allows 5 m past each end and 3 m past each side, so small tracking errors still count as
      // on the runway.
      if (alongM >= -5 && alongM <= r.LengthM() + 5 && std::fabs(cross) <= r.widthFt * geo::kFtToM / 2 + 3) return true;
    }
  }
  return false;
}

// Heading that brings the aircraft back onto the line through `origin` on `course`.
double FlightProfile::courseCorrection(LatLon origin, double course, double gain) const {
  // A positive cross offset turns the heading left of the course. With gain 0.08, 100 m off gives
  // 8° and the 30° limit is reached at 375 m; with 0.5 it is reached at 60 m.
  double cross = 0, alongM = 0;
  geo::trackOffsets(origin, course, pos_, cross, alongM);
  return geo::norm360(course - std::clamp(cross * gain, -30.0, 30.0));
}

// After a touch-and-go or a go-around: another circuit at the arrival runway, taking off from
// where the aircraft is on it.
void FlightProfile::flyCircuitAgain() {
  circuitAgain_ = true;
  // The next takeoff roll must track the landing line, not the original departure. The caller
  // still has to call enter, which resets wp_ for the new nav_.
  takeoffStart_ = landingThreshold_;
  takeoffCourse_ = landingCourse_;
  nav_ = leftCircuit(landingThreshold_, landingCourse_, arrEnd_.runway->LengthM(), landingThreshold_, landingCourse_,
                     *ac_);
}

void FlightProfile::steer(double desired, double maxRate, double dt) {
  double delta = geo::headingDelta(hdg_, desired);
  // The turn rate is 0.6 times the heading error, so with a limit of 3°/s the turn eases off
  // within the last 5°. move uses turnRate_ for the bank.
  turnRate_ = std::clamp(delta * 0.6, -maxRate, maxRate);
  hdg_ = geo::norm360(hdg_ + turnRate_ * dt);
}

void FlightProfile::speedTowards(double targetKt, double accelKtPerS, double dt) {
  gsKt_ = approach(gsKt_, targetKt, accelKtPerS * dt);
}

// The vertical speed changes by at most 600 fpm per second, so going from level to an 1800 fpm
// descent takes 3 s.
void FlightProfile::climbTowards(double targetFpm, double dt) { vsFpm_ = approach(vsFpm_, targetFpm, 600 * dt); }

// Uses the heading, speed, turn rate and vertical speed that step has just set, so it has to run
// last in the step.
void FlightProfile::move(double dt) {
  pos_ = geo::destination(pos_, hdg_, gsKt_ * geo::kKtToMps * dt);
  if (!onGround_) altFt_ += vsFpm_ / 60.0 * dt;
  // Bank follows the turn rate the way a coordinated turn needs; pitch follows the flight path.
  double bankTarget = 0, pitchTarget = 0;
  if (!onGround_) {
    double v = gsKt_ * geo::kKtToMps;
    // The bank is atan(v * turn rate / g): 145 kt at 3°/s gives about 22°, while 250 kt would need
    // about 34° and is held at 30°.
    bankTarget = std::clamp(geo::deg(std::atan(v * geo::rad(turnRate_) / geo::kG)), -30.0, 30.0);
    // Near standstill the flight path angle is taken as 0, which avoids dividing by a speed close
    // to zero.
    double gamma = v > 1 ? geo::deg(std::atan(vsFpm_ * geo::kFtToM / 60.0 / v)) : 0;
    // Slow and configured for landing the wing flies at a higher angle of attack.
    const bool slow = phase_ == Phase::Approach || phase_ == Phase::Flare;
    pitchTarget = gamma + (slow ? 5.5 : ac_->turbine ? 2.5 : 3.5) + (phase_ == Phase::Flare ? 2.0 : 0.0);
  } else if (phase_ == Phase::Rotate) {
    pitchTarget = ac_->rotatePitch;
  }
  // Attitude and gear lag behind their targets: 8°/s in bank, 3°/s in pitch, and a little under 7
  // s for full gear travel.
  bank_ = approach(bank_, bankTarget, 8 * dt);
  pitch_ = approach(pitch_, pitchTarget, 3 * dt);
  gearPos_ = approach(gearPos_, gearDown_ ? 1.0 : 0.0, 0.15 * dt);
}

void FlightProfile::step(double dt) {
  const AircraftSpec& ac = *ac_;
  phaseS_ += dt;
  sinceTouchdownS_ += dt;
  const double idleN1 = ac.turbine ? 21.0 : 0.0;
  const double groundFt = groundElevation(pos_);
  // Height is taken before this step's motion, so the phase tests below see where the previous
  // step left the aircraft.
  const double agl = altFt_ - groundFt;

  // Follows the waypoints, slowing to 6 kt for heading errors above 30° or within 40 m of a point,
  // and counts a point as reached within 10 m. After the last one it brakes and enters the next
  // phase at 0.1 kt or less.
  auto taxi = [&](const std::vector<LatLon>& wps, Phase after) {
    if (wp_ >= wps.size()) {
      speedTowards(0, 4, dt);
      if (gsKt_ <= 0.1) enter(after);
      return;
    }
    double dist = geo::distanceM(pos_, wps[wp_]);
    double brg = geo::bearingDeg(pos_, wps[wp_]);
    steer(brg, 25, dt);
    bool sharp = std::fabs(geo::headingDelta(hdg_, brg)) > 30;
    speedTowards(sharp || dist < 40 ? 6 : ac.taxiKt, 3, dt);
    if (dist < 10) ++wp_;
  };

  switch (phase_) {
    case Phase::Menu:
    case Phase::Done:
    case Phase::Crashed:
      break;
    case Phase::Parked:
      if (opt_.route != Route::Parked && phaseS_ >= opt_.parkedS) enter(Phase::EngineStart);
      break;
    case Phase::EngineStart:
      combustion_ = true;
      n1_ = approach(n1_, idleN1, 3 * dt);
      if (phaseS_ >= opt_.engineStartS) {
        flaps_ = ac.takeoffFlapsPct;
        enter(Phase::TaxiOut);
      }
      break;
    case Phase::TaxiOut:
      taxi(taxiOut_, Phase::LineUp);
      break;
    case Phase::LineUp:
      steer(takeoffCourse_, 20, dt);
      // Keeps rolling slowly while turning onto the runway heading; the takeoff roll starts once
      // the error is below 1°.
      speedTowards(3, 2, dt);
      if (std::fabs(geo::headingDelta(hdg_, takeoffCourse_)) < 1) enter(Phase::TakeoffRoll);
      break;
    case Phase::TakeoffRoll:
      n1_ = approach(n1_, ac.turbine ? 92 : 0, 20 * dt);
      steer(courseCorrection(takeoffStart_, takeoffCourse_, 0.5), 5, dt);
      // The acceleration is in m/s², so it is divided into knots per second: 2.0 becomes about 3.9
      // kt/s, and 145 kt takes about 37 s. The target lies above vrKt, so the speed keeps rising
      // through rotation.
      speedTowards(ac.climbKt, ac.takeoffAccel / geo::kKtToMps, dt);
      if (gsKt_ >= ac.vrKt) enter(Phase::Rotate);
      break;
    case Phase::Rotate:
      steer(courseCorrection(takeoffStart_, takeoffCourse_, 0.5), 5, dt);
      speedTowards(ac.climbKt, ac.takeoffAccel / geo::kKtToMps, dt);
      // Lift-off comes at 60% of the rotation pitch, 9° out of 15°, which takes about 3 s at the
      // 3°/s in move.
      if (pitch_ >= ac.rotatePitch * 0.6) {
        // This must be cleared here, or the ground block at the end of step would wipe out the
        // initial climb rate.
        onGround_ = false;
        vsFpm_ = 300;
        enter(Phase::Climb);
      }
      break;
    case Phase::Climb:
    case Phase::Enroute: {
      if (wp_ >= nav_.size()) {
        enter(Phase::Approach);
        break;
      }
      const LatLon& target = nav_[wp_];
      double dist = geo::distanceM(pos_, target);
      steer(geo::bearingDeg(pos_, target), 3, dt);
      // Turn anticipation: switch legs a little before the point so the turn rounds the corner.
      double anticipate = std::max(250.0, gsKt_ * geo::kKtToMps * 8);
      if (dist < anticipate) ++wp_;

      const double cruiseAlt = flyingCircuit() ? arrElevFt_ + opt_.patternAglFt : opt_.cruiseAltFt;
      // Height wanted now: no higher than cruise, no higher than a 3° path down to the final fix.
      double toFinalFixM = 0;
      LatLon prev = pos_;
      // Sums the remaining legs instead of the straight distance, so the descent fits the path
      // actually flown. Past the last point the sum is 0 and the wanted height is fixAlt.
      for (std::size_t i = wp_; i < nav_.size(); ++i) {
        toFinalFixM += geo::distanceM(prev, nav_[i]);
        prev = nav_[i];
      }
      // Height of a 3° path at the final fix, 50 ft over the threshold: for 5 NM it is about 1592
      // + 50 ft above the field.
      const double fixAlt = arrElevFt_ + 50 +
                            ac.finalNM * geo::kNmToM / geo::kFtToM * std::tan(geo::rad(kGlideSlopeDeg));
      double wanted = std::min(cruiseAlt, fixAlt + toFinalFixM / geo::kFtToM * std::tan(geo::rad(kGlideSlopeDeg)));
      if (flyingCircuit() && wp_ < 3) wanted = cruiseAlt;  // hold circuit height until base
      // Each foot of height error asks for 4 fpm, so a climb limit of 2500 fpm applies from 625 ft
      // below the wanted height.
      climbTowards(std::clamp((wanted - altFt_) * 4, -ac.descentFpm, ac.climbFpm), dt);
      double speed = altFt_ - groundFt > 3000 ? ac.cruiseKt : ac.climbKt;
      if (flyingCircuit()) speed = ac.climbKt * 0.8;
      speedTowards(speed, 1.5, dt);
      if (agl > 150) gearDown_ = false;
      if (agl > 1000) flaps_ = approach(flaps_, 0, 5 * dt);
      n1_ = approach(n1_, ac.turbine ? (vsFpm_ > 500 ? 88 : 70) : 0, 5 * dt);
      // Set directly, not through enter, because enter would reset wp_ and send the aircraft back
      // to the first waypoint.
      if (phase_ == Phase::Climb && std::fabs(altFt_ - cruiseAlt) < 100) phase_ = Phase::Enroute;
      break;
    }
    case Phase::Approach: {
      steer(courseCorrection(landingThreshold_, landingCourse_, 0.08), 3, dt);
      double cross = 0, alongM = 0;
      geo::trackOffsets(landingThreshold_, landingCourse_, pos_, cross, alongM);
      // Glide path to 50 ft over the threshold.
      double toGoFt = -alongM / geo::kFtToM;
      double pathAlt = arrElevFt_ + 50 + toGoFt * std::tan(geo::rad(kGlideSlopeDeg));
      // One knot is 101.27 ft per minute, so 145 kt on a 3° slope needs about 770 fpm down. The
      // next line adds 3 fpm per foot of height error.
      double pathVs = -gsKt_ * 101.27 * std::tan(geo::rad(kGlideSlopeDeg));
      climbTowards(std::clamp(pathVs + (pathAlt - altFt_) * 3, -ac.descentFpm, 500.0), dt);
      speedTowards(ac.approachKt, 1.5, dt);
      gearDown_ = true;
      flaps_ = approach(flaps_, ac.approachFlapsPct, 5 * dt);
      n1_ = approach(n1_, ac.turbine ? 55 : 0, 5 * dt);
      // goAroundDone_ limits this to one go-around, so the following approach can land. A height
      // of 0 turns it off.
      if (opt_.goAroundAglFt > 0 && !goAroundDone_ && agl <= opt_.goAroundAglFt) {
        // Go around: full power, flaps to the takeoff setting, climb away into another circuit.
        goAroundDone_ = true;
        flaps_ = ac.takeoffFlapsPct;
        n1_ = ac.turbine ? 88 : 0;
        flyCircuitAgain();
        enter(Phase::Climb);
        break;
      }
      if (agl <= ac.flareFt) {
        // Kept because the flare overwrites vsFpm_ on each step and needs the original rate for
        // its blend.
        flareStartVs_ = vsFpm_;
        enter(Phase::Flare);
      }
      break;
    }
    case Phase::Flare: {
      steer(courseCorrection(landingThreshold_, landingCourse_, 0.08), 2, dt);
      // The sink rate blends from the approach rate to the touchdown rate as the wheels near the ground.
      double frac = std::clamp(agl / ac.flareFt, 0.0, 1.0);
      // touchdownFpm is a positive sink rate. Flaring from 30 ft at 770 fpm with a touchdown rate
      // of 150, the rate at 15 ft is 150 + 620 * 0.5 = 460 fpm down.
      vsFpm_ = -(opt_.touchdownFpm + (std::fabs(flareStartVs_) - opt_.touchdownFpm) * frac);
      speedTowards(ac.approachKt - 10, 1.5, dt);
      n1_ = approach(n1_, idleN1, 15 * dt);
      if (agl <= 0) {
        // The touchdown values are stored before the rollout changes speed and attitude. Publish
        // doesn't overwrite them, so they last until the next landing.
        state_.touchdownNormalFps = opt_.touchdownFpm / 60.0;
        state_.touchdownLat = pos_.lat;
        state_.touchdownLon = pos_.lon;
        state_.touchdownHeading = hdg_;
        state_.touchdownPitch = pitch_;
        state_.touchdownBank = bank_;
        onGround_ = true;
        altFt_ = groundFt;
        vsFpm_ = 0;
        // Starts the 0.3 s window in which publish reports the landing jolt.
        sinceTouchdownS_ = 0;
        enter(Phase::Rollout);
      }
      break;
    }
    case Phase::Rollout:
      steer(courseCorrection(landingThreshold_, landingCourse_, 0.5), 5, dt);
      if (touchAndGosLeft_ > 0) {
        // Touch-and-go: slow on the runway to three quarters of the rotation speed, then flaps to the
        // takeoff setting and power for another takeoff roll, never stopping.
        speedTowards(ac.vrKt * 0.75, 2.0 / geo::kKtToMps, dt);
        if (gsKt_ <= ac.vrKt * 0.75 + 0.5) {
          // Each touch uses up one, so the landing after the last touch-and-go rolls out to taxi
          // speed.
          --touchAndGosLeft_;
          flaps_ = ac.takeoffFlapsPct;
          flyCircuitAgain();
          enter(Phase::TakeoffRoll);
        }
        break;
      }
      speedTowards(ac.taxiKt, 2.0 / geo::kKtToMps, dt);
      n1_ = approach(n1_, idleN1, 10 * dt);
      if (gsKt_ <= ac.taxiKt + 0.5) {
        flaps_ = 0;
        enter(Phase::TaxiIn);
      }
      break;
    case Phase::TaxiIn:
      taxi(taxiIn_, Phase::Shutdown);
      break;
    case Phase::Shutdown:
      if (phaseS_ >= opt_.shutdownAfterS) {
        combustion_ = false;
        n1_ = 0;
        enter(Phase::Done);
      }
      break;
  }
  // The menu and a crash freeze the aircraft, so no motion is applied.
  if (phase_ == Phase::Menu || phase_ == Phase::Crashed) return;
  // On the ground the altitude follows the terrain, and the turn and climb rates are cleared so
  // that they can't carry over into the air.
  if (onGround_) {
    turnRate_ = 0;
    vsFpm_ = 0;
    altFt_ = groundElevation(pos_);
  }
  move(dt);
}

// Menu, pause and crash screen run on wall time and end the call early; only the flight itself is
// scaled by simRate. Zero or negative time changes nothing and returns no events.
std::vector<SimEvent> FlightProfile::Advance(double wallSeconds) {
  std::vector<SimEvent> events;
  if (wallSeconds <= 0) return events;
  if (phase_ == Phase::Menu) {
    menuLeftS_ -= wallSeconds;
    if (menuLeftS_ <= 0) {
      enter(Phase::Parked);
      events.push_back(SimEvent::SimStart);
    }
    publish();
    return events;
  }
  if (pauseLeftS_ > 0) {
    pauseLeftS_ -= wallSeconds;
    if (pauseLeftS_ <= 0) events.push_back(SimEvent::Unpaused);
    publish();
    return events;
  }
  if (phase_ == Phase::Crashed) {
    // After a crash the simulator shows its crash screen for a moment, then the flight ends.
    phaseS_ += wallSeconds;
    // simRunning doubles as the guard that sends SimStop only once.
    if (state_.simRunning && phaseS_ >= 3) {
      state_.simRunning = false;
      events.push_back(SimEvent::SimStop);
    }
    publish();
    return events;
  }

  const double simDt = wallSeconds * opt_.simRate;
  // The small threshold keeps rounding leftovers from adding a nearly empty step.
  for (double left = simDt; left > 1e-9; left -= kSubStepS) step(std::min(kSubStepS, left));
  flightS_ += simDt;
  zulu_ = std::fmod(zulu_ + simDt, 86400.0);

  // A negative time turns a scheduled event off. The done flag is needed because flightS_ stays
  // past the trigger time; the crash, pause and quit below work the same way.
  if (opt_.jumpAtS >= 0 && !jumpDone_ && flightS_ >= opt_.jumpAtS) {
    jumpDone_ = true;
    pos_ = geo::destination(pos_, hdg_, opt_.jumpNM * geo::kNmToM);
    if (onGround_) altFt_ = groundElevation(pos_);
  }
  if (opt_.crashAtS >= 0 && !crashDone_ && flightS_ >= opt_.crashAtS) {
    crashDone_ = true;
    state_.crashed = true;
    gsKt_ = 0;
    vsFpm_ = 0;
    combustion_ = false;
    n1_ = 0;
    // Resets phaseS_, from which the next calls count the 3 s of crash screen.
    enter(Phase::Crashed);
    events.push_back(SimEvent::Crashed);
  }
  if (opt_.pauseAtS >= 0 && !pauseDone_ && flightS_ >= opt_.pauseAtS) {
    pauseDone_ = true;
    // The flight stands still from the next call on, but publish below already reports it as
    // paused.
    pauseLeftS_ = opt_.pauseForS;
    events.push_back(SimEvent::Paused);
  }
  if (opt_.quitAtS >= 0 && !quitDone_ && flightS_ >= opt_.quitAtS) {
    quitDone_ = true;
    events.push_back(SimEvent::Quit);
  }
  publish();
  return events;
}

void FlightProfile::publish() {
  SimState& s = state_;
  const AircraftSpec& ac = *ac_;
  s.title = ac.title;
  s.atcType = ac.atcType;
  s.atcModel = ac.atcModel;
  s.atcId = ac.atcId;
  s.atcAirline = ac.airline;
  s.atcFlightNumber = ac.flightNumber;
  s.engineCount = ac.engines;
  s.simRate = opt_.simRate;
  s.paused = pauseLeftS_ > 0;
  if (phase_ == Phase::Menu) {
    // In the menus the simulator reports an aircraft at 0,0 with nothing running.
    s.simRunning = false;
    s.lat = s.lon = 0;
    s.altFt = s.aglFt = s.gsKt = s.iasKt = s.vsFpm = 0;
    // The remaining fields keep their previous values while in the menu.
    return;
  }
  // After a crash Advance alone decides when simRunning goes false, so it must not be set again
  // here.
  if (phase_ != Phase::Crashed) s.simRunning = true;
  s.lat = pos_.lat;
  s.lon = pos_.lon;
  s.groundElevFt = groundElevation(pos_);
  s.altFt = altFt_;
  s.aglFt = onGround_ ? 0 : std::max(0.0, altFt_ - s.groundElevFt);
  s.gsKt = gsKt_;
  s.iasKt = onGround_ && gsKt_ < 30 ? 0 : gsKt_;  // no wind: the airspeed is the ground speed, dead slow reads 0
  s.vsFpm = vsFpm_;
  s.headingTrue = hdg_;
  s.pitchDeg = pitch_;
  s.bankDeg = bank_;
  s.onGround = onGround_;
  s.onRunway = onGround_ && onAnyRunway(pos_);
  s.flapsPct = flaps_;
  s.gearHandleDown = gearDown_;
  s.gearPos = gearPos_;
  for (int i = 0; i < 4; ++i) {
    // Slots beyond the aircraft's engine count read as stopped, with 0 N1.
    bool fitted = i < ac.engines;
    s.combustion[i] = fitted && combustion_;
    s.n1Pct[i] = fitted ? n1_ : 0;
  }
  s.approachType = phase_ == Phase::Approach || phase_ == Phase::Flare ? 4 : 0;
  s.approachFinal = phase_ == Phase::Approach || phase_ == Phase::Flare;
  // Spreads the touchdown speed over 0.3 s: 150 fpm is 2.5 ft/s, reported as about 8.3 ft/s².
  s.accelBodyYFps2 = sinceTouchdownS_ < 0.3 ? opt_.touchdownFpm / 60.0 / 0.3 : 0.0;
  s.zuluS = zulu_;
  double offsetH = std::round(pos_.lon / 15.0);
  // The zone offset is the longitude rounded to whole hours, so -73.8° gives -5. Adding a day
  // keeps the result from going negative: 01:00 Zulu becomes 20:00 local.
  s.localS = std::fmod(zulu_ + offsetH * 3600 + 86400.0, 86400.0);
  // Day and night use the unrounded solar hour: 12:00 Zulu at 90° east is 18:00, which gives 2.
  double solarH = std::fmod(zulu_ / 3600 + pos_.lon / 15 + 48, 24.0);
  s.timeOfDay = solarH >= 5 && solarH < 7 ? 0 : solarH >= 7 && solarH < 18 ? 1 : solarH >= 18 && solarH < 20 ? 2 : 3;
}

}  // namespace vorna::fakesim
