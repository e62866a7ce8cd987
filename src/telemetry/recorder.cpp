// Construction, the connector loop's entry point and the status operations of the recorder.

#include "telemetry/recorder.h"

#include <cmath>

#include "core/log.h"
#include "telemetry/recorder_rules.h"
#include "text/utf8.h"

namespace vorna::telemetry {

// Runs the recorder's frame loop and gives other threads locked access to its state. Run takes
// frames from the queue and hands them to Process, which cleans each one and works on it under
// mu_; confirmed phase changes come back through onPhaseTransition while that lock is still held.
// The status operations take the same lock and return copies, so callers hold nothing that a later
// frame could change. The mutex is not recursive, so code already holding it must use the helpers
// ending in Locked, never the public getters.
Recorder::Recorder(Airports airports, std::string dataDir, std::shared_ptr<CompletedQueue> completed)
    : airports_(std::move(airports)),
      dataDir_(std::move(dataDir)),
      completed_(completed ? std::move(completed) : std::make_shared<CompletedQueue>(kCompletedQueueCapacity)),
      phase_(newPhaseDetector()) {}

// The callback captures this, which stays valid because a Recorder can be neither copied nor
// moved.
PhaseDetector Recorder::newPhaseDetector() {
  return PhaseDetector([this](const PhaseTransition& t) { onPhaseTransition(t); });
}

void Recorder::onPhaseTransition(const PhaseTransition& t) {
  if (!recording()) return;
  saveCheckpointAfterTransition();
  // Runway data for the likely arrival, fetched ahead; on entering Landing it is fetched at once.
  if (navdata_ && (t.To == Phase::Descent || t.To == Phase::Approach || t.To == Phase::Landing)) {
    // The candidate comes from lastFrame_ and is empty when no airport lies within 5 NM, as is
    // common early in a descent. It serves the prefetch only and leaves the flight's arrival
    // unset.
    prefetchFacility(updateCandidateArrival(), t.To == Phase::Landing);
  }
  recordTransition(flight_, t, choices_.flightRules);
}

void Recorder::Run(const Context& ctx, sim::FrameQueue& frames) {
  while (auto frame = frames.Receive(ctx)) Process(std::move(*frame));
  std::lock_guard lock(mu_);
  // The order matters: suspendForShutdown is asked only when a flight is recording, and the flight
  // is ended only if it was not kept for the next start.
  if (recording() && !suspendForShutdown()) {
    sim::Frame last;
    last.Timestamp = now();
    endFlight(last);
  }
}

void Recorder::Process(sim::Frame frame) {
  // The adapters clean every frame; doing it again here keeps a NaN that slipped through from
  // poisoning the teleport distance, the trail or the entry's numbers.
  sim::sanitizeFrame(frame);
  std::lock_guard lock(mu_);
  processLocked(frame);
}

// All values are read under one lock, so the state, phase and trail belong to the same moment;
// separate getter calls could straddle a frame.
LiveSnapshot Recorder::Live(bool takeAutoRecordNotice) {
  std::lock_guard lock(mu_);
  LiveSnapshot s;
  s.state = state_;
  s.phase = phase_.Current();
  s.lastFrame = lastFrame_;
  s.trail = flight_.trail;
  s.touchdownRate = std::round(flight_.lastTouchdownFPM);
  s.parkedCountdown = parkedCountdownLocked();
  s.flightRules = flightRulesLocked();
  s.flightRulesManual = choices_.flightRulesManual;
  s.remarks = choices_.remarks;
  s.registrationOverride = choices_.registrationOverride;
  s.callsignOverride = choices_.callsignOverride;
  s.plan = planLocked();
  // Taking the notice clears it for AutoRecordTriggered too, since both share the flag; only
  // looking leaves it for a later reader.
  s.autoRecordTriggered = takeAutoRecordNotice ? std::exchange(autoRecordTriggered_, false) : autoRecordTriggered_;
  return s;
}

FlightState Recorder::State() const {
  std::lock_guard lock(mu_);
  return state_;
}

Phase Recorder::CurrentPhase() const {
  std::lock_guard lock(mu_);
  return phase_.Current();
}

std::optional<sim::Frame> Recorder::LastFrame() const {
  std::lock_guard lock(mu_);
  return lastFrame_;
}

std::vector<aviation::geo::LatLon> Recorder::Trail() const {
  std::lock_guard lock(mu_);
  return flight_.trail;
}

double Recorder::LastTouchdownRate() const {
  std::lock_guard lock(mu_);
  return std::round(flight_.lastTouchdownFPM);
}

Instant Recorder::LastFlightCompletedAt() const {
  std::lock_guard lock(mu_);
  return lastFlightCompletedAt_;
}

std::int64_t Recorder::ParkedCountdown() const {
  std::lock_guard lock(mu_);
  return parkedCountdownLocked();
}

std::int64_t Recorder::parkedCountdownLocked() const {
  // A zero parkedSince means that no countdown is running.
  if (isZero(flight_.parkedSince)) return 0;
  auto remaining = kParkedDelay - (now() - flight_.parkedSince);
  if (remaining <= Duration::zero()) return 0;
  // The cast drops the fraction and the added one makes up for it: parked for 17.6 s leaves 12.4
  // s, shown as 13. With 0.4 s left it still shows 1, not 0.
  return std::chrono::duration_cast<std::chrono::seconds>(remaining).count() + 1;
}

double Recorder::RotationIAS() const {
  std::lock_guard lock(mu_);
  return flight_.rotationPoint ? flight_.rotationPoint->IndicatedAirspeed : 0;
}

void Recorder::SetAutoRecord(bool on) {
  std::lock_guard lock(mu_);
  choices_.autoRecord = on;
}

bool Recorder::AutoRecordTriggered() {
  std::lock_guard lock(mu_);
  return std::exchange(autoRecordTriggered_, false);
}

void Recorder::SetNavdata(std::shared_ptr<navdata::Resolver> resolver) {
  std::lock_guard lock(mu_);
  navdata_ = std::move(resolver);
}

void Recorder::SetSimName(std::string name) {
  std::lock_guard lock(mu_);
  simName_ = std::move(name);
}

void Recorder::SetConnectorVersion(std::string version) {
  std::lock_guard lock(mu_);
  connectorVersion_ = std::move(version);
}

void Recorder::SetFlightRules(std::string_view rules) {
  std::lock_guard lock(mu_);
  // Any call counts as a manual choice, even one that selects the default VFR.
  choices_.flightRulesManual = true;
  // The match is exact, so "ifr" in lower case gives VFR.
  choices_.flightRules = rules == "IFR" ? "IFR" : "VFR";
  // The detector keeps its own copy of the rules, so it must be told of each change.
  phase_.SetFlightRules(choices_.flightRules);
}

std::string Recorder::GetFlightRules() const {
  std::lock_guard lock(mu_);
  return flightRulesLocked();
}

std::string Recorder::flightRulesLocked() const { return choices_.flightRules.empty() ? "VFR" : choices_.flightRules; }

bool Recorder::FlightRulesManuallySet() const {
  std::lock_guard lock(mu_);
  return choices_.flightRulesManual;
}

void Recorder::SetRemarks(std::string_view remarks) {
  std::lock_guard lock(mu_);
  // The limit counts bytes, not characters: 200 two-byte letters take 400 bytes and are cut.
  choices_.remarks = std::string(text::cutUtf8(remarks, kMaxRemarksBytes));
}

std::string Recorder::GetRemarks() const {
  std::lock_guard lock(mu_);
  return choices_.remarks;
}

void Recorder::SetRegistrationOverride(std::string reg) {
  std::lock_guard lock(mu_);
  choices_.registrationOverride = std::move(reg);
}

std::string Recorder::GetRegistrationOverride() const {
  std::lock_guard lock(mu_);
  return choices_.registrationOverride;
}

void Recorder::SetCallsignOverride(std::string callsign) {
  std::lock_guard lock(mu_);
  choices_.callsignOverride = std::move(callsign);
}

std::string Recorder::GetCallsignOverride() const {
  std::lock_guard lock(mu_);
  return choices_.callsignOverride;
}

void Recorder::SetOFP(std::optional<logbook::SimBriefOFP> plan) {
  std::lock_guard lock(mu_);
  if (recording() && flight_.entry) {
    flight_.entry->SimBriefOFP = std::move(plan);
    // Dropping the waiting plan keeps planLocked from falling back to an outdated one when the
    // flight's plan is cleared.
    choices_.pendingPlan.reset();
  } else {
    choices_.pendingPlan = std::move(plan);
  }
}

std::optional<logbook::SimBriefOFP> Recorder::GetOFP() const {
  std::lock_guard lock(mu_);
  return planLocked();
}

std::optional<logbook::SimBriefOFP> Recorder::planLocked() const {
  if (recording() && flight_.entry && flight_.entry->SimBriefOFP) return flight_.entry->SimBriefOFP;
  return choices_.pendingPlan;
}

void Recorder::StartRecording() {
  std::lock_guard lock(mu_);
  if (recording()) {
    log::warning("recording already active");
    return;
  }
  // A flight starts from the latest frame, so at least one must have arrived since the last Reset.
  if (!lastFrame_) {
    log::warning("cannot start recording: no telemetry data");
    return;
  }
  log::info("recording started manually");
  sim::Frame start = *lastFrame_;
  startFlight(false, start);
}

void Recorder::EndFlight() {
  std::lock_guard lock(mu_);
  if (!recording()) return;
  sim::Frame last = lastFrame_.value_or(sim::Frame{});
  const Instant t = now();
  // The last known position is kept, but the time becomes the moment of the request, the same
  // reading that starts the 10 s cooldown.
  last.Timestamp = t;
  log::info("flight ended manually");
  flight_.parkedSince = Instant{};
  cooldownUntil_ = t + kManualEndCooldown;
  endFlight(last);
}

void Recorder::Reset() {
  std::lock_guard lock(mu_);
  // This must come before the clearing below, which would wipe the flight before it could be kept
  // or ended.
  if (recording() && flight_.entry && !suspendForShutdown()) {
    log::warning("force-ending flight due to recorder reset");
    sim::Frame last;
    last.Timestamp = now();
    endFlight(last);
  }
  state_ = FlightState::Idle;
  flight_ = FlightInProgress{};
  forgetFlightChoices();
  choices_.pendingPlan.reset();
  autoRecordRollFrames_ = 0;
  lastFrame_.reset();
  cooldownUntil_ = Instant{};
  lastCheckpoint_ = Instant{};
  // A new detector is built because its own Reset would keep the flight rules of the previous
  // connection.
  phase_ = newPhaseDetector();
  time_.Reset();
  blockClock_.Reset();
  rollBuf_.Reset();
  departurePrepFired_ = false;
}

FlightInProgress Recorder::Flight() const {
  std::lock_guard lock(mu_);
  return flight_;
}

void Recorder::SetDeparturePrepHook(DeparturePrepFunc hook) {
  std::lock_guard lock(mu_);
  departurePrep_ = std::move(hook);
}

// An empty function puts now() back on the system clock.
void Recorder::SetClock(WallClock clock) {
  std::lock_guard lock(mu_);
  clock_ = std::move(clock);
}

}  // namespace vorna::telemetry
