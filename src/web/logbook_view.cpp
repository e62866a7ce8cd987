/*
 * Turns the logbook page's address parameters into a filter, an order and a page, writes such a
 * view back as an address, and checks the corrections sent for a stored flight. Reading an address
 * is lenient: a value that does not pass adds a locale key to the problems and the rest is still
 * read. A correction is strict and ends at the first fault. One table of sort names serves reading
 * and writing, so both directions agree, and nothing is kept between calls.
 */
#include "web/logbook_view.h"

#include <httplib.h>

#include <array>
#include <charconv>
#include <chrono>
#include <utility>

#include <nlohmann/json.hpp>

#include "aviation/text.h"

namespace vorna::web {

using logbook::SortKey;

namespace {

struct SortName {
  SortKey key;
  std::string_view name;
  bool descending;  // the direction when the column is first chosen
};

// The names appear in addresses and as the template's keys for the column links, so renaming one
// makes older bookmarks report an unknown sort. A key without an entry would be written as "date"
// by sortName.
constexpr std::array<SortName, 17> kSortNames = {{
    {SortKey::Date, "date", true},
    {SortKey::Departure, "from", false},
    {SortKey::Arrival, "to", false},
    {SortKey::AircraftType, "type", false},
    {SortKey::Registration, "reg", false},
    {SortKey::Callsign, "callsign", false},
    {SortKey::RealTime, "real", true},
    {SortKey::SimTime, "sim_time", true},
    {SortKey::NightTime, "night", true},
    {SortKey::CrossCountry, "xc", true},
    {SortKey::DayLandings, "day_ldg", true},
    {SortKey::NightLandings, "night_ldg", true},
    {SortKey::TouchAndGos, "tg", true},
    {SortKey::GoArounds, "ga", true},
    {SortKey::TouchdownRate, "rate", true},
    {SortKey::TouchdownG, "g", true},
    {SortKey::Simulator, "simulator", false},
}};

constexpr std::size_t kMaxFilterBytes = 64;
// Bounds the page before parseLogbookView multiplies it by the page size.
constexpr int kMaxPage = 1'000'000;

// A missing parameter and one holding only spaces both come back empty, which the callers read as
// "not given".
std::string first(const QueryParams& params, const char* name) {
  auto it = params.find(name);
  return it == params.end() ? std::string() : std::string(aviation::text::trimSpace(it->second));
}

// Insists on the ten-character form with leading zeros, because parseLogbookView compares two
// dates as text. "2024-02-30" has the right form but is refused by the calendar check at the end.
bool validDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  int y = 0, m = 0, d = 0;
  auto num = [&](std::size_t at, std::size_t len, int& out) {
    auto [end, ec] = std::from_chars(s.data() + at, s.data() + at + len, out);
    // from_chars stops without an error at the first non-digit, so "1a" would pass as 1 if the end
    // were not compared too.
    return ec == std::errc() && end == s.data() + at + len;
  };
  if (!num(0, 4, y) || !num(5, 2, m) || !num(8, 2, d)) return false;
  using namespace std::chrono;
  return year_month_day{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}}.ok();
}

// Text a filter compares with: none when too long, not UTF-8 or holding control characters.
bool usableText(std::string_view s, std::size_t maxBytes) {
  if (s.size() > maxBytes || !aviation::text::isValidUtf8(s)) return false;
  // Read as unsigned, since the bytes of a multi-byte character would be negative in a signed char
  // and count as control characters.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// Leaves out empty values altogether, so `out` stays empty when nothing is set; logbookAddress
// relies on that to omit the question mark. Only the value is encoded, so names must be plain.
void appendParam(std::string& out, std::string_view name, std::string_view value) {
  if (value.empty()) return;
  if (!out.empty()) out += '&';
  out.append(name).append("=").append(httplib::detail::encode_query_param(std::string(value)));
}

}  // namespace

std::string_view sortName(SortKey key) {
  for (const SortName& s : kSortNames) {
    if (s.key == key) return s.name;
  }
  return "date";
}

bool startsDescending(SortKey key) {
  for (const SortName& s : kSortNames) {
    if (s.key == key) return s.descending;
  }
  return true;
}

