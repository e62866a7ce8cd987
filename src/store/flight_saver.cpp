#include "store/flight_saver.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "core/log.h"
#include "logbook/pending_flights.h"

namespace vorna::store {

Instant SaveStatus::LastSavedAt() const {
  std::lock_guard lock(mu_);
  return lastSavedAt_;
}

std::int64_t SaveStatus::Unsaved() const {
  std::lock_guard lock(mu_);
  return unsaved_;
}

void SaveStatus::Saved(Instant at) {
  std::lock_guard lock(mu_);
  lastSavedAt_ = at;
}

void SaveStatus::AddUnsaved(std::int64_t delta) {
  std::lock_guard lock(mu_);
  unsaved_ = std::max<std::int64_t>(0, unsaved_ + delta);
}

bool logbookHas(SQLite& db, const std::string& id) { return !id.empty() && db.GetByID(id).has_value(); }

namespace {

std::string secondsText(std::chrono::milliseconds d) { return fmt::format("{}s", d.count() / 1000.0); }

// True when the flight was stored now, false when the logbook already had it: a flight stored
// just before a crash, whose pending file the crash left behind.
Result<bool> storeOnce(SQLite& db, logbook::Entry& e) {
  if (logbookHas(db, e.ID)) return false;
  if (auto r = db.Insert(e); !r) return std::unexpected(r.error());
  return true;
}

// Returns once the flight is stored, or when stopping and the last attempt failed too.
void store(SQLite& db, logbook::Entry& e, const FlightSaverOptions& o) {
  auto pause = o.firstRetry;
  bool counted = false;
  bool inserted = false;
  for (;;) {
    auto r = storeOnce(db, e);
    if (r) {
      inserted = *r;
      break;
    }
    if (!counted) {
      o.status->AddUnsaved(1);
      counted = true;
    }
    if (o.stop.Done()) {
      if (logbook::hasPendingFlight(o.dataDir, e.ID)) {
        log::warning("flight not saved before shutdown; kept for the next start",
                     {{"error", r.error()}, {"flight_id", e.ID}});
      } else {
        log::error("flight not saved before shutdown", {{"error", r.error()}, {"flight_id", e.ID}});
      }
      return;
    }
    log::error("failed to save flight", {{"error", r.error()}, {"retry_in", secondsText(pause)}});
    if (!o.stop.SleepFor(pause)) continue;  // stopping: one last attempt without waiting
    pause = std::min(pause * 2, o.maxRetry);
  }
  if (!o.dataDir.empty()) logbook::removePendingFlight(o.dataDir, e.ID);
  if (counted) o.status->AddUnsaved(-1);
  o.status->Saved(std::chrono::system_clock::now());
  if (!inserted) {
    log::info("flight already in logbook", {{"flight_id", e.ID}});
    return;
  }
  log::info("flight saved to logbook", {{"from", e.DepartureICAO},
                                        {"to", e.ArrivalICAO},
                                        {"aircraft", e.AircraftType},
                                        {"real_h", e.RealTotalTime},
                                        {"sim_h", e.SimTotalTime}});
  if (o.onSaved) o.onSaved(e);
}

// Flights a previous run finished but could not store (it crashed, or the disk was full).
void storePendingFlights(SQLite& db, const FlightSaverOptions& o) {
  if (o.dataDir.empty()) return;
  for (logbook::PendingFlight& p : logbook::listPendingFlights(o.dataDir)) {
    if (!p.entry) {
      log::warning("unreadable pending flight set aside", {{"path", p.path.string()}, {"error", p.entry.error()}});
      logbook::setAsideUnreadable(p.path);
      continue;
    }
    log::info("storing flight finished before the last shutdown", {{"flight_id", p.entry->ID}});
    store(db, *p.entry, o);
  }
}

void keepDailyBackups(SQLite& db, std::chrono::milliseconds every, const Context& stop) {
  while (stop.SleepFor(every)) {
    // A backup taken is logged where it is made.
    if (auto backup = db.BackUpIfDue(); !backup) log::warning("failed to back up logbook", {{"error", backup.error()}});
  }
}

}  // namespace

void runFlightSaver(SQLite& db, Channel<logbook::Entry>& queue, const FlightSaverOptions& opts) {
  const Context backups = opts.stop.Child();
  std::thread backupTask;
  if (opts.backupCheckEvery > std::chrono::milliseconds::zero()) {
    backupTask = std::thread([&db, &opts, &backups] { keepDailyBackups(db, opts.backupCheckEvery, backups); });
  }
  storePendingFlights(db, opts);
  const Context forever;  // never cancelled: only closing the queue ends the saver
  while (auto entry = queue.Receive(forever)) store(db, *entry, opts);
  backups.Cancel();
  if (backupTask.joinable()) backupTask.join();
}

}  // namespace vorna::store
