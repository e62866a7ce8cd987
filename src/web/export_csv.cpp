/*
 * Builds the extended CSV on top of the plain one: header and row each take the plain text,
 * replace its closing line feed and append ten more cells. The row gets its four clock times from
 * flightTimes, which picks them out of the flight's phases. Cells and titles are matched by order
 * alone, so a new column has to go into both at the same place.
 */
#include "web/export_csv.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <iterator>

#include "text/case.h"
#include "web/flight_view.h"

namespace vorna::web {

namespace {

bool isPhase(const aviation::PhaseRecord& r, std::string_view lowerName) {
  return text::equalsIgnoringAsciiCase(r.PhaseName, lowerName);
}

void appendClock(std::string& out, const std::optional<Instant>& t) {
  // 14:05:59 is written as 14:05. The comma follows even without a time, which keeps later cells
  // in their columns.
  if (t) fmt::format_to(std::back_inserter(out), "{:%H:%M}", std::chrono::floor<std::chrono::seconds>(*t));
  out.push_back(',');
}

}  // namespace

FlightTimes flightTimes(const logbook::Entry& e) {
  FlightTimes t;
  if (e.TaxiOutTime) t.blockOff = e.Date;
  if (!e.Phases) return t;
  const auto& phases = *e.Phases;
  auto takeoff = std::find_if(phases.begin(), phases.end(), [](const auto& r) { return isPhase(r, "takeoff"); });
  if (takeoff != phases.end() && !isZero(takeoff->Timestamp)) t.takeoff = takeoff->Timestamp;
  // Searched from the back: with landings at 10:10 and 10:40 the flight landed at 10:40.
  auto landing = std::find_if(phases.rbegin(), phases.rend(), [](const auto& r) { return isPhase(r, "landing"); });
  if (landing != phases.rend() && !isZero(landing->Timestamp)) t.landing = landing->Timestamp;
  // The flight ends parked; a record that ends otherwise ended in the air or was cut short.
  if (!phases.empty() && isPhase(phases.back(), "parked") && !isZero(phases.back().Timestamp) &&
      (!t.landing || phases.back().Timestamp >= *t.landing)) {
    t.blockOn = phases.back().Timestamp;
  }
  return t;
}

const std::string& extendedCSVHeader() {
  static const std::string header = [] {
    std::string h = kCSVHeader;
    // Drops the plain header's line feed so the extra titles continue the same line.
    h.pop_back();
    return h +
           ",Block Off (UTC),Takeoff (UTC),Landing (UTC),Block On (UTC),Taxi Out (h),Landing Runway,"
           "Touchdown Distance (ft),Touchdown Distance (m),Centreline Offset (m),Landing Score\n";
  }();
  return header;
}

void appendExtendedCSVRow(std::string& out, const logbook::Entry& e) {
  appendCSVRow(out, e);
  out.back() = ',';  // the plain row's line feed
  const FlightTimes times = flightTimes(e);
  appendClock(out, times.blockOff);
  appendClock(out, times.takeoff);
  appendClock(out, times.landing);
  appendClock(out, times.blockOn);
  if (e.TaxiOutTime) fmt::format_to(std::back_inserter(out), "{:.2f}", *e.TaxiOutTime);
  out.push_back(',');
  if (const auto& a = e.LandingAnalysis) {
    appendCSVText(out, a->RunwayIdent);
    fmt::format_to(std::back_inserter(out), ",{},{},{:.1f},", a->TouchdownDistFt, a->TouchdownDistM, a->CenterlineDevM);
  } else {
    // Stands for four empty cells: runway, both distances and centreline offset.
    out += ",,,,";
  }
  if (e.LandingQuality) fmt::format_to(std::back_inserter(out), "{}", e.LandingQuality->Score);
  out.push_back('\n');
}

}  // namespace vorna::web