LogbookView parseLogbookView(const QueryParams& params) {
  LogbookView view;
  logbook::FlightFilter& f = view.query.Filter;
  auto problem = [&](const char* key) { view.problems.emplace_back(key); };

  if (std::string q = first(params, "q"); usableText(q, kMaxSearchBytes)) {
    f.Search = std::move(q);
  } else {
    problem("logbook.error.search");
  }
  for (auto [name, out] : {std::pair{"from", &f.FromDate}, std::pair{"to", &f.ToDate}}) {
    std::string d = first(params, name);
    if (d.empty() || validDate(d)) {
      *out = std::move(d);
    } else {
      problem("logbook.error.date");
    }
  }
  // Comparing as text is enough because both dates passed validDate. from=2024-05-01&to=2024-03-01
  // is reported, then shown as March to May rather than as an empty range.
  if (!f.FromDate.empty() && !f.ToDate.empty() && f.FromDate > f.ToDate) {
    problem("logbook.error.dateOrder");
    std::swap(f.FromDate, f.ToDate);
  }
  for (auto [name, out] : {std::pair{"sim", &f.Simulator}, std::pair{"type", &f.AircraftType}}) {
    if (std::string v = first(params, name); usableText(v, kMaxFilterBytes)) {
      *out = std::move(v);
    } else {
      problem("logbook.error.filter");
    }
  }
  if (std::string light = first(params, "light"); light == "day") {
    f.light = logbook::Light::Day;
  } else if (light == "night") {
    f.light = logbook::Light::Night;
  } else if (!light.empty()) {
    problem("logbook.error.filter");
  }
  if (std::string rules = aviation::text::toUpper(first(params, "rules")); rules == "VFR" || rules == "IFR") {
    f.FlightRules = std::move(rules);
  } else if (!rules.empty()) {
    problem("logbook.error.filter");
  }

  // Must come before `dir`: choosing a column also sets its starting direction, which `dir` may
  // then override. sort=from alone ascends, sort=from&dir=desc descends.
  if (std::string sort = first(params, "sort"); !sort.empty()) {
    bool known = false;
    for (const SortName& s : kSortNames) {
      if (s.name == sort) {
        view.query.Sort = s.key;
        view.query.Descending = s.descending;
        known = true;
      }
    }
    if (!known) problem("logbook.error.sort");
  }
  if (std::string dir = first(params, "dir"); dir == "asc" || dir == "desc") {
    view.query.Descending = dir == "desc";
  } else if (!dir.empty()) {
    problem("logbook.error.sort");
  }

  if (std::string page = first(params, "page"); !page.empty()) {
    int n = 0;
    auto [end, ec] = std::from_chars(page.data(), page.data() + page.size(), n);
    if (ec == std::errc() && end == page.data() + page.size() && n >= 1 && n <= kMaxPage) {
      view.page = n;
    } else {
      problem("logbook.error.page");
    }
  }
  view.query.Limit = logbook::kDefaultPageSize;
  // Page 1 starts at offset 0 and page 3 skips two full pages. The number of matching flights is
  // not known here, so handleLogbook corrects a page past the end.
  view.query.Offset = (view.page - 1) * logbook::kDefaultPageSize;
  return view;
}

std::string filterParams(const logbook::FlightFilter& f) {
  std::string out;
  appendParam(out, "q", f.Search);
  appendParam(out, "from", f.FromDate);
  appendParam(out, "to", f.ToDate);
  appendParam(out, "sim", f.Simulator);
  appendParam(out, "type", f.AircraftType);
  appendParam(out, "light", f.light == logbook::Light::Day ? "day" : f.light == logbook::Light::Night ? "night" : "");
  appendParam(out, "rules", f.FlightRules);
  return out;
}

std::string logbookAddress(const logbook::FlightFilter& f, SortKey sort, bool descending, int page) {
  std::string params = filterParams(f);
  // Date descending is left out, so it has to stay the order a fresh query starts with. Otherwise
  // `dir` is written only against the column's starting direction: Departure ascending gives
  // sort=from, Date ascending gives sort=date&dir=asc.
  if (sort != SortKey::Date || !descending) {
    appendParam(params, "sort", sortName(sort));
    if (descending != startsDescending(sort)) appendParam(params, "dir", descending ? "desc" : "asc");
  }
  if (page > 1) appendParam(params, "page", std::to_string(page));
  return params.empty() ? "/logbook" : "/logbook?" + params;
}

