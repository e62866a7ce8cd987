#pragma once
// The flight saver: the one task that moves finished flights from the recorder's queue into the
// logbook.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/channel.h"
#include "core/context.h"
#include "core/instant.h"
#include "logbook/entry.h"
#include "store/sqlite.h"

namespace vorna::store {

// The recorder's queue of finished flights holds this many before it drops one with a warning.
inline constexpr std::size_t kCompletedQueueCapacity = 64;

// What the pages tell the pilot about saving: when a flight last reached the logbook, and how many
// finished flights are waiting because the logbook could not take them.
class SaveStatus {
 public:
  Instant LastSavedAt() const;  // the zero instant when none
  std::int64_t Unsaved() const;

  void Saved(Instant at);
  void AddUnsaved(std::int64_t delta);

 private:
  mutable std::mutex mu_;
  Instant lastSavedAt_{};
  std::int64_t unsaved_ = 0;
};

struct FlightSaverOptions {
  // Where finished flights wait in pending files (empty: nowhere); each file goes once its
  // flight is in the logbook, and the files a previous run left are stored first.
  std::string dataDir;
  // Ends the waits between attempts: once it has ended, a flight that cannot be stored is tried
  // once more and then left to its pending file.
  Context stop;
  std::shared_ptr<SaveStatus> status = std::make_shared<SaveStatus>();
  std::chrono::milliseconds firstRetry{1000};
  std::chrono::milliseconds maxRetry{60000};
  // Runs after each stored flight (the post-flight synchronisation hangs off it).
  std::function<void(const logbook::Entry&)> onSaved;
  // How often the logbook's daily backup is looked for while the saver runs (SQLite::BackUpIfDue):
  // a connector left running for weeks takes it all the same. Zero: never.
  std::chrono::milliseconds backupCheckEvery{std::chrono::hours(1)};
};

// Stores every entry taken from `queue`, in order, until the queue is closed and empty. A flight
// that cannot be stored (a full disk) is kept and tried again with growing pauses, so the flights
// behind it wait in the queue; it is never dropped. A flight whose id the logbook already holds
// is not stored again.
//
// It deliberately does not stop when the program's context ends: flights still queued at shutdown
// are stored before the queue's owner closes it and waits for this to return. The daily backup
// runs beside it on a thread of its own, so a flight is saved while the copy is under way; it stops
// with the program's context or when this returns.
void runFlightSaver(SQLite& db, Channel<logbook::Entry>& queue, const FlightSaverOptions& opts);

// True when the logbook holds a flight with this id.
bool logbookHas(SQLite& db, const std::string& id);

}  // namespace vorna::store
