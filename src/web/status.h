#pragma once
// What the web server reads from and drives in the flight recorder and the connector loop. The
// connector's status bridge implements it; the server works without one (nothing live is shown).
//
// Reading is one call that returns one record: the recorder's part of it is taken under the
// recorder's lock in one go, so a frame processed meanwhile shows in all of it or in none.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/instant.h"
#include "logbook/entry.h"
#include "sim/frame.h"

namespace vorna::web {

// The navdata resolver's availability, as the live status reports it.
struct NavdataStatus {
  bool xplaneAvail = false;
  std::string xplanePath;
  bool msfsAvail = false;
  std::int64_t msfsCacheLen = 0;
};

struct LiveStatus {
  // The connection, as the connector loop knows it.
  std::string simName;  // empty when no simulator is connected
  bool dataStale = false;
  std::string otherSimName;  // the other simulator found running; empty when none
  bool otherSimDismissed = false;
  Instant lastFlightSavedAt{};  // when a flight last reached the logbook; the zero instant when none
  // Finished flights the logbook could not take yet (they are kept and tried again).
  std::int64_t unsavedFlights = 0;

  // The recorder, at one moment.
  int flightState = 0;  // 1 = recording
  std::string phase;    // "Unknown", "Parked", ..., "TouchAndGo"; empty without a recorder
  std::optional<sim::Frame> frame;
  std::vector<std::pair<double, double>> trail;  // [latitude, longitude]
  double touchdownRate = 0;                      // feet per minute, positive downwards; 0 when none
  std::int64_t parkedCountdown = 0;              // seconds; 0 when not counting
  std::string flightRules;                       // "VFR" or "IFR"; empty without a recorder
  bool flightRulesManual = false;
  std::string remarks;
  std::string registrationOverride;
  std::string callsignOverride;
  std::optional<logbook::SimBriefOFP> plan;
  // True once after the recorder started a recording by itself (see AutoRecordNotice).
  bool autoRecordStarted = false;
};

// The registration an aircraft photo is looked up for: the override, else the last frame's.
std::string photoRegistration(const LiveStatus& live);

// Whether a read takes the one-shot "recording started by itself" notice: only the live object
// shows it, so only its read clears it.
enum class AutoRecordNotice { Keep, Take };

// Called by the recorder with the departure airport's ICAO code when it sees preparation for
// departure.
using DeparturePrepFunc = std::function<void(const std::string& icao)>;

class LiveSource {
 public:
  virtual ~LiveSource() = default;
  virtual LiveStatus Live(AutoRecordNotice notice) = 0;
  // Read apart from the live record: the X-Plane source may look for its file on disk.
  virtual web::NavdataStatus NavdataStatus() = 0;
  virtual std::int64_t AirportCount() = 0;
};

// What the pages and the plan import change in the recorder and the connector loop.
class RecorderControls {
 public:
  virtual ~RecorderControls() = default;
  virtual void StartRecording() = 0;
  virtual void EndFlight() = 0;
  virtual void SetRegistrationOverride(const std::string& registration) = 0;  // empty clears it
  virtual void SetCallsignOverride(const std::string& callsign) = 0;          // empty clears it
  virtual void SetFlightRules(const std::string& rules) = 0;
  virtual void SetRemarks(const std::string& remarks) = 0;
  virtual void SetOFP(std::optional<logbook::SimBriefOFP> plan) = 0;
  virtual void SetAutoRecord(bool on) = 0;
  virtual void RequestSimSwitch() = 0;
  virtual void DismissSimPrompt() = 0;
  virtual void SetDeparturePrepHook(DeparturePrepFunc hook) = 0;
};

// Both sides, as the connector hands them to the server and the plan endpoints.
class StatusProvider : public LiveSource, public RecorderControls {};

}  // namespace vorna::web
