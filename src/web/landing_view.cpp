/*
 * Turns one logbook entry into the JSON the flight page draws. landingCards splits the detailed
 * trail into touchdowns, gives the one that matches the stored summary its stored figures and
 * measures the others against the stored runways. storedTrack merges the entry's two position
 * lists and simplifyTrack thins the result for drawing. flightAnalysisJSON runs these and adds the
 * takeoff, the altitude and speed profile and the samples around the last touchdown. No state is
 * kept between calls, and optional parts the entry lacks come out as null or as empty arrays.
 */
#include "web/landing_view.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "aviation/geo.h"
#include "aviation/runway_analysis.h"
#include "core/instant.h"
#include "text/case.h"
#include "web/flight_view.h"

namespace vorna::web {

namespace {

using aviation::LandingPoint;
using json = nlohmann::ordered_json;

// A stored touchdown position and a trail touchdown this close are the same landing.
constexpr double kSameTouchdownM = 500;
// A touchdown this far across the centreline (beyond half the width) is not on that runway.
constexpr double kOffRunwayMarginM = 15;
// Keeps the two ends of one strip apart: a touchdown heading 265 is 5 degrees off an end at 270
// but 175 off the opposite end at 90.
constexpr double kMaxHeadingOffDeg = 30;

// Rebuilds a runway end from the geometry an analysis carries, so other touchdowns can be measured
// on it without looking the airport up. It is a template because the landing and takeoff analyses
// share these member names but are different types.
template <typename A>
aviation::RunwayEnd endFrom(const A& a) {
  aviation::RunwayEnd r;
  r.AirportIdent = a.AirportIdent;
  r.RunwayIdent = a.RunwayIdent;
  r.Latitude = a.ThresholdLat;
  r.Longitude = a.ThresholdLon;
  r.HeadingDegT = a.RunwayHeading;
  r.DisplacedThresholdFt = a.DisplacedFt;
  r.LengthFt = a.RunwayLengthFt;
  r.WidthFt = a.RunwayWidthFt;
  r.Surface = a.Surface;
  r.OppositeLatitude = a.EndLat;
  r.OpositeLongitude = a.EndLon;
  r.OppositeDisplacedThresholdFt = a.OppositeDisplacedFt;
  return r;
}

// The analysis of a touchdown on `end`, when it lies on that runway and points its way.
std::optional<aviation::LandingAnalysis> onRunway(const aviation::RunwayEnd& end, const LandingPoint& td,
                                                  double rateFpm) {
  // A threshold at (0, 0) counts as no position, so there is nothing to measure from.
  if (end.Latitude == 0 && end.Longitude == 0) return std::nullopt;
  if (aviation::geo::absHeadingDiff(td.Heading, end.HeadingDegT) > kMaxHeadingOffDeg) return std::nullopt;
  aviation::LandingAnalysis a = aviation::analyze(end, td.Latitude, td.Longitude, rateFpm);
  // For a runway 150 ft wide the half width is about 22.9 m, so with the margin a touchdown up to
  // about 37.9 m from the centreline is accepted.
  const double halfWidthM = static_cast<double>(end.WidthFt) * aviation::kMetresPerFoot / 2;
  if (std::fabs(a.CenterlineDevM) > halfWidthM + kOffRunwayMarginM) return std::nullopt;
  // A negative distance is a touchdown short of the point the analysis measures from; up to 1000
  // ft of that still counts as this runway, while anything beyond its length does not.
  if (a.TouchdownDistFt < -1000 || a.TouchdownDistFt > end.LengthFt) return std::nullopt;
  return a;
}

// Touchdowns this close after the previous ground contact are bounces of the same landing.
constexpr auto kBounceWindow = std::chrono::seconds(10);

// Indices into the landing trail, with from < index < to. The half-open range [from, to) is the
// slice stabilityOf hands to the approach scoring.
struct TrailTouchdown {
  std::size_t index = 0;    // the first sample on the ground
  std::size_t from = 0;     // where the approach to it may begin: after the previous ground roll
  std::size_t to = 0;       // one past its ground roll
  bool touchAndGo = false;  // the aircraft flew again after it
};

// The touchdowns of the detailed trail: each change from flying to on the ground. Found from the
// samples themselves rather than the named stretches, which a detector that passes through other
// phases on a touch-and-go can leave unnumbered.
std::vector<TrailTouchdown> trailTouchdowns(const logbook::Entry& e) {
  std::vector<TrailTouchdown> out;
  if (!e.LandingTrail || e.LandingTrail->empty()) return out;
  const auto& trail = *e.LandingTrail;
  const std::size_t n = trail.size();
  std::size_t liftoff = 0;  // the last change from the ground into the air
  // Starts at 1 because a change needs a sample before it. For the samples air, ground, ground,
  // air, air, air, ground, ground, the touchdown at 1 first gets the range 0 to 8, the liftoff at
  // 3 cuts it to 3, and the touchdown at 6 gets 3 to 8. The first is then a touch-and-go, since
  // its end is not 8, and the second a full stop.
  for (std::size_t i = 1; i < n; ++i) {
    const bool ground = trail[i].OnGround, before = trail[i - 1].OnGround;
    if (!ground && before) {
      liftoff = i;
      // An end of n marks a ground roll still open, and this liftoff closes it. A trail that
      // begins on the ground has no touchdown to close at its first liftoff.
      if (!out.empty() && out.back().to == n) out.back().to = i;
    }
    if (ground && !before) {
      // The gap is timed from the last sample on the ground, liftoff - 1, to the new contact. The
      // test for liftoff > 0 keeps that index from wrapping.
      const bool bounce = !out.empty() && out.back().to == liftoff && liftoff > 0 &&
                          trail[i].Timestamp - trail[liftoff - 1].Timestamp < kBounceWindow;
      if (bounce) {
        // Reopens the ground roll: the landing keeps the index of its first contact, and its range
        // now runs past the bounce.
        out.back().to = n;
        continue;
      }
      // The approach may begin at the latest liftoff, or at the start of the trail when there was
      // none.
      out.push_back({i, liftoff, n, false});
    }
  }
  // A touchdown the aircraft flew away from was a touch-and-go.
  for (auto& t : out) t.touchAndGo = t.to != n;
  return out;
}

// The descent rate of the last airborne sample before the trail's sample `at`.
double rateBefore(std::span<const LandingPoint> trail, std::size_t at) {
  // The test runs before the decrement, so the unsigned index ends at 0 without wrapping and the
  // first sample looked at is at - 1. For an index from trailTouchdowns that sample is already
  // airborne.
  for (std::size_t i = at; i-- > 0;)
    if (!trail[i].OnGround) return std::fabs(trail[i].VS);
  return 0;
}

// The slice begins at the liftoff that ended the previous landing, so in a series of
// touch-and-goes one approach is not scored with samples of another.
std::optional<aviation::ApproachStability> stabilityOf(std::span<const LandingPoint> trail, const TrailTouchdown& t) {
  return aviation::computeApproachStability(trail.subspan(t.from, t.to - t.from));
}

// Leaves time and touchAndGo at their defaults, because the summary alone does not tell them;
// landingCards fills them in when the trail holds the touchdown.
LandingCard storedCard(const logbook::Entry& e) {
  LandingCard c;
  c.lat = e.TouchdownLat;
  c.lon = e.TouchdownLon;
  c.rateFpm = std::fabs(e.TouchdownRate);
  // Left empty rather than 0 when there is no load factor, so the page gets null instead of a
  // reading.
  if (e.TouchdownGForce > 0) c.gForce = e.TouchdownGForce;
  c.pitch = e.TouchdownPitch;
  c.bank = e.TouchdownBank;
  c.runway = e.LandingAnalysis;
  c.stability = e.ApproachStability;
  c.quality = e.LandingQuality;
  return c;
}

}  // namespace

std::string scoreColor(std::int64_t score, std::int64_t max) {
  if (max <= 0) return "#71717a";
  // Each band includes its lower bound: 71 of 88 is 0.807 and gets the first colour, 70 of 88 is
  // 0.795 and gets the second.
  const double share = static_cast<double>(score) / static_cast<double>(max);
  if (share >= 0.8) return "#22c55e";
  if (share >= 0.6) return "#4ade80";
  if (share >= 0.4) return "#fbbf24";
  if (share >= 0.2) return "#f97316";
  return "#ef4444";
}

aviation::RunwayEnd runwayEndOf(const aviation::LandingAnalysis& a) { return endFrom(a); }
aviation::RunwayEnd runwayEndOf(const aviation::TakeoffAnalysis& a) { return endFrom(a); }

std::vector<LandingCard> landingCards(const logbook::Entry& e) {
  std::vector<LandingCard> cards;
  const auto touchdowns = trailTouchdowns(e);
  // Either one is enough: an analysis also counts when the stored rate is 0.
  const bool storedTouchdown = e.TouchdownRate != 0 || e.LandingAnalysis;
  if (touchdowns.empty()) {
    if (storedTouchdown) cards.push_back(storedCard(e));
    return cards;
  }
  const std::span<const LandingPoint> trail(*e.LandingTrail);

  // The recorder keeps the values of the last touchdown it counted: the stored one is the last trail
  // touchdown near the stored position (the trail's first sample on the ground can lie a few tens of
  // metres past the simulator's own touchdown point, so nearest would pick an earlier one on the
  // same runway), else the last full stop.
  std::optional<std::size_t> stored;
  if (storedTouchdown) {
    // A stored position of (0, 0) counts as unknown and skips this loop, leaving the choice to the
    // full-stop search below.
    for (std::size_t i = touchdowns.size(); i-- > 0 && !stored && (e.TouchdownLat != 0 || e.TouchdownLon != 0);) {
      const LandingPoint& p = trail[touchdowns[i].index];
      if (aviation::geo::haversineM(p.Latitude, p.Longitude, e.TouchdownLat, e.TouchdownLon) <= kSameTouchdownM)
        stored = i;
    }
    // Runs only when the position settled nothing. If the aircraft flew away from every touchdown,
    // `stored` stays empty and all cards are measured from the trail.
    for (std::size_t i = touchdowns.size(); i-- > 0 && !stored;)
      if (!touchdowns[i].touchAndGo) stored = i;
  }

  std::vector<aviation::RunwayEnd> runways;
  // The landing runway goes first, so it wins when a touchdown would fit both.
  if (e.LandingAnalysis) runways.push_back(runwayEndOf(*e.LandingAnalysis));
  if (e.TakeoffAnalysis) runways.push_back(runwayEndOf(*e.TakeoffAnalysis));

  for (std::size_t i = 0; i < touchdowns.size(); ++i) {
    const TrailTouchdown& t = touchdowns[i];
    const LandingPoint& p = trail[t.index];
    LandingCard c;
    if (stored && *stored == i) {
      c = storedCard(e);
      // A summary without coordinates borrows those of the trail sample, so the card can still be
      // placed on the map.
      if (c.lat == 0 && c.lon == 0) c.lat = p.Latitude, c.lon = p.Longitude;
    } else {
      c.lat = p.Latitude;
      c.lon = p.Longitude;
      c.rateFpm = rateBefore(trail, t.index);
      c.stability = stabilityOf(trail, t);
      for (const auto& end : runways) {
        // Assigns and tests in one step: a miss leaves the runway empty again, and the loop stops
        // at the first end that fits.
        if ((c.runway = onRunway(end, p, c.rateFpm))) break;
      }
      if (c.runway) {
        // Quality needs the touchdown zone and the centreline, so it is computed only with a
        // runway. A missing stability enters as 0 points and does not prevent the grade.
        c.quality = aviation::computeLandingQuality(c.runway->InTouchdownZone, c.stability ? c.stability->Score : 0,
                                                    c.rateFpm, c.runway->CenterlineDevM);
      }
    }
    // Set after both branches, because storedCard replaces the whole card and knows neither value.
    c.touchAndGo = t.touchAndGo;
    c.time = p.Timestamp;
    cards.push_back(std::move(c));
  }
  return cards;
}

std::vector<TrackPoint> storedTrack(const logbook::Entry& e) {
  std::vector<TrackPoint> out;
  // Either list may be absent. Telemetry is added first, and the stable sort below keeps it ahead
  // of a phase record with the same time.
  for (const auto* list : {&e.Telemetry, &e.Phases}) {
    if (!*list) continue;
    for (const auto& r : **list) {
      // The finite tests matter beyond the map: an infinite longitude would never leave the
      // unwrapping loops in simplifyTrack, and a NaN would spoil its distances.
      if ((r.Latitude == 0 && r.Longitude == 0) || !std::isfinite(r.Latitude) || !std::isfinite(r.Longitude)) continue;
      out.push_back({r.Timestamp, r.Latitude, r.Longitude, r.AltMSL, text::asciiLower(r.PhaseName)});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const TrackPoint& a, const TrackPoint& b) { return a.time < b.time; });
  return out;
}

std::vector<TrackPoint> simplifyTrack(const std::vector<TrackPoint>& points, double toleranceM) {
  if (points.size() <= 2) return points;
  // Metres on a plane tangent at the first point; longitudes unwrapped so a track over the 180th
  // meridian stays one line.
  constexpr double kMetresPerDegree = 6371000.0 * std::numbers::pi / 180.0;
  // Degrees of longitude shrink towards the poles: at latitude 60 one is about 55.6 km against
  // 111.2 km for a degree of latitude. One factor, taken at the first point, serves the whole
  // track.
  const double cosLat = std::cos(points.front().latitude * std::numbers::pi / 180.0);
  std::vector<std::pair<double, double>> xy;
  xy.reserve(points.size());
  double lon = points.front().longitude;
  for (const auto& p : points) {
    double l = p.longitude;
    while (l - lon > 180) l -= 360;
    while (l - lon < -180) l += 360;
    // Each longitude is unwrapped against the one before: 179.9 followed by -179.9 becomes 180.1,
    // a step of 0.2 degrees instead of -359.8.
    lon = l;
    xy.emplace_back(l * kMetresPerDegree * cosLat, p.latitude * kMetresPerDegree);
  }
  std::vector<bool> keep(points.size(), false);
  keep.front() = keep.back() = true;
  // Anchors are the ends of the spans simplified separately. Phases a a a b b b give 0, 2, 3, 5,
  // so no span crosses a change of phase.
  std::vector<std::size_t> anchors{0};
  for (std::size_t i = 1; i < points.size(); ++i)
    if (points[i].phase != points[i - 1].phase) {
      keep[i - 1] = keep[i] = true;
      anchors.push_back(i - 1);
      anchors.push_back(i);
    }
  anchors.push_back(points.size() - 1);

  auto distance = [&](std::size_t i, std::size_t a, std::size_t b) {
    const double dx = xy[b].first - xy[a].first, dy = xy[b].second - xy[a].second;
    const double px = xy[i].first - xy[a].first, py = xy[i].second - xy[a].second;
    const double len2 = dx * dx + dy * dy;
    // Both ends lie on the same spot, as on a closed loop or while parked. There is no line to
    // project on, so the distance to that spot is used, which also avoids dividing by zero.
    if (len2 == 0) return std::hypot(px, py);
    // Clamped to the segment, so a point beyond an end is measured to that end; a track that
    // overshoots and doubles back keeps its turning point.
    const double t = std::clamp((px * dx + py * dy) / len2, 0.0, 1.0);
    return std::hypot(px - t * dx, py - t * dy);
  };
  std::vector<std::pair<std::size_t, std::size_t>> stack;
  // Skips spans with no point inside, including the repeated anchor when the phase changes right
  // after the first point (0, 0, 1).
  for (std::size_t k = 0; k + 1 < anchors.size(); ++k)
    if (anchors[k + 1] > anchors[k] + 1) stack.emplace_back(anchors[k], anchors[k + 1]);
  while (!stack.empty()) {
    auto [a, b] = stack.back();
    stack.pop_back();
    // Lies below every distance, so the first inner point is taken at once and `at` ends up
    // strictly between a and b.
    double worst = -1;
    std::size_t at = a;
    for (std::size_t i = a + 1; i < b; ++i)
      if (double d = distance(i, a, b); d > worst) worst = d, at = i;
    // When the farthest point is within tolerance, so are the rest, and the whole inside of the
    // span is dropped. With 15 m, a farthest point at 12 m goes, while one at 20 m is kept and
    // splits the span.
    if (worst <= toleranceM) continue;
    keep[at] = true;
    if (at > a + 1) stack.emplace_back(a, at);
    if (b > at + 1) stack.emplace_back(at, b);
  }
  std::vector<TrackPoint> out;
  for (std::size_t i = 0; i < points.size(); ++i)
    if (keep[i]) out.push_back(points[i]);
  return out;
}

namespace {

constexpr double kTrackToleranceM = 15;

// Distinct names in order of first appearance, taken from the records themselves. Records without
// a position count too, because the profile shows their phases and needs colours for them.
std::vector<std::string> phasesOf(const logbook::Entry& e) {
  std::vector<std::string> out;
  for (const auto* list : {&e.Telemetry, &e.Phases}) {
    if (!*list) continue;
    for (const auto& r : **list) {
      std::string p = text::asciiLower(r.PhaseName);
      if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
    }
  }
  return out;
}

double secondsBetween(Instant from, Instant to) { return std::chrono::duration<double>(to - from).count(); }

double round2(double v) { return std::round(v * 100) / 100; }

// A pair of numbers in braces becomes a JSON array, so the threshold and the end are written as
// [lat, lon].
json runwayJSON(const aviation::LandingAnalysis& a) {
  return json{{"airport", a.AirportIdent},
              {"runway", a.RunwayIdent},
              {"touchdown_dist_m", a.TouchdownDistM},
              {"touchdown_dist_ft", a.TouchdownDistFt},
              {"touchdown_dist_pct", a.TouchdownDistPct},
              {"remaining_m", a.RemainingM},
              {"remaining_ft", a.RemainingFt},
              {"centerline_dev_m", a.CenterlineDevM},
              {"centerline_dev_ft", a.CenterlineDevFt},
              {"in_touchdown_zone", a.InTouchdownZone},
              {"length_m", a.RunwayLengthM},
              {"usable_length_m", a.UsableLengthM},
              {"width_ft", a.RunwayWidthFt},
              {"displaced_m", a.DisplacedM},
              {"threshold", {a.ThresholdLat, a.ThresholdLon}},
              {"end", {a.EndLat, a.EndLon}},
              {"heading", a.RunwayHeading}};
}

json stabilityJSON(const aviation::ApproachStability& s) {
  // The maximum appears twice, as the number shown and as the base of the colour, and the two must
  // stay equal.
  return json{{"score", s.Score},
              {"max", 40},
              {"color", scoreColor(s.Score, 40)},
              {"stabilized", s.Stabilized},
              {"glidepath_score", s.GlidepathScore},
              {"vs_consistency", s.VSConsistency},
              {"speed_score", s.SpeedScore},
              {"gear_score", s.GearScore},
              {"flap_score", s.FlapScore},
              {"gs_angle", s.DerivedGSAngle},
              {"avg_speed_kt", s.AvgSpeedKt},
              {"speed_std_dev", s.SpeedStdDev},
              {"avg_vs_fpm", s.AvgVSFPM},
              {"vs_std_dev", s.VSStdDev},
              {"gear_down_agl", s.GearDownAGL},
              {"flaps_set_agl", s.FlapsSetAGL}};
}

// Null keeps a missing measurement apart from a real 0, such as wings level.
json optionalNumber(const std::optional<double>& v) { return v ? json(round2(*v)) : json(nullptr); }

// Absent parts are written as null rather than left out, so each card has the same keys. The grade
// is taken from the rate before it is rounded for output.
json cardJSON(const LandingCard& c, std::size_t n) {
  const TouchdownGrade grade = touchdownGrade(c.rateFpm);
  json j{{"n", n},
         {"touch_and_go", c.touchAndGo},
         {"time", c.time == Instant{} ? json(nullptr) : json(formatRFC3339Seconds(c.time))},
         {"lat", c.lat},
         {"lon", c.lon},
         {"rate_fpm", std::round(c.rateFpm)},
         {"grade", text::asciiLower(grade.label)},
         {"grade_color", grade.color},
         {"g", optionalNumber(c.gForce)},
         {"pitch", optionalNumber(c.pitch)},
         {"bank", optionalNumber(c.bank)}};
  j["runway"] = c.runway ? runwayJSON(*c.runway) : json(nullptr);
  j["stability"] = c.stability ? stabilityJSON(*c.stability) : json(nullptr);
  if (c.quality) {
    // The maximum of 88 is also what the landings page passes to scoreColor; change them together,
    // or one score gets different colours on the two pages.
    j["quality"] = json{{"score", c.quality->Score},
                        {"max", 88},
                        {"color", scoreColor(c.quality->Score, 88)},
                        {"touchdown_score", c.quality->TouchdownScore},
                        {"centerline_score", c.quality->CenterlineScore},
                        {"zone_score", c.quality->ZoneScore},
                        {"stability_score", c.quality->StabilityScore}};
  } else {
    j["quality"] = nullptr;
  }
  return j;
}

json takeoffJSON(const aviation::TakeoffAnalysis& t) {
  return json{{"airport", t.AirportIdent},
              {"runway", t.RunwayIdent},
              {"rotation_dist_m", t.RotationDistM},
              {"rotation_dist_ft", t.RotationDistFt},
              {"rotation_dist_pct", t.RotationDistPct},
              {"liftoff_dist_m", t.LiftoffDistM},
              {"liftoff_dist_ft", t.LiftoffDistFt},
              {"liftoff_dist_pct", t.LiftoffDistPct},
              {"centerline_dev_m", t.CenterlineDevM},
              {"centerline_dev_ft", t.CenterlineDevFt},
              {"ground_roll_m", t.GroundRollM},
              {"usable_length_m", t.UsableLengthM},
              {"threshold", {t.ThresholdLat, t.ThresholdLon}},
              {"end", {t.EndLat, t.EndLon}}};
}

}  // namespace

nlohmann::ordered_json flightAnalysisJSON(const logbook::Entry& e) {
  json out;
  json landings = json::array();
  const auto cards = landingCards(e);
  for (std::size_t i = 0; i < cards.size(); ++i) landings.push_back(cardJSON(cards[i], i + 1));
  out["landings"] = std::move(landings);
  out["takeoff"] = e.TakeoffAnalysis ? takeoffJSON(*e.TakeoffAnalysis) : json(nullptr);

  // The track as drawn: [lat, lon, phase index], the phases with their colours.
  const auto track = storedTrack(e);
  const auto drawn = simplifyTrack(track, kTrackToleranceM);
  json phases = json::array();
  std::vector<std::string> names;
  json points = json::array();
  for (const auto& p : drawn) {
    // `names` and `phases` grow together, so a position in one is the phase index in the other.
    auto it = std::find(names.begin(), names.end(), p.phase);
    if (it == names.end()) {
      names.push_back(p.phase);
      phases.push_back(json{{"phase", p.phase}, {"color", phaseColor(p.phase)}});
      // The push may have moved the vector's storage, so the iterator is taken afresh.
      it = names.end() - 1;
    }
    points.push_back(json::array({p.latitude, p.longitude, it - names.begin()}));
  }
  out["track"] = json{{"stored_points", track.size()}, {"phases", std::move(phases)}, {"points", std::move(points)}};

  // The whole flight's altitude and speed, seconds from the first stored position.
  json profile = json::array();
  if (!track.empty()) {
    std::vector<aviation::PhaseRecord> records;
    // Gathers the records again because storedTrack drops those without a position and carries no
    // speed. Time zero is therefore the earliest record of either list, with or without a
    // position.
    for (const auto* list : {&e.Telemetry, &e.Phases})
      if (*list) records.insert(records.end(), (*list)->begin(), (*list)->end());
    std::stable_sort(
        records.begin(), records.end(),
        [](const aviation::PhaseRecord& a, const aviation::PhaseRecord& b) { return a.Timestamp < b.Timestamp; });
    for (const auto& r : records)
      profile.push_back(json::array({round2(secondsBetween(records.front().Timestamp, r.Timestamp)), r.AltMSL, r.Speed,
                                     text::asciiLower(r.PhaseName)}));
  }
  out["profile"] = std::move(profile);
  json colors = json::object();
  for (const auto& p : phasesOf(e)) colors[p] = phaseColor(p);
  out["phase_colors"] = std::move(colors);

  // The detailed trail in the landing runway's frame, and the trail around the stored touchdown.
  json approach = json::array();
  for (const auto& p : e.LandingTrajectory)
    approach.push_back(json::array({p.AlongM, p.CrossM, p.AltAGLFt, p.AltMSLFt, p.IAS, p.VS, p.OnGround}));
  out["landing_trajectory"] = std::move(approach);
  json around = json::array();
  if (!cards.empty() && e.LandingTrail) {
    const LandingCard& last = cards.back();
    // A card made from the stored summary alone has no time to centre on, and the window then
    // stays empty.
    if (last.time != Instant{}) {
      for (const auto& p : *e.LandingTrail) {
        const double t = secondsBetween(last.time, p.Timestamp);
        // t is negative before the touchdown: this keeps the last minute of the approach and 20
        // seconds after contact, both limits included.
        if (t < -60 || t > 20) continue;
        around.push_back(json::array({round2(t), p.VS, p.Speed, p.AltAGL, p.OnGround}));
      }
    }
  }
  out["touchdown_window"] = std::move(around);
  return out;
}

}  // namespace vorna::web
