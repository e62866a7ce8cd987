#include "store/flight_saver.h"

#include "core/log.h"

namespace vorna::store {

void runFlightSaver(SQLite& db, Channel<logbook::Entry>& queue,
                    const std::function<void(const logbook::Entry&)>& onSaved) {
  const Context forever;  // never cancelled: only closing the queue ends the saver
  while (auto entry = queue.receive(forever)) {
    if (auto r = db.Insert(*entry); !r) {
      log::error("failed to save flight", {{"error", r.error()}});
      continue;
    }
    log::info("flight saved to logbook", {{"from", entry->DepartureICAO},
                                          {"to", entry->ArrivalICAO},
                                          {"aircraft", entry->AircraftType},
                                          {"real_h", entry->RealTotalTime},
                                          {"sim_h", entry->SimTotalTime}});
    if (onSaved) onSaved(*entry);
  }
}

}  // namespace vorna::store
