// The recorder's use of runway data: prefetching airports from the simulator during the flight so
// that they are ready at its end, and the runway analysis of the finished flight.

#include <algorithm>
#include <chrono>

#include "aviation/runway_analysis.h"
#include "core/deadline.h"
#include "core/log.h"
#include "navdata/match.h"
#include "navdata/resolver.h"
#include "telemetry/recorder.h"

namespace vorna::telemetry {
namespace {

using aviation::LandingPoint;
using std::chrono::milliseconds;

// One budget for the whole of analyseRunways: resolving the source and both airport lookups share
// these five seconds, so a slow arrival lookup leaves less time for the departure. endFlight waits
// for the analysis with the recorder's lock held.
constexpr auto kAnalysisDeadline = std::chrono::seconds(5);
// Shorter than the background limit because the caller itself waits for an inline lookup.
constexpr auto kInlinePrefetchDeadline = std::chrono::seconds(1);
constexpr auto kBackgroundPrefetchDeadline = std::chrono::seconds(5);
// Metres around the matched runway end. It bounds the takeoff trajectory, and the landing
// trajectory when no segment gave points.
constexpr double kTrajectoryRadiusM = 8000;

// The airport that comes back is dropped here and a failure is only logged, so callers cannot tell
// whether the lookup worked. With the default parent just the limit ends the lookup; the
// background task passes its stop context so that shutdown can end it sooner.
void prefetch(const std::shared_ptr<navdata::Source>& source, const std::string& ident, bool inlineLookup,
              std::chrono::steady_clock::duration limit, const Context& parent = Context()) {
  const DeadlineContext deadline(parent, limit);
  const auto start = std::chrono::steady_clock::now();
  auto r = source->LookupAirport(deadline.Ctx(), ident);
  if (!r) {
    log::warning("navdata: prefetch failed", {{"error", r.error().Text()}, {"icao", ident}});
    return;
  }
  log::debug("navdata: prefetched from msfs",
             {{"icao", ident}, {"elapsed", std::chrono::steady_clock::now() - start}, {"sync", inlineLookup}});
}

std::vector<LandingPoint> concat(std::span<const LandingPoint> a, std::span<const LandingPoint> b) {
  std::vector<LandingPoint> out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// The stretch the approach stability is judged on: the last approach and, after it, the rollout
// of the same landing. The approach segment closes at touchdown, so on its own it holds no point
// on the ground, and the assessment needs the touchdown to find the final approach (its runway
// heading, where the descent ended).
std::vector<LandingPoint> lastApproachWithRollout(std::span<const aviation::TrailSegment> segments,
                                                  std::span<const LandingPoint> trail) {
  // -1 means no approach segment was found. The highest EventIdx wins whatever the order of the
  // segments: with approaches 0 and 1, as after a touch-and-go, the result is built from 1.
  std::int64_t idx = -1;
  for (const auto& s : segments) {
    if (s.Type == aviation::kSegmentApproach) idx = std::max(idx, s.EventIdx);
  }
  if (idx < 0) return {};
  auto approach = aviation::segmentSlice(segments, trail, aviation::kSegmentApproach, idx);
  // A rollout without its approach is not returned; the empty result makes analyseRunways judge
  // the whole trail instead.
  if (approach.empty()) return {};
  // The shared index ties the rollout to this approach, so the rollout of an earlier landing is
  // never joined to a later approach.
  return concat(approach, aviation::segmentSlice(segments, trail, aviation::kSegmentLandingRollout, idx));
}

}  // namespace

// Distance is measured from the coordinates of the given runway end, the limit itself counts as
// near, and the points keep their order.
std::vector<LandingPoint> filterTrailNearThreshold(std::span<const LandingPoint> points, const aviation::RunwayEnd& end,
                                                   double maxM) {
  std::vector<LandingPoint> out;
  for (const LandingPoint& p : points) {
    if (aviation::geo::haversineM(end.Latitude, end.Longitude, p.Latitude, p.Longitude) <= maxM) out.push_back(p);
  }
  return out;
}

// Reads navdata_ and simName_, so the caller must hold the recorder's lock. With inlineLookup
// false the airport lookup leaves the calling thread, but the source is still resolved within the
// call.
void Recorder::prefetchFacility(const std::string& ident, bool inlineLookup) {
  prefetchAirport(navdata_.get(), simName_, ident, inlineLookup, background_);
}

// A null resolver or an empty ident, such as a plan without a destination, makes this a no-op, so
// callers need not check first.
void prefetchAirport(navdata::Resolver* resolver, const std::string& simName, const std::string& ident,
                     bool inlineLookup, TaskGroup& background) {
  if (!resolver || ident.empty()) return;
  auto source = resolver->Resolve(Context(), simName);
  // Only MSFS answers from the running simulator; the X-Plane file needs no warming.
  if (!source || source->Name() != navdata::kMSFSSourceName) return;
  if (inlineLookup) {
    prefetch(source, ident, true, kInlinePrefetchDeadline);
    return;
  }
  // The task owns copies of the source pointer and the ident because it can outlive this call and
  // the caller's string. If the group refuses the task, the airport is simply not prefetched.
  background.Spawn(
      [source, ident](const Context& stop) { prefetch(source, ident, false, kBackgroundPrefetchDeadline, stop); });
}

// Fills the finished entry in place. Landing and takeoff are analysed independently: a failed
// lookup or an unmatched runway in one leaves its fields untouched and the other is still tried.
void analyseRunways(logbook::Entry& e, navdata::Resolver* resolver) {
  if (!resolver) return;
  const std::span<const LandingPoint> trail = e.LandingTrail ? std::span<const LandingPoint>(*e.LandingTrail)
                                                             : std::span<const LandingPoint>();
  const std::span<const aviation::TrailSegment> segments(e.TrailSegments);

  // Stability needs the trail alone, so it is computed before a source is sought and survives the
  // early return below. It must also precede the landing part, which feeds its score into the
  // landing quality.
  if (!trail.empty()) {
    const auto approach = lastApproachWithRollout(segments, trail);
    e.ApproachStability = approach.empty() ? aviation::computeApproachStability(trail)
                                           : aviation::computeApproachStability(approach);
  }

  const DeadlineContext deadline(Context(), kAnalysisDeadline);
  // The simulator comes from the entry, which was stamped when the flight started or was resumed.
  auto source = resolver->Resolve(deadline.Ctx(), e.Simulator);
  if (!source) {
    log::warning("navdata: no source available, falling back to backend pipeline", {{"sim", e.Simulator}});
    return;
  }
  const std::string sourceName = source->Name();
  bool analysed = false;

  // Zero in either touchdown coordinate counts as no touchdown, and the landing part is skipped
  // without a warning.
  if (!e.ArrivalICAO.empty() && e.TouchdownLat != 0 && e.TouchdownLon != 0) {
    auto apt = source->LookupAirport(deadline.Ctx(), e.ArrivalICAO);
    if (!apt) {
      log::warning(
          "navdata: arrival airport lookup failed",
          {{"error", apt.error().Text()}, {"icao", e.ArrivalICAO}, {"sim", e.Simulator}, {"source", sourceName}});
    } else if (auto end = navdata::matchLandingRunway(apt->Runways, e.TouchdownHeading, e.TouchdownLat, e.TouchdownLon);
               !end) {
      log::warning("navdata: no runway matched touchdown position",
                   {{"icao", e.ArrivalICAO},
                    {"runways", static_cast<std::int64_t>(apt->Runways.size())},
                    {"sim", e.Simulator},
                    {"source", sourceName},
                    {"td_heading", e.TouchdownHeading},
                    {"td_lat", e.TouchdownLat},
                    {"td_lon", e.TouchdownLon}});
    } else {
      const auto landing = aviation::analyze(*end, e.TouchdownLat, e.TouchdownLon, e.TouchdownRate);
      // Without a stability result the landing quality is computed with a score of 0.
      const std::int64_t stability = e.ApproachStability ? e.ApproachStability->Score : 0;
      e.LandingAnalysis = landing;
      e.LandingQuality = aviation::computeLandingQuality(landing.InTouchdownZone, stability, e.TouchdownRate,
                                                         landing.CenterlineDevM);
      e.CenterlineDeviationM = landing.CenterlineDevM;

      // The trajectory prefers the last approach and last rollout segments. When there are no
      // segments, or they yield no points, it takes every trail point within 8 km of the runway
      // end.
      std::vector<LandingPoint> points;
      if (!segments.empty()) {
        points = concat(aviation::lastSegmentSlice(segments, trail, aviation::kSegmentApproach),
                        aviation::lastSegmentSlice(segments, trail, aviation::kSegmentLandingRollout));
      }
      if (points.empty()) points = filterTrailNearThreshold(trail, *end, kTrajectoryRadiusM);
      e.LandingTrajectory = aviation::projectTrail(*end, points);
      analysed = true;
      log::info("navdata: landing analysis computed",
                {{"centerline", landing.CenterlineDevM},
                 {"runway", end->RunwayIdent},
                 {"sim", e.Simulator},
                 {"source", sourceName},
                 {"td_dist_m", landing.TouchdownDistM},
                 {"trail_pts", static_cast<std::int64_t>(e.LandingTrajectory.size())}});
    }
  }

  // Rotation and liftoff are both required because analyzeTakeoff is given both points. An
  // unmatched takeoff runway, unlike a landing one, is passed over without a log line.
  if (!e.DepartureICAO.empty() && e.RotationLat != 0 && e.LiftoffLat != 0) {
    auto apt = source->LookupAirport(deadline.Ctx(), e.DepartureICAO);
    if (!apt) {
      log::warning(
          "navdata: departure airport lookup failed",
          {{"error", apt.error().Text()}, {"icao", e.DepartureICAO}, {"sim", e.Simulator}, {"source", sourceName}});
    } else if (auto end = navdata::matchTakeoffRunway(apt->Runways, e.RotationHeading, e.RotationLat, e.RotationLon)) {
      // Index 0 selects the flight's first departure, so takeoffs after a touch-and-go do not mix
      // in. Without such a segment the whole trail stands in, and the radius filter below then
      // keeps the distant part of the flight out of the trajectory.
      auto roll = aviation::segmentSlice(segments, trail, aviation::kSegmentDepartureTakeoff, 0);
      if (roll.empty()) roll = trail;
      const double dev = aviation::computeTakeoffCenterlineDev(*end, roll);
      e.TakeoffAnalysis = aviation::analyzeTakeoff(*end, e.RotationLat, e.RotationLon, e.LiftoffLat, e.LiftoffLon, dev);
      e.TakeoffTrajectory = aviation::projectTrail(*end, filterTrailNearThreshold(roll, *end, kTrajectoryRadiusM));
      analysed = true;
      log::info("navdata: takeoff analysis computed",
                {{"runway", end->RunwayIdent},
                 {"sim", e.Simulator},
                 {"source", sourceName},
                 {"trail_pts", static_cast<std::int64_t>(e.TakeoffTrajectory.size())}});
    }
  }

  // The source is named only if at least one of the two analyses succeeded; a source that was
  // merely asked leaves no trace in the entry.
  if (analysed) e.NavdataSource = sourceName;
}

navdata::StatusInfo Recorder::NavdataStatus() const {
  std::shared_ptr<navdata::Resolver> resolver;
  {
    // The copied shared pointer keeps the resolver alive after the lock is released, even if the
    // recorder's own pointer changes meanwhile.
    std::lock_guard lock(mu_);
    resolver = navdata_;
  }
  // Outside the lock: the X-Plane source may look for its file on disk.
  if (!resolver) return {};
  return resolver->Status(Context());
}

}  // namespace vorna::telemetry
