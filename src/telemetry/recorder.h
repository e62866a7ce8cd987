#pragma once
// The flight recorder. It receives every frame of the connected simulator, decides when a flight
// begins (a sustained takeoff roll, or the user's request) and when it ends (parked with engines
// off for 30 s after flying, a crash, the simulator session stopping, the user's request), and
// while a flight runs builds its logbook Entry: aircraft identity, a sampled map trail, periodic
// telemetry samples, a detailed trail near the ground, night and instrument time, landings,
// touch-and-goes and go-arounds, takeoff and touchdown capture, and the flight's times.
// Finished entries leave through the completed queue, which never blocks the recorder.
//
// One lock guards all of the recorder's state. Process holds it for the whole of each frame;
// every status operation holds it for its own body; the phase detector's transition callback
// and the flight start and end run inside it. Completed() takes no lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aviation/airport.h"
#include "aviation/flight.h"
#include "aviation/geo.h"
#include "core/channel.h"
#include "core/context.h"
#include "core/instant.h"
#include "core/task_group.h"
#include "logbook/entry.h"
#include "sim/adapter.h"
#include "sim/frame.h"
#include "telemetry/block_clock.h"
#include "telemetry/checkpoint.h"
#include "telemetry/flight_in_progress.h"
#include "telemetry/phase.h"
#include "telemetry/phase_detector.h"
#include "telemetry/roll_buffer.h"
#include "telemetry/time_tracker.h"
#include "telemetry/touch_and_go.h"

#include "navdata/resolver.h"

namespace vorna::telemetry {

// The points, in order, within `maxM` metres (great circle) of the runway end's threshold.
std::vector<aviation::LandingPoint> filterTrailNearThreshold(std::span<const aviation::LandingPoint> points,
                                                             const aviation::RunwayEnd& end, double maxM);

// The runway analysis of a finished flight's entry: the approach stability, and the landing and
// the takeoff against the runways the resolver knows at its airports. Nothing without a resolver.
void analyseRunways(logbook::Entry& e, navdata::Resolver* resolver);

// Warms the simulator's runway data for the airport `ident` (MSFS only; the X-Plane file needs no
// warming): at once within a second when `inlineLookup`, else on a task of `background`.
void prefetchAirport(navdata::Resolver* resolver, const std::string& simName, const std::string& ident,
                     bool inlineLookup, TaskGroup& background);

enum class FlightState : int {
  Idle = 0,
  Recording = 1,
  Ending = 2,  // only while a completed flight is being finished inside the lock
};

using CompletedQueue = Channel<logbook::Entry>;

// A new logbook id for a flight that starts; empty when the system has no random source.
std::string newFlightID();
inline constexpr std::size_t kCompletedQueueCapacity = 64;

// Called with the ident of the airport where the aircraft is (empty when none is known) when
// taxiing starts, on a task of its own: it may call back into the recorder.
using DeparturePrepFunc = std::function<void(const std::string& ident)>;

// What the live page shows of the recorder, copied at one moment under its lock.
struct LiveSnapshot {
  FlightState state = FlightState::Idle;
  Phase phase = Phase::Unknown;
  std::optional<sim::Frame> lastFrame;
  std::vector<aviation::geo::LatLon> trail;
  double touchdownRate = 0;          // ft/min, whole; 0 when none
  std::int64_t parkedCountdown = 0;  // as ParkedCountdown
  std::string flightRules;           // as GetFlightRules
  bool flightRulesManual = false;
  std::string remarks;
  std::string registrationOverride;
  std::string callsignOverride;
  std::optional<logbook::SimBriefOFP> plan;  // as GetOFP
  bool autoRecordTriggered = false;
};

class Recorder {
 public:
  using Airports = std::shared_ptr<const aviation::airport::DB>;
  using WallClock = std::function<Instant()>;

  static constexpr std::chrono::seconds kParkedDelay{30};
  static constexpr std::chrono::seconds kManualEndCooldown{10};
  static constexpr double kNearestAirportNM = 5;
  static constexpr double kApproachAirportNM = 15;
  static constexpr int kAutoRecordRollFrames = 3;
  static constexpr std::size_t kMaxRemarksBytes = 255;

  // An idle recorder. Without an airport database no airport is ever named; an empty data
  // directory disables the checkpoint file. Finished entries go to `completed`, or to a queue of
  // its own (room for 64) when none is given.
  Recorder(Airports airports, std::string dataDir, std::shared_ptr<CompletedQueue> completed = nullptr);
  // Waits for checkpoint saves still running in the background.
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Feeds every frame of `frames` to Process until the queue is closed or `ctx` ends; then a
  // flight in progress is ended as at a manual end, on a frame carrying only the time.
  void Run(const Context& ctx, sim::FrameQueue& frames);
  void Process(sim::Frame frame);

  // The queue of finished entries; the receiver owns each entry it takes.
  CompletedQueue& Completed() const { return *completed_; }

  // Everything the live page shows, at one moment. `takeAutoRecordNotice` reads the one-shot
  // notice as AutoRecordTriggered does (clearing it); otherwise it is only looked at.
  LiveSnapshot Live(bool takeAutoRecordNotice);

  FlightState State() const;
  Phase CurrentPhase() const;
  std::optional<sim::Frame> LastFrame() const;
  std::vector<aviation::geo::LatLon> Trail() const;  // empty: none
  double LastTouchdownRate() const;                  // ft/min, whole
  Instant LastFlightCompletedAt() const;
  // Whole seconds until a parked flight ends (rounded up), 0 when no countdown runs.
  std::int64_t ParkedCountdown() const;
  double RotationIAS() const;

  void SetAutoRecord(bool on);
  // True once after an automatic start: a one-shot notice for the web page.
  bool AutoRecordTriggered();

