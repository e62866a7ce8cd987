#pragma once
// The extended form of the logbook's CSV export: every column of the plain form, then the times
// of day in UTC, the taxi-out and the landing on the runway, for pilots who keep their own
// spreadsheet or move to another logbook.

#include <optional>
#include <string>

#include "core/instant.h"
#include "logbook/entry.h"

namespace vorna::web {

// When the flight left the blocks, took off, landed and came to the blocks, as far as the record
// tells: off blocks only when the block clock measured a taxi-out, take-off at the first take-off
// roll, landing at the last touchdown, on blocks at the parking that ended the flight.
struct FlightTimes {
  std::optional<Instant> blockOff, takeoff, landing, blockOn;
};
FlightTimes flightTimes(const logbook::Entry& e);

// The plain header's columns and the extra ones, with its line feed.
const std::string& extendedCSVHeader();
// The plain row's cells, then the extra ones; empty where the flight has no such value.
void appendExtendedCSVRow(std::string& out, const logbook::Entry& e);

}  // namespace vorna::web
