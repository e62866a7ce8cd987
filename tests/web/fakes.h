/*
 * Answers the web server's calls from plain public fields, so a test decides what the store, the
 * sync client and the recorder say without a database, an account or a simulator. A test fills the
 * fields, sends requests that reach the overridden methods, and then reads what those methods
 * wrote down. Changes are mostly recorded rather than applied: a deletion, an edit or a recorder
 * command lands in a list and leaves the data served afterwards as it was. The store's failure
 * flags are looked at on each call, so they can be switched between two requests.
 */
#pragma once
// Stand-ins for the logbook, the sync client and the recorder, for driving the web server.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "web/access.h"
#include "web/status.h"

namespace vorna::web::testing {

// Serves copies in the order of the vector and sorts nothing, so a test must fill flights in the
// order it expects back. No lock guards these fields; change them only while no request is
// running.
class FakeStore : public FlightStore {
 public:
  std::vector<logbook::Entry> flights;
  // failList reaches List, Browse (through List), Landings and TotalsOf; failGet reaches GetByID;
  // failDelete reaches MarkDeleted. The other methods ignore these flags.
  bool failList = false, failGet = false, failDelete = false;
  std::vector<std::string> deleted;
  std::string damage;

  Result<std::vector<logbook::Entry>> List(int limit, int offset) override {
    if (failList) return fail("disk I/O error");
    std::vector<logbook::Entry> out;
    // With 15 flights, limit 7 and offset 14 this gives one flight, and an offset at or past the
    // end gives an empty page, not an error. The casts turn a negative offset into a huge one
    // (empty page) and a negative limit into no limit.
    for (std::size_t i = static_cast<std::size_t>(offset);
         i < flights.size() && out.size() < static_cast<std::size_t>(limit); ++i)
      out.push_back(flights[i]);
    return out;
  }
  Result<logbook::Entry> GetByID(const std::string& id) override {
    if (failGet) return fail("disk I/O error");
    for (const auto& e : flights)
      if (e.ID == id) return e;
    // The NotFound kind is what lets a caller tell an unknown flight from a failed read.
    return fail("sql: no rows in result set", ErrorKind::NotFound);
  }
  Result<std::int64_t> Count() override { return static_cast<std::int64_t>(flights.size()); }
  Result<logbook::Entry> Totals() override {
    logbook::Entry t;
    for (const auto& e : flights) {
      t.RealTotalTime += e.RealTotalTime;
      t.FullStops += e.FullStops;
      t.TouchAndGos += e.TouchAndGos;
    }
    return t;
  }
  Result<void> MarkDeleted(const std::string& id) override {
    if (failDelete) return fail("database is locked");
    // The flight stays in flights and is still listed; an unknown ID is accepted, and a repeated
    // one is recorded twice.
    deleted.push_back(id);
    return {};
  }
  std::string Damage() override { return damage; }

  // The filters themselves are the real store's, tested against SQLite; here a view is a page of
  // the list and its sums are those of every flight.
  Result<std::vector<logbook::Entry>> Browse(const logbook::FlightQuery& q) override { return List(q.Limit, q.Offset); }
  // Kept apart from flights: adding a flight adds no landing row.
  std::vector<logbook::LandingRow> landings;
  Result<std::vector<logbook::LandingRow>> Landings(const logbook::LandingFilter& f) override {
    if (failList) return fail("disk I/O error");
    std::vector<logbook::LandingRow> out;
    for (const auto& r : landings)
      if ((f.AircraftType.empty() || r.AircraftType == f.AircraftType) &&
          (f.Airport.empty() || r.ArrivalICAO == f.Airport))
        out.push_back(r);
    return out;
  }
  Result<logbook::LogTotals> TotalsOf(const logbook::FlightFilter&) override {
    if (failList) return fail("disk I/O error");
    logbook::LogTotals t;
    for (const auto& e : flights) {
      t.Flights += 1;
      t.RealTotalTime += e.RealTotalTime;
      t.FullStops += e.FullStops;
      t.TouchAndGos += e.TouchAndGos;
    }
    return t;
  }
  Result<std::vector<logbook::GroupTotals>> TotalsBy(const logbook::FlightFilter&, logbook::Grouping) override {
    return std::vector<logbook::GroupTotals>{};
  }
  // Records the edit without applying it, so a later GetByID still returns the old entry. An
  // unknown ID records nothing.
  Result<void> UpdateFlight(const std::string& id, const logbook::FlightEdit& edit) override {
    for (auto& e : flights) {
      if (e.ID != id) continue;
      edits.emplace_back(id, edit);
      return {};
    }
    return fail("no such flight", ErrorKind::NotFound);
  }
  Result<void> RestoreDeleted(const std::string& id) override {
    std::erase(deleted, id);
    return {};
  }
  std::vector<std::pair<std::string, logbook::FlightEdit>> edits;
};

class FakeSync : public SyncAccess {
 public:
  std::optional<Preferences> prefs;  // none: signed out
  int saves = 0;
  std::optional<Preferences> StoredPreferences() override { return prefs; }
  Result<void> SavePreferences(const Preferences& p) override {
    // Signed out, a save succeeds but changes nothing, and saves stays put, so a test can tell it
    // from a real one.
    if (!prefs) return {};
    prefs = p;
    ++saves;
    return {};
  }
};

class FakeStatus : public StatusProvider {
 public:
  std::mutex mu;
  std::string simName, phase = "Parked", callsignOverride, regOverride, rules = "VFR", remarks;
  int flightState = 0;
  std::optional<sim::Frame> frame;
  std::vector<std::string> calls;  // operations that change something, in order
  std::optional<bool> autoRecord;
  DeparturePrepFunc hook;

  // The server may call from its own threads, hence the lock. It covers calls only; Live reads the
  // other fields without it.
  void Note(std::string c) {
    std::lock_guard l(mu);
    calls.push_back(std::move(c));
  }
  LiveStatus Live(AutoRecordNotice) override {
    LiveStatus s;
    s.simName = simName;
    s.flightState = flightState;
    s.phase = phase;
    s.frame = frame;
    s.flightRules = rules;
    s.remarks = remarks;
    s.registrationOverride = regOverride;
    s.callsignOverride = callsignOverride;
    return s;
  }
  web::NavdataStatus NavdataStatus() override { return {}; }
  std::int64_t AirportCount() override { return 71234; }

  void StartRecording() override { Note("StartRecording"); }
  void EndFlight() override { Note("EndFlight"); }
  // The new value goes into calls only: Live keeps reporting regOverride as the test set it. The
  // other text setters work alike.
  void SetRegistrationOverride(const std::string& r) override { Note("SetRegistrationOverride:" + r); }
  void SetCallsignOverride(const std::string& c) override { Note("SetCallsignOverride:" + c); }
  void SetFlightRules(const std::string& r) override { Note("SetFlightRules:" + r); }
  void SetRemarks(const std::string& r) override { Note("SetRemarks:" + r); }
  void SetOFP(std::optional<logbook::SimBriefOFP> p) override { Note(p ? "SetOFP" : "SetOFP:none"); }
  // Kept outside calls; an empty autoRecord means the setting was never touched.
  void SetAutoRecord(bool on) override { autoRecord = on; }
  void RequestSimSwitch() override { Note("RequestSimSwitch"); }
  void DismissSimPrompt() override { Note("DismissSimPrompt"); }
  void SetDeparturePrepHook(DeparturePrepFunc h) override { hook = std::move(h); }
};

}  // namespace vorna::web::testing
