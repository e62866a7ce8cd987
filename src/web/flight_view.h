#pragma once
// Values the flight page and the logbook derive from stored flights: touchdown grades, the phase
// timeline, distance and trail, and the CSV form of the export.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aviation/flight.h"
#include "logbook/entry.h"

namespace vorna::web {

struct PhaseSegment {
  std::string Name;   // upper case
  std::string Phase;  // lower case, as in the locale keys flight.phase.<Phase>
  double WidthPct = 0;
  std::string StartLbl;  // HH:MM
  std::string Color;
  Instant Start{};
};

struct PhaseTimeline {
  std::vector<PhaseSegment> segments;
  std::string startLbl;  // first segment's start
  std::string endLbl;    // the end of the flight
  Instant end{};
};

// Consecutive records of the same phase (compared in lower case) form one segment.
PhaseTimeline buildPhaseSegments(const std::vector<aviation::PhaseRecord>& phases);
std::string phaseColor(std::string_view lowerName);

struct TouchdownGrade {
  std::string label;  // empty for a rate of 0
  std::string color;
};
// By the magnitude of the rate in feet per minute, from one table that every page (logbook list,
// flight page, landings page, live map) grades by.
TouchdownGrade touchdownGrade(double rate);
struct TouchdownGradeBand {
  double below;  // feet per minute
  const char* label;
  const char* color;
};
std::span<const TouchdownGradeBand> touchdownGrades();

// Near-black or near-white, whichever reads better on `background` ("#rrggbb"); near-black for
// anything else.
std::string readableTextColor(std::string_view background);

struct MaxAltSpeed {
  std::int64_t altitudeFt = 0;
  std::int64_t speedKts = 0;
};
MaxAltSpeed computeMaxAltSpeed(const logbook::Entry& e);
// Great-circle length of the phase records' track, leaving out records at exactly (0, 0).
double computeDistanceNM(const logbook::Entry& e);
// The phase records' positions as a JSON array of [lat, lon], "[]" when none.
std::string encodePhaseTrail(const logbook::Entry& e);

// Logbook table colours: the rate by the touchdown grade, the load factor by its own scale.
std::string logbookRateColor(double rate);
std::string logbookGColor(double g);

// Stored instants are UTC: "2025-03-07" and "Mar 07".
std::string isoDate(Instant t);
std::string shortDate(Instant t);

// CSV export.
extern const char* const kCSVHeader;  // the header row with its line feed
void appendCSVRow(std::string& out, const logbook::Entry& e);
void appendCSVField(std::string& out, std::string_view field);
// A cell of user or simulator text: also defused when a spreadsheet would take it for a formula.
void appendCSVText(std::string& out, std::string_view field);

}  // namespace vorna::web
