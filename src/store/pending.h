#pragma once
// Flights finished while the logbook could not take them (it is damaged and kept read-only). Each
// waits as one JSON file in a folder beside the logbook, "<logbook file name>.pending", until a
// logbook that can be written to is opened there again.

#include <filesystem>
#include <vector>

#include "core/error.h"
#include "logbook/entry.h"

namespace vorna::store {

std::filesystem::path pendingFolder(const std::filesystem::path& db);

// Writes the flight (which must have its id) to "<id>.json" in the folder, atomically and flushed.
Result<std::filesystem::path> keepPending(const std::filesystem::path& db, const logbook::Entry& e);

// The waiting files, in name order; none when the folder does not exist.
std::vector<std::filesystem::path> pendingFiles(const std::filesystem::path& db);

Result<logbook::Entry> readPending(const std::filesystem::path& file);

}  // namespace vorna::store
