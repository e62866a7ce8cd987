#pragma once
// The logbook page's view as its address holds it, so a reload or a bookmark keeps it:
//   /logbook?q=&from=&to=&sim=&type=&light=&rules=&sort=&dir=&page=
// and the corrections a pilot sends for a stored flight, checked before anything is written.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "logbook/query.h"

namespace vorna::web {

// Query parameters as the HTTP library hands them over (several values per name possible).
using QueryParams = std::multimap<std::string, std::string>;

struct LogbookView {
  logbook::FlightQuery query;  // Limit is the page size, Offset follows from `page`
  int page = 1;                // 1-based
  // Locale keys of the values that were not understood; each such value is left out of the view.
  std::vector<std::string> problems;
};

// Limits of the text a filter takes.
inline constexpr std::size_t kMaxSearchBytes = 100;

LogbookView parseLogbookView(const QueryParams& params);

// The address parameters of a filter ("q=..&type=.."), empty when it filters nothing; values are
// percent-encoded.
std::string filterParams(const logbook::FlightFilter& f);
// The page's address for a view: the filter, then order and page where they differ from the default.
std::string logbookAddress(const logbook::FlightFilter& f, logbook::SortKey sort, bool descending, int page);

// The names of the orders in the address ("date", "from", "real", ...).
std::string_view sortName(logbook::SortKey key);
// The direction an order starts in when its column is chosen: newest, longest, most first; text
// columns from A.
bool startsDescending(logbook::SortKey key);

// A refused correction: the field it concerns, a stable code the page translates, and the English text.
struct EditProblem {
  std::string field;
  std::string code;
  std::string text;
};

// Whether an airport code is known; none when no airport list is loaded (then only the form is checked).
using AirportKnown = std::function<bool(std::string_view ident)>;

inline constexpr std::size_t kMaxRemarksBytes = 255;

// The corrections in a request body: every field present and text, trimmed; airport codes,
// aircraft type, registration and callsign in upper case. Refuses unknown airports, a missing
// departure or aircraft type, overlong fields, control characters and text that is not UTF-8.
std::expected<logbook::FlightEdit, EditProblem> parseFlightEdit(const nlohmann::json& body, const AirportKnown& known);

}  // namespace vorna::web