  void SetNavdata(std::shared_ptr<navdata::Resolver> resolver);
  // The navdata sources' state for the live page (empty without a resolver).
  navdata::StatusInfo NavdataStatus() const;
  void SetSimName(std::string name);
  void SetConnectorVersion(std::string version);

  // The user's choice: "IFR" exactly, else "VFR"; never replaced by the inferred rules.
  void SetFlightRules(std::string_view rules);
  std::string GetFlightRules() const;  // "VFR" while nothing was chosen or inferred
  bool FlightRulesManuallySet() const;

  void SetRemarks(std::string_view remarks);  // kept to its first 255 bytes
  std::string GetRemarks() const;
  void SetRegistrationOverride(std::string reg);  // empty clears it
  std::string GetRegistrationOverride() const;
  void SetCallsignOverride(std::string callsign);
  std::string GetCallsignOverride() const;

  // While recording the plan goes into the flight at once; otherwise it waits for the next start.
  void SetOFP(std::optional<logbook::SimBriefOFP> plan);
  std::optional<logbook::SimBriefOFP> GetOFP() const;

  void StartRecording();
  void EndFlight();
  // Back to idle for a new connection; a flight in progress is ended first.
  void Reset();

  void SetDeparturePrepHook(DeparturePrepFunc hook);

  // A copy of the flight in progress; after a flight ended, what is kept of it until the next.
  FlightInProgress Flight() const;

  // The flight checkpoint. SaveCheckpoint writes the flight in progress to `dir` (nothing while
  // idle); RestoreFromCheckpoint resumes a loaded one before the first frame. The first frames
  // after resuming must show the same aircraft near where the checkpoint left it, else the
  // resumed flight is discarded.
  Result<void> SaveCheckpoint(const std::string& dir);
  void RestoreFromCheckpoint(const FlightCheckpoint& cp);
  // A checkpoint too old to resume whose flight had flown: the flight is ended where the file
  // left it and handed over for storing, with a remark saying so.
  void CloseStaleFlight(const FlightCheckpoint& cp);
  // When `shutdown` ends (the connector is stopping), Run keeps a flight in progress in the
  // checkpoint for the next start instead of ending it: a restart does not cut the flight in two.
  void KeepFlightOnShutdown(Context shutdown);

  // The time source for the wall-clock rules (cooldown, countdown, diagnostics). Tests replay
  // flights faster than real time and move this clock with the frames.
  void SetClock(WallClock clock);

 private:
  // Everything below runs with mu_ held.
  void processLocked(const sim::Frame& f);
  bool detectTeleport(const sim::Frame& f);
  void runIdleFrame(const sim::Frame& f, bool& started);
  void identifyAircraft(const sim::Frame& f);
  void recordApproach(const sim::Frame& f);
  bool checkFlightEnd(const sim::Frame& f);
  void onPhaseTransition(const PhaseTransition& t);

  void startFlight(bool automatic, const sim::Frame& f);
  void endFlight(const sim::Frame& f);
  void discardFlight();
  void forgetFlightChoices();
  bool keepUntilStored(const logbook::Entry& e);
  void handOver(logbook::Entry e, bool kept);

  void resolveArrivalICAO(const sim::Frame& f);
  std::string updateCandidateArrival();
  void prefetchFacility(const std::string& ident, bool inlineLookup);
  void maybeDeparturePrep(const sim::Frame& f);
  void departurePrepFireLocked(const sim::Frame& f);

  void maybeSaveCheckpoint();
  void saveCheckpointAfterTransition();
  void saveCheckpointInBackground(const char* failureMessage);
  FlightCheckpoint checkpointOf() const;
  bool rejectResumedFlight(const sim::Frame& f);
  bool suspendForShutdown();
  void deleteCheckpoint() const;

  std::optional<aviation::airport::NearestResult> nearestAirport(double lat, double lon, double maxNM) const;
  Instant now() const { return clock_ ? clock_() : std::chrono::system_clock::now(); }
  bool recording() const { return state_ == FlightState::Recording; }
  PhaseDetector newPhaseDetector();
  std::int64_t parkedCountdownLocked() const;
  std::string flightRulesLocked() const;
  std::optional<logbook::SimBriefOFP> planLocked() const;

  mutable std::mutex mu_;

  // Kept for the life of the recorder.
  Airports airports_;
  std::string dataDir_;
  std::shared_ptr<CompletedQueue> completed_;
  std::shared_ptr<navdata::Resolver> navdata_;
  WallClock clock_;
  std::string simName_;
  std::string connectorVersion_;
  DeparturePrepFunc departurePrep_;
  std::optional<Context> shutdown_;
  Instant lastFlightCompletedAt_{};
  bool autoRecordTriggered_ = false;

  PilotChoices choices_;
  FlightState state_ = FlightState::Idle;
  FlightInProgress flight_;

  // What the recorder watches between flights as well; Reset starts them afresh for a new
  // connection.
  PhaseDetector phase_;
  TimeTracker time_;  // started by the block clock at off-blocks, before the flight exists
  BlockClock blockClock_;
  RollBuffer rollBuf_;
  std::optional<sim::Frame> lastFrame_;
  Instant cooldownUntil_{};
  int autoRecordRollFrames_ = 0;
  Instant lastIdleDiagAt_{};
  bool departurePrepFired_ = false;
  Instant lastCheckpoint_{};

  // Background checkpoint saves; guarded by savesMu_, not mu_ (a save waits for mu_).
  std::mutex savesMu_;
  bool saveQueued_ = false;

  // Checkpoint saves, prefetches and the departure cue. Last, so that it is stopped first: its
  // tasks use the members above.
  TaskGroup background_;
};

}  // namespace vorna::telemetry
