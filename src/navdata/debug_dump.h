#pragma once
// Optional JSON Lines dump of every navdata lookup, for checking what the simulators deliver.
// One dump per process, enabled at start-up and closed at exit.

#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace vorna::navdata {

// Opens the file for appending (created 0600 when missing). An empty path leaves the dump off.
Result<void> enableDebugDump(const std::filesystem::path& path);
Result<void> closeDebugDump();

// Appends one line (a JSON object without the trailing newline). Does nothing while off.
void writeDebugLine(std::string_view jsonObject);

struct Airport;

// One look-up as a dump line: "ts", "source", "icao", "airport", then "raw_msfs" (the facility as
// received, JSON; omitted when empty) and "error" (omitted when empty). Nothing while off.
void writeDebugRecord(std::string_view source, std::string_view icao, const Airport& airport,
                      std::string_view rawMsfsJson = {}, std::string_view error = {});

}  // namespace vorna::navdata
