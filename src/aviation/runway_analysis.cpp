/*
 * Turns runway positions and a recorded trail into landing and take-off figures. analyze and
 * analyzeTakeoff place points on the threshold-to-threshold line in metres, derive feet from that,
 * and copy the runway data through fillRunway. The approach score works in stages: approachSegment
 * cuts out the last approach, a height window and heading test narrow it, and penalties for
 * scatter are added to gear and flap timing. Nothing is kept between calls, but trails must be in
 * time order, because the approach code walks them backwards from the end.
 */
#include "aviation/runway_analysis.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <tuple>

#include "aviation/geo.h"

namespace vorna::aviation {
namespace {

using geo::bearing;
using geo::crossTrackDistance;
using geo::distanceAlongRunway;
using geo::haversineM;

constexpr double kTouchdownZoneFt = 3000;
constexpr double kTakeoffRollRadiusM = 5000;

double round1(double x) { return std::round(x * 10) / 10; }
double round2(double x) { return std::round(x * 100) / 100; }
// Cuts toward zero, so a position 0.7 ft short of the threshold becomes 0, not -1.
std::int64_t trunc(double x) { return static_cast<std::int64_t>(x); }

double alongM(const RunwayEnd& e, double lat, double lon) {
  return distanceAlongRunway(e.Latitude, e.Longitude, e.OppositeLatitude, e.OpositeLongitude, lat, lon);
}
double crossM(const RunwayEnd& e, double lat, double lon) {
  return crossTrackDistance(e.Latitude, e.Longitude, e.OppositeLatitude, e.OpositeLongitude, lat, lon);
}

// The result is not capped: 7000 ft on a usable 6000 ft gives 116.7. A usable length of zero or
// less gives 0 instead of a division by zero.
double percentOfUsable(std::int64_t distFt, std::int64_t usableFt) {
  if (usableFt <= 0) return 0;
  return round1(static_cast<double>(distFt) / static_cast<double>(usableFt) * 100);
}

// A template because the landing and take-off results share these field names without needing a
// common base type.
template <typename A>
void fillRunway(A& a, const RunwayEnd& e) {
  a.RunwayIdent = e.RunwayIdent;
  a.AirportIdent = e.AirportIdent;
  a.RunwayHeading = e.HeadingDegT;
  a.ThresholdLat = e.Latitude;
  a.ThresholdLon = e.Longitude;
  a.EndLat = e.OppositeLatitude;
  a.EndLon = e.OpositeLongitude;
  a.RunwayLengthFt = e.LengthFt;
  a.RunwayLengthM = e.LengthM();
  a.RunwayWidthFt = e.WidthFt;
  a.DisplacedFt = e.DisplacedThresholdFt;
  a.DisplacedM = e.DisplacedThresholdM();
  a.OppositeDisplacedFt = e.OppositeDisplacedThresholdFt;
  a.OppositeDisplacedM = feetToWholeMetres(e.OppositeDisplacedThresholdFt);
  a.UsableLengthFt = e.UsableLengthFt();
  a.UsableLengthM = e.UsableLengthM();
  a.Surface = e.Surface;
}

// Expects a rate without sign, which analyze supplies. Lower bounds are inclusive: 300 is "firm",
// 299.9 is "acceptable".
const char* firmness(double rate) {
  if (rate >= 450) return "hard";
  if (rate >= 300) return "firm";
  if (rate >= 200) return "acceptable";
  if (rate >= 100) return "smooth";
  return "butter";
}

struct MeanStd {
  double mean = 0;
  double std = 0;  // population
};

// Takes one pass for the mean and a second for the spread, dividing by n: values 2 and 4 give mean
// 3 and deviation 1. Empty input gives zeros.
template <typename F>
MeanStd meanStd(std::span<const LandingPoint> pts, F value) {
  MeanStd r;
  if (pts.empty()) return r;
  for (const auto& p : pts) r.mean += value(p);
  r.mean /= static_cast<double>(pts.size());
  double var = 0;
  for (const auto& p : pts) var += (value(p) - r.mean) * (value(p) - r.mean);
  r.std = std::sqrt(var / static_cast<double>(pts.size()));
  return r;
}

// Full marks up to `tolerance`, falling linearly to nothing `width` beyond it.
std::int64_t scoreWithin(double value, double tolerance, double width, double full) {
  if (value <= tolerance) return static_cast<std::int64_t>(full);
  // With tolerance 50, width 250 and full 12, a value of 190 gives 12 * (1 - 140/250) = 5.28, cut
  // to 5. Because of the cut, a value just past the tolerance already loses a whole point.
  return trunc(full * std::max(0.0, 1 - (value - tolerance) / width));
}

// The airborne stretch before the last landing, back to 3000 ft or to where the aircraft was
// last climbing away (a go-around or the departure), in time order.
std::vector<LandingPoint> approachSegment(std::span<const LandingPoint> trail) {
  std::vector<LandingPoint> taken;
  bool seenGround = false;
  for (std::size_t k = trail.size(); k-- > 0;) {
    const LandingPoint& p = trail[k];
    // Ground points are skipped rather than ending the walk, so the airborne points on both sides
    // of a bounce stay in one approach.
    if (p.OnGround) {
      seenGround = true;
      continue;
    }
    // Airborne points recorded after the last ground contact are ignored; a trail that never
    // touches the ground yields an empty segment.
    if (!seenGround) continue;
    if (p.AltAGL > 3000) break;
    if (p.VS > 500) {
      int climbing = 0;
      // Looks at this point and up to four earlier ones. Three of them must climb faster than 500,
      // so a brief upward spike does not cut the approach short.
      for (std::size_t j = k >= 4 ? k - 4 : 0; j <= k; ++j) climbing += trail[j].VS > 500 ? 1 : 0;
      if (climbing >= 3) break;
    }
    taken.push_back(p);
  }
  std::reverse(taken.begin(), taken.end());
  return taken;
}

}  // namespace

LandingAnalysis analyze(const RunwayEnd& end, double tdLat, double tdLon, double tdRateFpm) {
  const double along = alongM(end, tdLat, tdLon);
  const double cross = crossM(end, tdLat, tdLon);
  const double rate = std::abs(tdRateFpm);
  const std::int64_t usable = end.UsableLengthFt();
  // Feet and metres are each cut from the same unrounded distance: 457.5 m is reported as 457 m
  // and 1500 ft.
  const std::int64_t tdFt = trunc(along / kMetresPerFoot);
  const std::int64_t remaining = std::max<std::int64_t>(0, usable - tdFt);

  LandingAnalysis a;
  fillRunway(a, end);
  a.TouchdownDistFt = tdFt;
  a.TouchdownDistM = trunc(along);
  a.TouchdownDistPct = percentOfUsable(tdFt, usable);
  a.CenterlineDevM = round1(cross);
  a.CenterlineDevFt = round1(cross / kMetresPerFoot);
  a.RemainingFt = remaining;
  a.RemainingM = feetToWholeMetres(remaining);
  a.InTouchdownZone = tdFt >= 0 && tdFt <= kTouchdownZoneFt;
  a.BrakingRating = firmness(rate);
  return a;
}

TakeoffAnalysis analyzeTakeoff(const RunwayEnd& end, double rotLat, double rotLon, double liftLat, double liftLon,
                               double centerlineDevM) {
  const double rot = alongM(end, rotLat, rotLon);
  const double lift = alongM(end, liftLat, liftLon);
  const std::int64_t usable = end.UsableLengthFt();

  TakeoffAnalysis a;
  fillRunway(a, end);
  a.RotationDistFt = trunc(rot / kMetresPerFoot);
  a.RotationDistM = trunc(rot);
  a.RotationDistPct = percentOfUsable(a.RotationDistFt, usable);
  a.LiftoffDistFt = trunc(lift / kMetresPerFoot);
  a.LiftoffDistM = trunc(lift);
  a.LiftoffDistPct = percentOfUsable(a.LiftoffDistFt, usable);
  a.CenterlineDevM = round1(centerlineDevM);
  a.CenterlineDevFt = round1(centerlineDevM / kMetresPerFoot);
  // Measured directly between the rotation and lift-off points, so it covers only that stretch and
  // is never negative. The feet value below starts from the already cut metres.
  a.GroundRollM = trunc(haversineM(rotLat, rotLon, liftLat, liftLon));
  a.GroundRollFt = trunc(static_cast<double>(a.GroundRollM) / kMetresPerFoot);
  return a;
}

double computeTakeoffCenterlineDev(const RunwayEnd& end, std::span<const LandingPoint> trail) {
  double sum = 0;
  std::size_t n = 0;
  for (const LandingPoint& p : trail) {
    if (!p.OnGround) continue;
    if (haversineM(end.Latitude, end.Longitude, p.Latitude, p.Longitude) > kTakeoffRollRadiusM) continue;
    // The sign is dropped before summing so that left and right offsets do not cancel: +3 and -5
    // average to 4.
    sum += std::abs(crossM(end, p.Latitude, p.Longitude));
    ++n;
  }
  return n == 0 ? 0 : sum / static_cast<double>(n);
}

std::optional<ApproachStability> computeApproachStability(std::span<const LandingPoint> trail) {
  return computeApproachStabilityFor(trail, false);
}

// Wide tolerances relax only the glide path and vertical speed scores; the other limits and the
// pass mark stay the same.
std::optional<ApproachStability> computeApproachStabilityFor(std::span<const LandingPoint> trail, bool wide) {
  if (trail.size() <= 9) return std::nullopt;

  // Stays 0 when no point is on the ground, but then the segment is empty and the function returns
  // before using it.
  double refHeading = 0;
  for (std::size_t k = trail.size(); k-- > 0;) {
    if (trail[k].OnGround) {
      refHeading = trail[k].Heading;
      break;
    }
  }

  const std::vector<LandingPoint> segment = approachSegment(trail);
  std::vector<LandingPoint> window;
  for (const LandingPoint& p : segment) {
    if (p.AltAGL >= 100 && p.AltAGL <= 1000) window.push_back(p);
  }
  if (window.size() <= 4) return std::nullopt;

  std::size_t legStart = window.size();
  // Walks back from the end of the window while the heading is within 15 degrees of the last
  // ground heading, which leaves out turns flown before the final leg.
  while (legStart > 0 && std::abs(geo::normalizeHeading(window[legStart - 1].Heading - refHeading)) <= 15) {
    --legStart;
  }
  const std::size_t finalLegPts = window.size() - legStart;
  std::span<const LandingPoint> assessed(window);
  // With fewer than five aligned points the whole window is assessed instead, so at least five
  // points always reach the statistics.
  if (finalLegPts >= 5) assessed = assessed.subspan(legStart);

  const LandingPoint& first = assessed.front();
  const LandingPoint& last = assessed.back();
  const double d = haversineM(first.Latitude, first.Longitude, last.Latitude, last.Longitude);
  // Heights are converted to metres to match d: losing 900 ft over 5234 m gives about 3 degrees.
  // At 100 m or less the 0 falls through to the default below.
  double angle = d > 100 ? geo::toDeg(std::atan2(kMetresPerFoot * (first.AltAGL - last.AltAGL), d)) : 0;
  if (angle < 1) angle = 3;  // too short or too flat to tell: assume a standard glide path

  const double tanAngle = std::tan(geo::toRad(angle));
  double devSum = 0;
  // Compares actual with expected descent rate, 101.27 being feet per minute in one knot: 140 kt
  // at 3 degrees expects about 743.
  for (const LandingPoint& p : assessed) devSum += std::abs(std::abs(p.VS) - p.Speed * tanAngle * 101.27);
  const double meanDev = devSum / static_cast<double>(assessed.size());

  const MeanStd vs = meanStd(assessed, [](const LandingPoint& p) { return p.VS; });
  const MeanStd ias = meanStd(assessed, [](const LandingPoint& p) { return p.Speed; });

  ApproachStability s;
  s.GlidepathScore = wide ? scoreWithin(meanDev, 120, 280, 12) : scoreWithin(meanDev, 50, 250, 12);
  s.VSConsistency = wide ? scoreWithin(vs.std, 120, 360, 10) : scoreWithin(vs.std, 80, 320, 10);
  s.SpeedScore = scoreWithin(ias.std, 3, 12, 8);
  // Gear and flaps are judged on the full segment, since they may be set above the 1000 ft top of
  // the window.
  std::tie(s.GearScore, s.GearDownAGL) = scoreConfigTiming(std::span<const LandingPoint>(segment),
                                                           [](const LandingPoint& p) { return p.Gear >= 0.9; });
  std::tie(s.FlapScore, s.FlapsSetAGL) = scoreConfigTiming(std::span<const LandingPoint>(segment),
                                                           [](const LandingPoint& p) { return p.Flaps >= 0.5; });
  // The parts add up to at most 12 + 10 + 8 + 5 + 5 = 40.
  s.Score = s.GlidepathScore + s.VSConsistency + s.SpeedScore + s.GearScore + s.FlapScore;
  s.Stabilized = s.Score >= 28;
  s.AvgSpeedKt = round1(ias.mean);
  s.AvgVSFPM = std::round(vs.mean);
  s.SpeedStdDev = round1(ias.std);
  s.VSStdDev = std::round(vs.std);
  s.DerivedGSAngle = round1(angle);
  // Counts the points between 100 and 1000 ft, not the whole trail.
  s.PointsInTrail = static_cast<std::int64_t>(window.size());
  s.FinalLegPts = static_cast<std::int64_t>(finalLegPts);
  return s;
}

LandingQuality computeLandingQuality(bool inTouchdownZone, std::int64_t stabilityScore, double tdRateFpm,
                                     double centerlineDevM) {
  const double rate = std::abs(tdRateFpm);
  const double dev = std::abs(centerlineDevM);
  LandingQuality q;
  // Upper bounds are exclusive and the first match wins: a rate of 250 scores 28, exactly 300
  // scores 20.
  q.TouchdownScore = rate < 100 ? 40 : rate < 200 ? 35 : rate < 300 ? 28 : rate < 400 ? 20 : rate < 600 ? 10 : 0;
  q.CenterlineScore = dev < 2 ? 25 : dev < 5 ? 20 : dev < 10 ? 15 : dev < 20 ? 8 : 0;
  q.ZoneScore = inTouchdownZone ? 15 : 0;
  // Multiplying first keeps the integer division useful: 37 gives 740 / 100 = 7, where dividing
  // first would give 0.
  q.StabilityScore = stabilityScore * 20 / 100;
  q.Score = q.TouchdownScore + q.CenterlineScore + q.ZoneScore + q.StabilityScore;
  return q;
}

std::vector<RunwayFramePoint> projectTrail(const RunwayEnd& end, std::span<const LandingPoint> trail) {
  std::vector<RunwayFramePoint> out;
  if (trail.empty()) return out;
  out.reserve(trail.size());
  const double runwayBearing = bearing(end.Latitude, end.Longitude, end.OppositeLatitude, end.OpositeLongitude);
  const Instant t0 = trail.front().Timestamp;
  for (const LandingPoint& p : trail) {
    const double d = haversineM(end.Latitude, end.Longitude, p.Latitude, p.Longitude);
    // The difference needs no wrapping because sine and cosine repeat every full turn. A point
    // 1000 m away and 30 degrees to the right lands at 866.03 along and 500 across.
    const double theta = geo::toRad(bearing(end.Latitude, end.Longitude, p.Latitude, p.Longitude) - runwayBearing);
    RunwayFramePoint f;
    f.TOffsetMs = std::chrono::duration_cast<std::chrono::milliseconds>(p.Timestamp - t0).count();
    f.AlongM = round2(std::cos(theta) * d);
    f.CrossM = round2(std::sin(theta) * d);
    f.AltAGLFt = p.AltAGL;
    f.AltMSLFt = p.AltMSL;
    f.IAS = p.Speed;
    f.VS = p.VS;
    f.HeadingDelta = geo::normalizeHeading(p.Heading - end.HeadingDegT);
    f.OnGround = p.OnGround;
    out.push_back(f);
  }
  return out;
}

}  // namespace vorna::aviation
