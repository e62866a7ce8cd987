#pragma once
// Turns the stream of frames into a flight phase. Each frame proposes a candidate phase from an
// ordered set of rules; a change is confirmed only when the candidate persists over consecutive
// frames (simulator data flickers), and every confirmed change is reported to the callback.
// The detector also keeps the counts that depend on the phase sequence: go-arounds (confirmed
// only after a real climb-out), touch-and-goes and full stops.
//
// Not safe for concurrent use: the owner serialises every call, and the callback runs inside
// Update on the caller's thread.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/instant.h"
#include "sim/frame.h"
#include "telemetry/phase.h"

namespace vorna::telemetry {

struct PhaseTransition {
  Phase From = Phase::Unknown;
  Phase To = Phase::Unknown;
  Instant Timestamp{};  // of the frame that confirmed the change
  sim::Frame Frame;     // a copy of that frame
};

class PhaseDetector {
 public:
  using TransitionCallback = std::function<void(const PhaseTransition&)>;

  // Flight rules "VFR", phase Unknown, no history. The callback may be empty.
  explicit PhaseDetector(TransitionCallback onTransition = {});

  void Update(const sim::Frame& frame);

  Phase Current() const { return s_.current; }
  bool WasAirborne() const { return s_.wasAirborne; }
  std::int64_t GoArounds() const { return s_.goArounds; }
  std::int64_t TouchAndGos() const { return s_.touchAndGos; }
  std::int64_t FullStops() const { return s_.fullStops; }
  void AddFullStop() { ++s_.fullStops; }
  // For a flight resumed after a restart that had already flown.
  void MarkAirborne() { s_.wasAirborne = true; }
  // The counts a resumed flight had reached before the restart.
  void RestoreCounts(std::int64_t goArounds, std::int64_t touchAndGos, std::int64_t fullStops) {
    s_.goArounds = goArounds;
    s_.touchAndGos = touchAndGos;
    s_.fullStops = fullStops;
  }

  // "IFR" only for exactly "IFR"; anything else is "VFR".
  void SetFlightRules(std::string_view rules);
  std::string_view FlightRules() const { return vfr_ ? "VFR" : "IFR"; }

  // Back to the initial state, keeping the flight rules and the callback.
  void Reset();

 private:
  Phase classify(const sim::Frame& f);
  Phase classifyGround(const sim::Frame& f);
  Phase classifyAir(const sim::Frame& f);
  void transition(Phase to, const sim::Frame& f);
  bool isAccelerating(const sim::Frame& f);
  bool recentGroundContact(Instant t) const;
  bool recentlyAirborne(Instant t) const;
  bool prevPhaseWas(Phase p) const;

  // Everything Reset clears, so that Reset cannot forget a field.
  struct State {
    Phase current = Phase::Unknown;
    std::optional<sim::Frame> prevFrame;
    bool wasAirborne = false;
    std::int64_t goArounds = 0;
    std::int64_t touchAndGos = 0;
    std::int64_t fullStops = 0;
    double landingEntryIAS = 0;
    double landingMinIAS = 0;
    Instant firstAccelTime{};
    Instant lastGroundContactTime{};
    bool hadGroundContact = false;
    Instant lastAirborneTime{};
    Instant descentEnteredAt{};
    double pendingGoAroundEntryAGL = 0;  // 0: no go-around waiting for its climb-out
    Instant lastLandingTime{};
    Phase pendingPhase = Phase::Unknown;
    int pendingCount = 0;
    std::array<Phase, 4> recentPhases{};  // the last four phases left, oldest overwritten first
    std::uint64_t recentIdx = 0;
  };

  State s_;
  bool vfr_ = true;
  TransitionCallback onTransition_;
};

}  // namespace vorna::telemetry
