#pragma once
// The JSON form of an Entry and of its plan records: members in field order; lists that were
// never filled written as null and empty ones as []; the omit-when-empty members left out;
// instants as RFC 3339 with a fraction only when non-zero; decimals in their shortest round-trip
// form. Reading ignores unknown members and leaves missing ones at their zero value.
//
// NaN or ±Infinity in any decimal (a broken simulator value) is written as null and reads back
// as 0, or as absent for TaxiOutTime: the flight is always stored and sent, never rejected for
// one bad number.

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json_io.h"
#include "logbook/entry.h"

namespace vorna::logbook {

std::string entryToJSON(const Entry& e);

// Fails with a message naming the member and the offset on malformed JSON, wrong types, numbers
// out of range or nesting deeper than the reader allows; never a partial entry.
Result<Entry> entryFromJSON(std::string_view text);

void writeValue(json::Writer& w, const Entry& v);
void readValue(json::Reader& r, Entry& v);
void writeValue(json::Writer& w, const SimBriefOFP& v);
void readValue(json::Reader& r, SimBriefOFP& v);
void writeValue(json::Writer& w, const OFPWaypoint& v);
void readValue(json::Reader& r, OFPWaypoint& v);
void writeValue(json::Writer& w, const FlightComparison& v);
void readValue(json::Reader& r, FlightComparison& v);

}  // namespace vorna::logbook
