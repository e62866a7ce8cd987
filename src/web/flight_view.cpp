/*
 * Derives display and export values from flight data: phase timelines, colours, distances,
 * position lists and CSV rows. The functions keep no state between calls and only read the records
 * they are given. Building a timeline lower-cases each phase name before the colour lookup, which
 * matches exactly. Touchdown label and colour come together from one band table. A CSV row grows
 * at the end of the caller's string, its text cells passing first through the formula check and
 * then through the quoting rules.
 */
#include "web/flight_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

#include "aviation/geo.h"
#include "core/json_io.h"
#include "text/case.h"

namespace vorna::web {

namespace {

// Stored instants are UTC, so UTC is the zone the records carry.
std::string clockLabel(Instant t) {
  // Floor, unlike truncation towards zero, keeps the time of day non-negative before 1970: one
  // second before the epoch gives 23:59 of the previous day.
  auto day = std::chrono::floor<std::chrono::days>(t);
  std::chrono::hh_mm_ss hms(std::chrono::floor<std::chrono::seconds>(t - day));
  return fmt::format("{:02}:{:02}", hms.hours().count(), hms.minutes().count());
}

bool atNullIsland(const aviation::PhaseRecord& r) { return r.Latitude == 0 && r.Longitude == 0; }

}  // namespace

// Expects lower case, since the comparison is exact: "Climb" would get the grey of the last line.
std::string phaseColor(std::string_view name) {
  if (name == "taxi") return "#52525b";
  if (name == "takeoff") return "#4ade80";
  if (name == "climb") return "#38bdf8";
  if (name == "cruise") return "#a78bfa";
  if (name == "descent") return "#38bdf8";
  if (name == "approach") return "#fbbf24";
  if (name == "landing") return "#4ade80";
  if (name == "parked") return "#3f3f46";
  return "#71717a";
}

// Walks the records once and closes a segment whenever the name changes. With taxi at 0 s, Taxi at
// 30 s, climb at 60 s and climb at 240 s, total is 240: taxi ends at 60 s with 25 percent of the
// width and climb gets the other 75.
PhaseTimeline buildPhaseSegments(const std::vector<aviation::PhaseRecord>& phases) {
  PhaseTimeline out;
  if (phases.size() < 2) return out;
  using Seconds = std::chrono::duration<double>;
  double total = std::chrono::duration_cast<Seconds>(phases.back().Timestamp - phases.front().Timestamp).count();
  // total divides the widths below, so records that span no time give an empty timeline.
  if (!(total > 0)) return out;

  std::string name = text::asciiLower(phases.front().PhaseName);
  Instant start = phases.front().Timestamp;
  // Reads name and start by reference, so it has to run before the loop replaces them with the
  // next phase's. A segment that lasts no time is dropped, as when the phase changes on the very
  // last record.
  auto close = [&](Instant end) {
    double seconds = std::chrono::duration_cast<Seconds>(end - start).count();
    if (!(seconds > 0)) return;
    out.segments.push_back(
        {text::asciiUpper(name), name, seconds / total * 100, clockLabel(start), phaseColor(name), start});
  };
  for (std::size_t i = 1; i < phases.size(); ++i) {
    std::string next = text::asciiLower(phases[i].PhaseName);
    if (next == name) continue;
    close(phases[i].Timestamp);
    name = std::move(next);
    start = phases[i].Timestamp;
  }
  // The loop closes a segment only on a change, so the one still open ends at the last record.
  close(phases.back().Timestamp);
  if (!out.segments.empty()) {
    out.startLbl = out.segments.front().StartLbl;
    out.endLbl = clockLabel(phases.back().Timestamp);
    out.end = phases.back().Timestamp;
  }
  return out;
}

// The bands must stay in ascending order, because the lookup takes the first whose limit lies
// above the rate. The array is static, so the returned span stays valid after the call.
std::span<const TouchdownGradeBand> touchdownGrades() {
  static constexpr TouchdownGradeBand kBands[] = {{100, "Butter", "#22c55e"},
                                                  {200, "Smooth", "#4ade80"},
                                                  {300, "Acceptable", "#fbbf24"},
                                                  {450, "Firm", "#f97316"},
                                                  {std::numeric_limits<double>::infinity(), "Hard", "#ef4444"}};
  return kBands;
}

TouchdownGrade touchdownGrade(double rate) {
  // The sign is dropped: -180 becomes 180, which is not below 100 but is below 200, hence Smooth.
  // Limits are exclusive, so exactly 200 is Acceptable.
  double r = std::fabs(rate);
  if (r == 0) return {"", "#71717a"};
  for (const auto& band : touchdownGrades())
    if (r < band.below) return {band.label, band.color};
  return {"Hard", "#ef4444"};  // only a NaN rate gets here
}

namespace {

// Relative luminance of an sRGB channel (WCAG 2).
double channelLuminance(int c) {
  double v = c / 255.0;
  return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

}  // namespace

std::string readableTextColor(std::string_view background) {
  constexpr const char* kDark = "#09090b";
  constexpr const char* kLight = "#fafafa";
  if (background.size() != 7 || background[0] != '#') return kDark;
  int rgb[3];
  for (int i = 0; i < 3; ++i) {
    auto part = background.substr(1 + 2 * i, 2);
    // Checked before std::stoi, which would throw on "zz" and accept the sign in "+f". The casts
    // are needed because std::isxdigit is undefined for negative char values.
    if (!std::isxdigit(static_cast<unsigned char>(part[0])) || !std::isxdigit(static_cast<unsigned char>(part[1])))
      return kDark;
    rgb[i] = std::stoi(std::string(part), nullptr, 16);
  }
  double l = 0.2126 * channelLuminance(rgb[0]) + 0.7152 * channelLuminance(rgb[1]) + 0.0722 * channelLuminance(rgb[2]);
  // Contrast against #09090b (luminance ~0.003) and #fafafa (~0.955).
  double onDark = (l + 0.05) / (0.0027 + 0.05);
  double onLight = (0.955 + 0.05) / (l + 0.05);
  return onDark >= onLight ? kDark : kLight;
}

MaxAltSpeed computeMaxAltSpeed(const logbook::Entry& e) {
  double alt = 0, speed = 0;
  for (const auto* list : {&e.Telemetry, &e.Phases}) {
    if (!*list) continue;
    for (const auto& r : **list) {
      // The argument order matters: a comparison with NaN is false and std::max then returns its
      // first argument, so a NaN reading leaves the maximum alone. Starting from 0 means that
      // negative altitudes report as 0.
      alt = std::max(alt, r.AltMSL);
      speed = std::max(speed, r.Speed);
    }
  }
  // Adding 0.5 and truncating rounds to the nearest integer only because neither value can be
  // negative here: 35000.6 becomes 35001.
  return {static_cast<std::int64_t>(alt + 0.5), static_cast<std::int64_t>(speed + 0.5)};
}

double computeDistanceNM(const logbook::Entry& e) {
  if (!e.Phases || e.Phases->size() < 2) return 0;
  double total = 0;
  const aviation::PhaseRecord* prev = nullptr;
  for (const auto& r : *e.Phases) {
    // prev keeps the last usable position, so the leg across a skipped record is measured directly
    // between its neighbours.
    if (atNullIsland(r)) continue;
    if (prev) total += aviation::geo::haversineNM(prev->Latitude, prev->Longitude, r.Latitude, r.Longitude);
    prev = &r;
  }
  return total;
}

std::string encodePhaseTrail(const logbook::Entry& e) {
  std::string out = "[";
  if (e.Phases) {
    // A flag instead of the index, because the first records may be skipped and a comma must not
    // follow the opening bracket.
    bool first = true;
    for (const auto& r : *e.Phases) {
      // JSON has no form for NaN or infinity, so such positions are left out too.
      if (atNullIsland(r) || !std::isfinite(r.Latitude) || !std::isfinite(r.Longitude)) continue;
      if (!first) out.push_back(',');
      first = false;
      out.push_back('[');
      json::appendNumber(out, r.Latitude);
      out.push_back(',');
      json::appendNumber(out, r.Longitude);
      out.push_back(']');
    }
  }
  out.push_back(']');
  return out;
}

std::string logbookRateColor(double rate) { return touchdownGrade(rate).color; }

std::string logbookGColor(double g) {
  if (g < 1.2) return "#4ade80";
  if (g < 1.5) return "#fbbf24";
  if (g < 2.0) return "#fb923c";
  return "#f87171";
}

// CSV -------------------------------------------------------------------------------------------

const char* const kCSVHeader =
    "Date,Departure,Arrival,Aircraft Type,Aircraft Model,Registration,Callsign,Category,Engine Type,"
    "Real Hours,Sim Hours,PIC,Night,Cross Country,Actual Instrument,Sim Instrument,Day Landings,"
    "Night Landings,Full Stops,Touch and Go,Go Arounds,Touchdown Rate (fpm),Simulator,Max Sim Rate,"
    "Was Compressed,Remarks\n";

namespace {

// `lead` and the field inside double quotes, its own quotes doubled.
void appendQuotedCSV(std::string& out, std::string_view lead, std::string_view field) {
  out.push_back('"');
  out.append(lead);
  for (char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

}  // namespace

void appendCSVField(std::string& out, std::string_view field) {
  // Separators, quotes and line breaks would split the cell, so they force quoting, as does
  // leading white space. An empty field is written as nothing at all: a,b becomes "a,b" in quotes,
  // while ab stays bare.
  bool quote = !field.empty() && (field.find_first_of(",\"\r\n") != std::string_view::npos || field.front() == ' ' ||
                                  field.front() == '\t' || field.front() == '\v' || field.front() == '\f');
  if (quote) {
    appendQuotedCSV(out, "", field);
  } else {
    out.append(field);
  }
}

void appendCSVText(std::string& out, std::string_view field) {
  // A spreadsheet runs a cell that begins with one of these as a formula. The apostrophe makes it
  // text; the quotes keep a reader from taking the apostrophe for the start of an unquoted cell.
  if (field.empty() || std::string_view("=+-@\t\r").find(field.front()) == std::string_view::npos) {
    appendCSVField(out, field);
    return;
  }
  appendQuotedCSV(out, "'", field);
}

namespace {

// The export writes tens of numbers a flight for every flight of the logbook: these write the
// digits straight into the answer (the same digits as the format strings) without reading a format.
void appendDecimal(std::string& out, double v, int decimals) {
  char digits[64];
  // out is touched only once the conversion has succeeded, so a value too long for the buffer
  // leaves no partial digits before the fallback writes it.
  const auto r = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) {
    fmt::format_to(std::back_inserter(out), "{:.{}f}", v, decimals);  // hundreds of digits
    return;
  }
  out.append(digits, r.ptr);
}

void appendInteger(std::string& out, std::int64_t v) {
  // The longest std::int64_t takes 19 digits and a sign, so the buffer always suffices and the
  // error code needs no check.
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
}

void appendTwoDigits(std::string& out, unsigned v) {
  out.push_back(static_cast<char>('0' + v / 10 % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

void appendISODate(std::string& out, Instant t) {
  const std::chrono::year_month_day ymd(std::chrono::floor<std::chrono::days>(t));
  const int year = static_cast<int>(ymd.year());
  // The digit pairs below hold only for years of up to four digits without a sign: 2025 is written
  // as 20 and then 25.
  if (year < 0 || year > 9999) {
    fmt::format_to(std::back_inserter(out), "{:04}-", year);
  } else {
    appendTwoDigits(out, static_cast<unsigned>(year / 100));
    appendTwoDigits(out, static_cast<unsigned>(year % 100));
    out.push_back('-');
  }
  appendTwoDigits(out, static_cast<unsigned>(ymd.month()));
  out.push_back('-');
  appendTwoDigits(out, static_cast<unsigned>(ymd.day()));
}

}  // namespace

std::string isoDate(Instant t) {
  std::string out;
  appendISODate(out, t);
  return out;
}

std::string shortDate(Instant t) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::chrono::year_month_day ymd(std::chrono::floor<std::chrono::days>(t));
  unsigned m = static_cast<unsigned>(ymd.month());
  return fmt::format("{} {:02}", kMonths[(m >= 1 && m <= 12) ? m - 1 : 0], static_cast<unsigned>(ymd.day()));
}

// Cells must follow the column order of kCSVHeader, so a new column has to be added in both at the
// same position. The helpers below each end their cell with a comma.
void appendCSVRow(std::string& out, const logbook::Entry& e) {
  // Text the pilot typed or the simulator sent; only these can carry a formula.
  auto text = [&](std::string_view s) {
    appendCSVText(out, s);
    out.push_back(',');
  };
  // Numbers bypass the formula check, so a touchdown rate of -180 stays a number instead of
  // gaining an apostrophe for its minus sign.
  auto number = [&](double v, int decimals) {
    appendDecimal(out, v, decimals);
    out.push_back(',');
  };
  auto integer = [&](std::int64_t v) {
    appendInteger(out, v);
    out.push_back(',');
  };
  appendISODate(out, e.Date);  // digits and dashes: never quoted
  out.push_back(',');
  text(e.DepartureICAO);
  text(e.ArrivalICAO);
  text(e.AircraftType);
  text(e.AircraftModel);
  text(e.AircraftReg);
  text(e.Callsign);
  text(e.Category);
  text(e.EngineType);
  number(e.RealTotalTime, 1);
  number(e.SimTotalTime, 1);
  number(e.PICTime, 1);
  number(e.NightTime, 1);
  number(e.CrossCountry, 1);
  number(e.ActualInstrument, 1);
  number(e.SimInstrument, 1);
  integer(e.DayLandings);
  integer(e.NightLandings);
  integer(e.FullStops);
  integer(e.TouchAndGos);
  integer(e.GoArounds);
  number(e.TouchdownRate, 0);
  text(e.Simulator);
  number(e.MaxSimRate, 0);
  if (e.WasCompressed) {
    out += "Yes (";  // "Yes (4x)": no character that needs quotes
    appendDecimal(out, e.MaxSimRate, 0);
    out += "x),";
  } else {
    out += "No,";
  }
  // The last cell is appended directly, since the text helper would leave a comma before the line
  // feed.
  appendCSVText(out, e.Remarks);
  out.push_back('\n');
}

}  // namespace vorna::web
