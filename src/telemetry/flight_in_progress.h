#pragma once
// The flight the recorder is building, as one plain value, and the steps that fill it in frame by
// frame and finish it into its logbook entry. The recorder holds one under its lock and starts
// every flight from a fresh value; nothing here takes a lock or talks to another module.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aviation/airport.h"
#include "aviation/flight.h"
#include "aviation/geo.h"
#include "core/instant.h"
#include "logbook/entry.h"
#include "sim/frame.h"
#include "telemetry/phase.h"
#include "telemetry/phase_detector.h"
#include "telemetry/time_tracker.h"
#include "telemetry/touch_and_go.h"

namespace vorna::telemetry {

// What the pilot set from the web page. None of it belongs to one flight: set while idle it waits
// for the next start, and it carries over from one flight to the next.
struct PilotChoices {
  bool autoRecord = true;
  std::string flightRules;  // "VFR", "IFR", or empty while undecided
  bool flightRulesManual = false;
  std::string remarks;
  std::string registrationOverride;                 // empty: the simulator's
  std::string callsignOverride;                     // empty: the simulator's
  std::optional<logbook::SimBriefOFP> pendingPlan;  // goes into the next flight that starts
};

// A resumed flight until its first frames have shown where the aircraft is and what it is.
struct ResumeCheck {
  double lat = 0, lon = 0;  // 0, 0: the checkpoint had no position
  Instant savedAt{};
  std::string aircraftType;
  bool positionPending = true;
  bool aircraftPending = true;
};

// Points of the detailed trail kept at most.
inline constexpr std::size_t kDetailedTrailCap = 30000;

struct FlightInProgress {
  std::optional<logbook::Entry> entry;  // empty while no flight is recorded
  std::optional<aviation::airport::Airport> departure;
  std::optional<aviation::airport::Airport> arrival;
  bool aircraftIdentified = false;

  // Samples and the clocks that space them.
  std::vector<aviation::geo::LatLon> trail;          // the map trail
  std::vector<aviation::PhaseRecord> transitions;    // one record per phase change
  std::vector<aviation::PhaseRecord> telemetry;      // periodic samples
  std::vector<aviation::LandingPoint> landingTrail;  // the detailed trail near the ground
  Instant lastTrailSave{};
  Instant lastTelemetrySave{};
  Instant lastTrailTime{};
  Instant prevFrameTime{};

  // The named stretches of the detailed trail.
  std::vector<aviation::TrailSegment> trailSegments;
  std::string openSegmentType;  // empty: no segment open
  std::int64_t openSegmentStart = 0;
  std::int64_t landingEventIdx = 0;

  // Conditions, landings and the touchdown.
  double nightSeconds = 0;
  double imcSeconds = 0;
  std::int64_t dayLandings = 0;
  std::int64_t nightLandings = 0;
  double peakGForce = 0;
  double lastAirborneVS = 0;
  double lastTouchdownFPM = 0;
  double lastTouchdownG = 0;
  Instant lastLandingTime{};
  std::uint32_t lastApproachType = 0;
  VrTGDetector touchAndGo;

  // Takeoff and touchdown capture.
  std::optional<sim::Frame> touchdownFrame;
  std::optional<sim::Frame> landedFrame;  // the frame of the counted landing that set the rate
  std::optional<sim::Frame> rotationPoint;
  std::optional<sim::Frame> liftoffPoint;
  bool wasInTakeoff = false;

  Instant parkedSince{};  // zero: no parked countdown runs
  std::optional<ResumeCheck> resume;
};

// After a flight ended the live page goes on showing its map trail and touchdown rate until the
// next flight starts; nothing else of it is kept.
FlightInProgress keptAfterEnd(FlightInProgress&& ended);

// A confirmed phase change during the flight: landings and the touchdown (a bounce within the
// flight rules' window is no new landing), takeoff capture, the named stretches of the detailed
// trail, and the phase-change record.
void recordTransition(FlightInProgress& flight, const PhaseTransition& t, std::string_view flightRules);

// Seeds what a Takeoff transition would have recorded, for a flight that starts on the very frame
// the detector confirmed Takeoff (before the flight existed, so the transition was ignored).
void seedTakeoff(FlightInProgress& flight, const sim::Frame& f);

// The map trail, telemetry and detailed-trail samples that are due at this frame.
void sampleFrame(FlightInProgress& flight, const sim::Frame& f, Phase phase);
// Night and instrument time since the previous frame, and the load factor peak.
void accumulateConditions(FlightInProgress& flight, const sim::Frame& f);

void openTrailSegment(FlightInProgress& flight, std::string_view type);
void closeTrailSegment(FlightInProgress& flight);

// What finishing a flight takes besides the flight itself.
struct FinishInputs {
  TimeSummary times;
  std::int64_t goArounds = 0;
  const PilotChoices& choices;
  const std::optional<sim::Frame>& lastFrame;
};

// The flight's logbook entry: times and counts, the touchdown and takeoff, cross-country time,
// the phases, samples and trail stretches (moved out of the flight). The runway analysis, which
// needs runway data, is left to the caller.
logbook::Entry finishedEntry(FlightInProgress& flight, const FinishInputs& in);

}  // namespace vorna::telemetry
