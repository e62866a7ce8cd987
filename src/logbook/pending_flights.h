#pragma once
// Finished flights that are not yet in the logbook. Each waits as "<id>.json" (the entry's JSON
// form) in the folder "pending-flights" of the data directory from the moment the flight ends
// until the logbook has committed it, so that neither a crash in between nor a failing write to
// the logbook loses it.

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "logbook/entry.h"

namespace vorna::logbook {

inline constexpr const char* kPendingFlightsFolder = "pending-flights";

std::filesystem::path pendingFlightsDir(const std::string& dataDir);

// Writes the entry, which must carry its id, atomically; the previous file of the same flight is
// replaced.
Result<void> writePendingFlight(const std::string& dataDir, const Entry& e);
bool hasPendingFlight(const std::string& dataDir, const std::string& id);
void removePendingFlight(const std::string& dataDir, const std::string& id);

struct PendingFlight {
  std::filesystem::path path;
  Result<Entry> entry;  // an error when the file cannot be read back
};
// Every pending flight, oldest flight first. Temporary files of writes a crash cut short are
// removed; the complete file beside them is kept.
std::vector<PendingFlight> listPendingFlights(const std::string& dataDir);
// Moves an unreadable file out of the way ("<name>.unreadable") so that it is kept for the user
// and not tried again at every start.
void setAsideUnreadable(const std::filesystem::path& file);

}  // namespace vorna::logbook
