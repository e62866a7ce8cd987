#pragma once
// A recorded flight's track as the files other programs open: GPX 1.1 (a track of points with time
// and elevation) and KML 2.2 (the path in the air, one coloured stretch per flight phase). A
// document is written as its head, one track per flight and its tail, so a whole set of flights
// goes out one flight at a time.

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/instant.h"
#include "logbook/entry.h"

namespace vorna::web {

struct TrackPoint {
  Instant time{};
  double latitude = 0;    // degrees, -90 to 90
  double longitude = 0;   // degrees, -180 up to (not including) 180
  double altitudeFt = 0;  // above mean sea level
  std::string phase;      // lower-case phase name ("climb"), empty when unknown
};

// The flight's densest path with time and altitude: the periodic samples and the detailed trail
// near the ground merged in time order, or the phase changes when neither was kept. Each point
// carries the phase of the flight's phase timeline at its time. Points without a position fix
// (exactly 0, 0) or with values out of range are left out.
std::vector<TrackPoint> flightTrack(const logbook::Entry& e);

enum class TrackFormat { GPX, KML };

std::string_view trackContentType(TrackFormat f);
std::string_view trackFileExtension(TrackFormat f);

// `title` names the document (the flight, or the set of flights).
std::string trackDocumentHead(TrackFormat f, std::string_view title);
// The name a KML stretch of a phase goes by, by the phase's lower-case name ("climb": "Steigflug");
// a phase missing here keeps its English name.
using PhaseNames = std::map<std::string, std::string, std::less<>>;
// The lower-case names of every phase a track can hold.
std::span<const std::string_view> trackPhases();

// One flight: a GPX <trk> with one segment, or a KML folder with a stretch per phase.
void appendFlightTrack(std::string& out, TrackFormat f, const logbook::Entry& e, std::span<const TrackPoint> track,
                       const PhaseNames& names = {});
std::string_view trackDocumentTail(TrackFormat f);

// The name a flight's track goes by: "EDDF - EGLL 2025-03-07".
std::string flightTrackName(const logbook::Entry& e);

// Text for XML character data and attribute values: markup characters escaped, invalid UTF-8
// replaced, and characters XML 1.0 cannot hold (control characters other than tab, line feed and
// carriage return) left out.
void appendXMLText(std::string& out, std::string_view text);

}  // namespace vorna::web
