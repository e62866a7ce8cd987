/*
 * Keeps one JSON file per waiting flight, named by the flight's id, so writing, asking and
 * removing find the same file without an index. Listing reads the folder back into entries or
 * errors. The caller then removes a file or sets it aside.
 */
#include "logbook/pending_flights.h"

#include <algorithm>
#include <system_error>

#include "core/files.h"
#include "logbook/entry_json.h"

namespace vorna::logbook {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSuffix = ".json";

fs::path pendingFile(const std::string& dataDir, const std::string& id) {
  return pendingFlightsDir(dataDir) / (id + std::string(kSuffix));
}

}  // namespace

fs::path pendingFlightsDir(const std::string& dataDir) { return fs::path(dataDir) / kPendingFlightsFolder; }

Result<void> writePendingFlight(const std::string& dataDir, const Entry& e) {
  if (e.ID.empty()) return fail("pending flight has no id", ErrorKind::Invalid);
  if (auto made = files::makeDirs(pendingFlightsDir(dataDir)); !made) return made;
  return files::writeAtomic(pendingFile(dataDir, e.ID), entryToJSON(e));
}

bool hasPendingFlight(const std::string& dataDir, const std::string& id) {
  std::error_code ec;
  // A failing lookup sets ec and answers false instead of throwing.
  return !id.empty() && fs::exists(pendingFile(dataDir, id), ec);
}

void removePendingFlight(const std::string& dataDir, const std::string& id) {
  if (id.empty()) return;
  std::error_code ignored;
  fs::remove(pendingFile(dataDir, id), ignored);
}

std::vector<PendingFlight> listPendingFlights(const std::string& dataDir) {
  std::vector<PendingFlight> found;
  std::error_code ec;
  // A folder that does not exist sets ec and gives an empty range, so the result is an empty list.
  for (const auto& item : fs::directory_iterator(pendingFlightsDir(dataDir), ec)) {
    const fs::path& p = item.path();
    const std::string name = p.filename().string();
    if (name.find(std::string(kSuffix) + ".tmp") != std::string::npos) {
      fs::remove(p, ec);
      continue;
    }
    if (!name.ends_with(kSuffix) || !item.is_regular_file(ec)) continue;
    auto text = files::readAll(p);
    found.push_back({p, text ? entryFromJSON(*text) : Result<Entry>(std::unexpected(text.error()))});
  }
  // Unreadable files come first, then entries by date; equal ones keep the folder's order.
  std::ranges::stable_sort(found, [](const PendingFlight& a, const PendingFlight& b) {
    if (a.entry.has_value() != b.entry.has_value()) return !a.entry.has_value();
    return a.entry && b.entry && a.entry->Date < b.entry->Date;
  });
  return found;
}

void setAsideUnreadable(const fs::path& file) {
  std::error_code ignored;
  fs::path aside = file;
  // "a1.json" becomes "a1.json.unreadable", which no longer ends in ".json", so listPendingFlights
  // passes over it.
  aside += ".unreadable";
  fs::rename(file, aside, ignored);
}

}  // namespace vorna::logbook
