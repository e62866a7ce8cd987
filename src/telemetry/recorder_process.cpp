// Per-frame processing of the recorder: the gates before a frame counts, the automatic start,
// aircraft identification, approaches and the end conditions.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "aviation/aircraft.h"
#include "core/log.h"
#include "telemetry/recorder.h"
#include "telemetry/recorder_rules.h"

namespace vorna::telemetry {
namespace {

namespace geo = aviation::geo;

// Whole knots for a log line, the fraction dropped; safe for any finite value.
std::int64_t wholeKnots(double kt) {
  // Converting a double outside the range of int64 is undefined behaviour, so the value is clamped
  // first. 1e15 fits easily: 87.9 gives 87, and 1e300 gives 1e15.
  constexpr double kLimit = 1e15;
  return static_cast<std::int64_t>(std::clamp(std::trunc(kt), -kLimit, kLimit));
}

std::string position(const sim::Frame& f) { return fmt::format("{:.4f},{:.4f}", f.Latitude, f.Longitude); }

}  // namespace

// The gates come first, and each one that rejects a frame returns before lastFrame_ changes, so
// the next frame is still compared with the last accepted one.
void Recorder::processLocked(const sim::Frame& f) {
  if (!f.SimRunning) {
    if (recording()) {
      log::info("flight ended: sim session stopped (user exited to menu)");
      endFlight(f);
    }
    return;
  }
  if (isInvalidFrame(f)) {
    // A simulator may freeze a crashed aircraft in the air with no speed: the frame is unusable
    // for everything else, but the crash it reports must still end the flight, or the reload
    // that follows a crash would be taken for a teleport and the flight thrown away.
    if (recording() && f.IsCrashed) checkFlightEnd(f);
    return;
  }
  // Both checks must precede the update of lastFrame_: detectTeleport measures from it and would
  // otherwise always find a distance of 0. The frame that causes a discard is itself dropped.
  if (detectTeleport(f) || rejectResumedFlight(f)) return;

  // Taken before lastFrame_ is overwritten, or it would hold this frame's own time.
  if (lastFrame_) flight_.prevFrameTime = lastFrame_->Timestamp;
  lastFrame_ = f;

  // The phase is read before the detector sees this frame. Once it is Landing or Landed the
  // vertical speed is frozen: after -180 on approach, a bounce at +60 in the Landing phase leaves
  // -180 in place.
  const Phase before = phase_.Current();
  if (!f.OnGround && before != Phase::Landing && before != Phase::Landed) flight_.lastAirborneVS = f.VerticalSpeed;

  // Runs while idle too, and before the automatic start, because startFlight asks whether this
  // same frame has already confirmed Takeoff.
  phase_.Update(f);
  maybeDeparturePrep(f);
  if (recording()) flight_.touchAndGo.Process(f);

  // A frame that starts a flight falls through and becomes the flight's first sample; other idle
  // frames stop here.
  if (!recording()) {
    bool started = false;
    runIdleFrame(f, started);
    if (!started) return;
  }

  // The end check stays last so that the entry endFlight builds includes this frame's time,
  // samples and approach.
  time_.Update(f);
  identifyAircraft(f);
  sampleFrame(flight_, f, phase_.Current());
  accumulateConditions(flight_, f);
  recordApproach(f);
  maybeSaveCheckpoint();
  checkFlightEnd(f);
}

// The pause flag tested is the previous frame's, so the first frame after a pause is not judged.
bool Recorder::detectTeleport(const sim::Frame& f) {
  if (!recording() || !lastFrame_ || lastFrame_->IsPaused) return false;
  // At a higher simulation rate the aircraft covers more ground between two frames.
  const double threshold = 2 * std::max(1.0, f.SimRate);
  // The limit is 2 NM per frame, scaled by rates above 1: rate 4 allows 8 NM, rate 0.5 still 2 NM.
  const double dist = geo::haversineNM(lastFrame_->Latitude, lastFrame_->Longitude, f.Latitude, f.Longitude);
  if (!(dist > threshold)) return false;
  log::warning("teleport detected — discarding phantom flight", {{"dist_nm", roundTo(dist, 0.1)},
                                                                 {"threshold", threshold},
                                                                 {"sim_rate", f.SimRate},
                                                                 {"from", position(*lastFrame_)},
                                                                 {"to", position(f)}});
  discardFlight();
  return true;
}

// Sets started to true but never to false, so the caller must initialise it. The block clock and
// roll buffer are fed before the start is decided, since startFlight takes the taxi-out time and
// the trail prefix from them.
void Recorder::runIdleFrame(const sim::Frame& f, bool& started) {
  blockClock_.Update(f, phase_.Current(), time_);
  rollBuf_.Add(f);

  const Instant t = now();
  const bool gateOpen = choices_.autoRecord && !f.IsPaused && t > cooldownUntil_;
  // A landing roll is as fast as a takeoff roll; it must not start a flight (after a discarded
  // flight, or when the connector joined in mid-air) that would then end at the gate as a
  // flight without a takeoff.
  const Phase phase = phase_.Current();
  const bool landingRoll = phase == Phase::Landing || phase == Phase::Landed || phase == Phase::TouchAndGo;
  // Both speeds are needed: an aircraft standing in a 45 kt headwind shows enough airspeed but no
  // ground speed. Exactly 40 or 15 kt does not qualify.
  const bool qualifies = gateOpen && !landingRoll && f.OnGround && f.EnginesRunning && f.IndicatedAirspeed > 40 &&
                         f.GroundSpeed > 15;
  // Counts consecutive frames; a single frame that fails sets it back to 0.
  autoRecordRollFrames_ = qualifies ? autoRecordRollFrames_ + 1 : 0;

  if (qualifies && autoRecordRollFrames_ >= kAutoRecordRollFrames) {
    log::info("auto-record: sustained takeoff roll, starting recording", {{"frames", autoRecordRollFrames_}});
    startFlight(true, f);
    autoRecordTriggered_ = true;
    autoRecordRollFrames_ = 0;
    started = true;
    return;
  }

  // Logged at most once every five seconds. It can also appear during a qualifying roll whose
  // frame count is not yet reached.
  if (f.GroundSpeed > 15 && t - lastIdleDiagAt_ > std::chrono::seconds(5)) {
    lastIdleDiagAt_ = t;
    // Clamped because an expired cooldown would give a negative time. The next step cuts to
    // tenths: 2345 ms becomes 2300 ms.
    auto left = std::max(Duration::zero(), cooldownUntil_ - t);
    auto leftTenths = std::chrono::duration_cast<std::chrono::milliseconds>(left) / 100 * 100;
    log::info("auto-record: gate blocked while rolling", {{"auto_record", choices_.autoRecord},
                                                          {"is_paused", f.IsPaused},
                                                          {"cooldown_left", leftTenths},
                                                          {"on_ground", f.OnGround},
                                                          {"engines", f.EnginesRunning},
                                                          {"ias", wholeKnots(f.IndicatedAirspeed)},
                                                          {"gs", wholeKnots(f.GroundSpeed)}});
  }
}

// Waits for the first frame that names a type, then runs once per flight. A resumed flight is
// already marked identified, so its saved details are not overwritten here.
void Recorder::identifyAircraft(const sim::Frame& f) {
  if (flight_.aircraftIdentified || f.AircraftType.empty() || !flight_.entry) return;
  const aviation::aircraft::Identification id = simName_ == sim::kXPlaneName
                                                    ? aviation::aircraft::parseXPlane(f.AircraftType, f.AircraftReg)
                                                    : aviation::aircraft::parseMSFS("", f.AircraftType, f.AircraftModel,
                                                                                    f.AircraftReg);
  logbook::Entry& e = *flight_.entry;
  const PilotChoices& c = choices_;
  e.AircraftType = id.type.ICAOCode;
  e.AircraftModel = id.type.Name;
  e.Category = id.type.Category;
  e.EngineType = id.type.EngineType;
  e.AircraftReg = c.registrationOverride.empty() ? id.registration : c.registrationOverride;
  e.Callsign = c.callsignOverride.empty() ? f.Callsign : c.callsignOverride;
  flight_.aircraftIdentified = true;

  // Rules are inferred only when none are set and the pilot has not taken manual control; a manual
  // choice left empty stays empty.
  if (!c.flightRulesManual && c.flightRules.empty()) {
    choices_.flightRules = std::string(inferFlightRules(id.type.ICAOCode));
    phase_.SetFlightRules(choices_.flightRules);
    e.FlightRules = choices_.flightRules;
  }
  log::info("aircraft identified", {{"icao", id.type.ICAOCode},
                                    {"name", id.type.Name},
                                    {"reg", e.AircraftReg},
                                    {"callsign", e.Callsign},
                                    {"override", !c.registrationOverride.empty()}});
}

// Records changes, not frames: after 0, the types 1, 1, 0, 1 add two approaches, because the 0 in
// between is remembered too.
void Recorder::recordApproach(const sim::Frame& f) {
  if (f.ApproachType != 0 && f.ApproachType != flight_.lastApproachType && flight_.entry) {
    const std::string_view name = approachTypeText(f.ApproachType);
    std::string ident;
    // With no airport in range the approach is still recorded, with an empty ident.
    if (auto nearest = nearestAirport(f.Latitude, f.Longitude, kApproachAirportNM)) ident = nearest->Airport->Ident;
    auto& approaches = flight_.entry->Approaches;
    if (!approaches) approaches.emplace();
    approaches->push_back(aviation::Approach{std::string(name), ident, ""});
    log::info("approach detected", {{"type", name}, {"airport", ident}});
  }
  flight_.lastApproachType = f.ApproachType;
}

// Returns true when it called endFlight. A crash is tested first and needs no airborne phase,
// matching endFlight, which spares crashed flights from the ghost discard.
bool Recorder::checkFlightEnd(const sim::Frame& f) {
  if (f.IsCrashed) {
    log::warning("flight ended: crash detected");
    endFlight(f);
    return true;
  }
  if (phase_.Current() == Phase::Parked && phase_.WasAirborne()) {
    // The first parked frame only starts the countdown. It runs on frame timestamps, not on the
    // recorder's clock.
    if (isZero(flight_.parkedSince)) {
      flight_.parkedSince = f.Timestamp;
      log::info("parked with engines off — flight ends in 30s");
    }
    if (f.Timestamp - flight_.parkedSince >= kParkedDelay) {
      log::info("flight ended: parked for 30s");
      endFlight(f);
      return true;
    }
    return false;
  }
  // Any other phase clears the countdown, so the next parking waits the full delay again.
  if (!isZero(flight_.parkedSince)) {
    flight_.parkedSince = Instant{};
    log::info("parked countdown cancelled — engines restarted or moving");
  }
  return false;
}

// Without an airport database the result is the same as with no airport in range, so callers
// handle just one empty case.
std::optional<aviation::airport::NearestResult> Recorder::nearestAirport(double lat, double lon, double maxNM) const {
  if (!airports_) return std::nullopt;
  return airports_->Nearest(lat, lon, maxNM);
}

}  // namespace vorna::telemetry
