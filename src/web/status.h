#pragma once
// What the web server reads from and drives in the flight recorder and the connector loop. The
// connector's status bridge implements it; the server works without one (nothing live is shown).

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

// Called by the recorder with the departure airport's ICAO code when it sees preparation for
// departure.
using DeparturePrepFunc = std::function<void(const std::string& icao)>;

class StatusProvider {
 public:
  virtual ~StatusProvider() = default;

  virtual std::int64_t AirportCount() = 0;
  // True once after the recorder started a recording by itself; reading clears it.
  virtual bool AutoRecordTriggered() = 0;
  virtual std::string CurrentPhase() = 0;  // "Unknown", "Parked", ..., "TouchAndGo"
  virtual void DismissSimPrompt() = 0;
  virtual void EndFlight() = 0;
  virtual bool FlightRulesManuallySet() = 0;
  virtual int FlightState() = 0;  // 1 = recording
  virtual std::string GetCallsignOverride() = 0;
  virtual std::string GetFlightRules() = 0;  // "VFR" or "IFR"
  virtual std::optional<logbook::SimBriefOFP> GetOFP() = 0;
  virtual std::string GetRegistrationOverride() = 0;
  virtual std::string GetRemarks() = 0;
  virtual bool IsDataStale() = 0;
  virtual Instant LastFlightSavedAt() = 0;  // when a flight last reached the logbook; the zero instant when none
  // Finished flights the logbook could not take yet (they are kept and tried again).
  virtual std::int64_t UnsavedFlights() = 0;
  virtual std::optional<sim::Frame> LastFrame() = 0;
  virtual double LastTouchdownRate() = 0;  // feet per minute, positive downwards; 0 when none
  virtual web::NavdataStatus NavdataStatus() = 0;
  // The other simulator found running (empty when none) and whether its prompt was dismissed.
  virtual std::pair<std::string, bool> OtherSimAvailable() = 0;
  virtual std::int64_t ParkedCountdown() = 0;  // seconds; 0 when not counting
  virtual void RequestSimSwitch() = 0;
  virtual void SetAutoRecord(bool on) = 0;
  virtual void SetCallsignOverride(const std::string& callsign) = 0;
  virtual void SetDeparturePrepHook(DeparturePrepFunc hook) = 0;
  virtual void SetFlightRules(const std::string& rules) = 0;
  virtual void SetOFP(std::optional<logbook::SimBriefOFP> plan) = 0;
  virtual void SetRegistrationOverride(const std::string& registration) = 0;
  virtual void SetRemarks(const std::string& remarks) = 0;
  virtual std::string SimName() = 0;  // empty when no simulator is connected
  virtual void StartRecording() = 0;
  virtual std::vector<std::pair<double, double>> Trail() = 0;  // [latitude, longitude]
};

}  // namespace vorna::web
