#pragma once
// What the flight page shows of each landing and takeoff, and the flown track: one card per
// touchdown (touch-and-goes and the full stop) measured against the runway, the takeoff card, the
// stored trail simplified for drawing, and the grading colours every page shares.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "aviation/flight.h"
#include "aviation/runway.h"
#include "logbook/entry.h"
#include "web/track_export.h"  // TrackPoint

namespace vorna::web {

// Colour of a score out of `max` (landing score, approach stability): one table for every page.
std::string scoreColor(std::int64_t score, std::int64_t max);

// Where a touchdown lay on the runway it used.
struct RunwayTouchdown {
  std::string airport;
  std::string runway;
  aviation::LandingAnalysis analysis;
};

struct LandingCard {
  bool touchAndGo = false;
  Instant time{};  // unset when only the stored summary is known
  double lat = 0, lon = 0;
  double rateFpm = 0;                         // positive
  std::optional<double> gForce, pitch, bank;  // measured for the stored touchdown only
  std::optional<aviation::LandingAnalysis> runway;
  std::optional<aviation::ApproachStability> stability;
  std::optional<aviation::LandingQuality> quality;
};

// One card per touchdown of the detailed trail, in time order. The touchdown the flight stored
// carries its stored analysis; the others are measured against the stored landing or takeoff
// runway when they lie on it. A flight with a stored touchdown but no detailed trail gets one card.
std::vector<LandingCard> landingCards(const logbook::Entry& e);

// The runway end a stored analysis was made against, for measuring other touchdowns on it.
aviation::RunwayEnd runwayEndOf(const aviation::LandingAnalysis& a);
aviation::RunwayEnd runwayEndOf(const aviation::TakeoffAnalysis& a);


// The stored positions (periodic samples and phase changes) in time order, without (0, 0).
std::vector<TrackPoint> storedTrack(const logbook::Entry& e);

// Douglas-Peucker over a local flat projection with `toleranceM`; the first and last point and every
// change of phase are kept, so the colours of the drawn track change where the phases did.
std::vector<TrackPoint> simplifyTrack(const std::vector<TrackPoint>& points, double toleranceM);

// Everything the flight page's script draws: cards, takeoff, track, charts' series. Script-safe
// when passed through encodeJSON.
nlohmann::ordered_json flightAnalysisJSON(const logbook::Entry& e);

}  // namespace vorna::web