// Corrections -----------------------------------------------------------------------------------

namespace {

struct EditField {
  const char* key;
  std::string logbook::FlightEdit::*member;
  std::size_t maxBytes;
  bool required;
  bool upper;      // codes and identifiers are kept in upper case
  bool multiline;  // only the remarks may hold line breaks and tabs
};

// The order of the entries decides which fault is reported first when several fields are wrong.
constexpr std::array<EditField, 8> kEditFields = {{
    {"departure_icao", &logbook::FlightEdit::DepartureICAO, 8, true, true, false},
    {"arrival_icao", &logbook::FlightEdit::ArrivalICAO, 8, false, true, false},
    {"aircraft_type", &logbook::FlightEdit::AircraftType, 16, true, true, false},
    {"aircraft_model", &logbook::FlightEdit::AircraftModel, 64, false, false, false},
    {"aircraft_reg", &logbook::FlightEdit::AircraftReg, 16, false, true, false},
    {"callsign", &logbook::FlightEdit::Callsign, 16, false, true, false},
    {"flight_rules", &logbook::FlightEdit::FlightRules, 8, true, true, false},
    {"remarks", &logbook::FlightEdit::Remarks, kMaxRemarksBytes, false, false, true},
}};

bool airportCodeForm(std::string_view s) {
  if (s.size() < 2 || s.size() > 8) return false;
  for (char c : s) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

std::unexpected<EditProblem> refuse(const char* field, const char* code, std::string text) {
  return std::unexpected(EditProblem{field, code, std::move(text)});
}

}  // namespace

// Stops at the first fault, so a partly filled edit never leaves the function. A body that is not
// a JSON object has no members to find and is refused as missing its first field.
std::expected<logbook::FlightEdit, EditProblem> parseFlightEdit(const nlohmann::json& body, const AirportKnown& known) {
  logbook::FlightEdit edit;
  for (const EditField& f : kEditFields) {
    auto it = body.find(f.key);
    if (it == body.end()) return refuse(f.key, "missing", std::string(f.key) + " is missing");
    if (!it->is_string()) return refuse(f.key, "not_text", std::string(f.key) + " must be text");
    std::string value(aviation::text::trimSpace(it->get_ref<const std::string&>()));
    if (!aviation::text::isValidUtf8(value))
      return refuse(f.key, "bad_characters", std::string(f.key) + " is not UTF-8 text");
    for (unsigned char c : value) {
      const bool allowed = f.multiline && (c == '\n' || c == '\r' || c == '\t');
      if ((c < 0x20 || c == 0x7f) && !allowed) {
        return refuse(f.key, "bad_characters", std::string(f.key) + " holds control characters");
      }
    }
    if (value.empty() && f.required) return refuse(f.key, "empty", std::string(f.key) + " must not be empty");
    // Measured after trimming and in bytes, so a letter that takes two bytes in UTF-8 counts
    // twice.
    if (value.size() > f.maxBytes) {
      return refuse(f.key, "too_long", std::string(f.key) + " is longer than " + std::to_string(f.maxBytes) + " bytes");
    }
    edit.*(f.member) = f.upper ? aviation::text::toUpper(value) : std::move(value);
  }
  if (edit.FlightRules != "VFR" && edit.FlightRules != "IFR") {
    return refuse("flight_rules", "bad_rules", "flight_rules must be VFR or IFR");
  }
  // Runs after the loop because the form check accepts upper case only, which the loop has
  // produced by then. An empty code can only be the arrival, as an empty departure was refused
  // above.
  for (auto [key, code] :
       {std::pair{"departure_icao", &edit.DepartureICAO}, std::pair{"arrival_icao", &edit.ArrivalICAO}}) {
    if (code->empty()) continue;
    // `known` may hold no function, and calling it then would throw, so it is tested first; the
    // form alone decides in that case.
    if (!airportCodeForm(*code) || (known && !known(*code))) {
      return refuse(key, "unknown_airport", "unknown airport " + *code);
    }
  }
  return edit;
}

}  // namespace vorna::web
