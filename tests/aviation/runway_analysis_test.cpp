/*
 * Checks the runway analysis, approach stability and landing marks against positions whose true
 * distances are known. RunwayFrame turns metres along and across a runway into latitude and
 * longitude, the functions under test turn them back, and the two must agree within the tolerances
 * below. The trail helpers build a steady descent and rollout, which the stability tests then
 * disturb with a wobbling sink rate, late gear, removed points or a climb in front. Table tests
 * pin the scoring bands without any geometry.
 */
#include "aviation/runway_analysis.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "aviation/runway_fixture.h"

namespace vorna::aviation {
namespace {

using testfixture::fixtureRunwayEnds;
using testfixture::RunwayFrame;

// Tolerances: the analysis measures across the runway with a flat approximation (bearing
// difference times distance), good to a few centimetres at these offsets; whole metres and feet
// truncate, and the offsets are rounded to 0.1.
constexpr double kAlongTolM = 1.1;
constexpr double kCrossTolM = 0.1;

// Metres from the threshold and from the centreline; negative values lie short of the threshold or
// to the left.
struct TouchdownCase {
  double along, right;
};

TEST(RunwayAnalysis, TouchdownDistanceAndCentrelineOnRealRunways) {
  const auto ends = fixtureRunwayEnds();
  ASSERT_EQ(ends.size(), 20u);
  const TouchdownCase cases[] = {{300, 4}, {457, -7.5}, {900, 0}, {-60, 2}, {1600, 12}};
  for (const RunwayEnd& end : ends) {
    const RunwayFrame frame(end);
    for (const auto& c : cases) {
      SCOPED_TRACE(end.AirportIdent + " " + end.RunwayIdent + " along " + std::to_string(c.along) + " right " +
                   std::to_string(c.right));
      const auto p = frame.At(c.along, c.right);
      const LandingAnalysis a = analyze(end, p.lat, p.lon, -180);
      EXPECT_NEAR(a.TouchdownDistM, c.along, kAlongTolM);
      EXPECT_NEAR(a.TouchdownDistFt * 0.3048, c.along, kAlongTolM);
      EXPECT_NEAR(a.CenterlineDevM, c.right, kCrossTolM);
      // The feet figure is rounded to 0.1 ft, so half a step, 0.05 ft or about 0.015 m, is added.
      EXPECT_NEAR(a.CenterlineDevFt * 0.3048, c.right, kCrossTolM + 0.05 * 0.3048);
      EXPECT_EQ(a.InTouchdownZone, c.along >= 0 && c.along / 0.3048 <= 3000);
      const std::int64_t usable = end.LengthFt - end.DisplacedThresholdFt;
      EXPECT_EQ(a.UsableLengthFt, usable);
      // Only the lower side is clamped: a touchdown at -60 m reads about -196 ft, so more than the
      // usable length remains.
      EXPECT_EQ(a.RemainingFt, std::max<std::int64_t>(0, usable - a.TouchdownDistFt));
      EXPECT_NEAR(a.TouchdownDistPct, 100.0 * a.TouchdownDistFt / usable, 0.051);
      EXPECT_EQ(a.RunwayIdent, end.RunwayIdent);
      EXPECT_EQ(a.EndLat, end.OppositeLatitude);
      EXPECT_EQ(a.BrakingRating, "smooth");
    }
  }
}

TEST(RunwayAnalysis, DisplacedThresholdShortensTheUsableRunway) {
  // WSSS 20R: 13123 ft with 2429 ft displaced.
  for (const RunwayEnd& end : fixtureRunwayEnds()) {
    if (end.AirportIdent != "WSSS" || end.RunwayIdent != "20R") continue;
    const auto p = RunwayFrame(end).At(1000, 0);
    const LandingAnalysis a = analyze(end, p.lat, p.lon, 120);
    EXPECT_EQ(a.DisplacedFt, 2429);
    EXPECT_EQ(a.DisplacedM, 740);
    EXPECT_EQ(a.UsableLengthFt, 10694);
    EXPECT_EQ(a.UsableLengthM, 3259);
    EXPECT_NEAR(a.RemainingFt, 10694 - 1000 / 0.3048, 5);
    EXPECT_EQ(a.OppositeDisplacedFt, 0);
    return;
  }
  FAIL() << "WSSS 20R missing from the fixture";
}

TEST(RunwayAnalysis, TouchdownBeyondTheUsableLength) {
  RunwayEnd end = fixtureRunwayEnds().front();
  const auto p = RunwayFrame(end).At(end.LengthFt * 0.3048 + 200, 0);
  const LandingAnalysis a = analyze(end, p.lat, p.lon, 0);
  EXPECT_EQ(a.RemainingFt, 0);
  EXPECT_EQ(a.RemainingM, 0);
  EXPECT_GT(a.TouchdownDistPct, 100);
  EXPECT_FALSE(a.InTouchdownZone);

  end.DisplacedThresholdFt = end.LengthFt;  // nothing usable
  const LandingAnalysis none = analyze(end, p.lat, p.lon, 0);
  // The usable length is now 0, and the percentage must come back as 0 rather than from a division
  // by zero.
  EXPECT_EQ(none.TouchdownDistPct, 0);
  EXPECT_EQ(none.RemainingFt, 0);
}

TEST(RunwayAnalysis, TouchdownZoneEndsAt3000Feet) {
  const RunwayEnd end = testfixture::fixtureEnd("KSEA", "16R");
  const RunwayFrame frame(end);
  // Just inside and just outside 3000 ft, in whole feet after truncation.
  auto in = frame.At(3000.5 * 0.3048, 0);
  auto out = frame.At(3001.5 * 0.3048, 0);
  // 3000.5 ft truncates to 3000 and is still inside, so the limit is inclusive and applied to
  // whole feet; 3001.5 becomes 3001 and is out.
  EXPECT_TRUE(analyze(end, in.lat, in.lon, 0).InTouchdownZone);
  EXPECT_FALSE(analyze(end, out.lat, out.lon, 0).InTouchdownZone);
}

TEST(RunwayAnalysis, FirmnessClasses) {
  const RunwayEnd end = fixtureRunwayEnds().front();
  // The sign of the rate is ignored, and a limit belongs to the firmer class: 449.9 is firm but
  // 450 is hard.
  const struct {
    double rate;
    const char* want;
  } cases[] = {{450, "hard"},   {-450, "hard"},   {449.9, "firm"}, {300, "firm"},  {200, "acceptable"},
               {100, "smooth"}, {99.9, "butter"}, {0, "butter"},   {-1200, "hard"}};
  for (const auto& c : cases) {
    EXPECT_EQ(analyze(end, end.Latitude, end.Longitude, c.rate).BrakingRating, c.want) << c.rate;
  }
}

TEST(RunwayAnalysis, TakeoffRotationLiftoffAndRoll) {
  for (const RunwayEnd& end : fixtureRunwayEnds()) {
    SCOPED_TRACE(end.AirportIdent + " " + end.RunwayIdent);
    const RunwayFrame frame(end);
    const auto rot = frame.At(1250, 1.5);
    const auto lift = frame.At(1620, 2.0);
    // The two points lie 1.5 m and 2.0 m off the centreline, but the deviation reported is the
    // 2.345 passed in.
    const TakeoffAnalysis a = analyzeTakeoff(end, rot.lat, rot.lon, lift.lat, lift.lon, 2.345);
    EXPECT_NEAR(a.RotationDistM, 1250, kAlongTolM);
    EXPECT_NEAR(a.LiftoffDistM, 1620, kAlongTolM);
    EXPECT_NEAR(a.GroundRollM, 370, kAlongTolM);
    // Feet are converted from the reported metres and truncated: 370 m is 1213.9 ft and gives
    // 1213.
    EXPECT_EQ(a.GroundRollFt, static_cast<std::int64_t>(a.GroundRollM / 0.3048));
    EXPECT_NEAR(a.RotationDistPct, 100.0 * a.RotationDistFt / end.UsableLengthFt(), 0.051);
    EXPECT_EQ(a.CenterlineDevM, 2.3);
    // 2.345 / 0.3048 is 7.69, hence 7.7; converting the already rounded 2.3 m would give 7.5.
    EXPECT_EQ(a.CenterlineDevFt, 7.7);
  }
}

LandingPoint point(const testfixture::Pos& p, bool onGround, double agl = 0) {
  LandingPoint lp;
  lp.Latitude = p.lat;
  lp.Longitude = p.lon;
  lp.OnGround = onGround;
  lp.AltAGL = agl;
  return lp;
}

TEST(RunwayAnalysis, TakeoffCentrelineMeanOfGroundPointsNearTheThreshold) {
  const RunwayEnd end = testfixture::fixtureEnd("ENTC", "18");  // 69.7 N
  const RunwayFrame frame(end);
  std::vector<LandingPoint> trail;
  // Ten points sit 1 m left and ten 3 m right. The expected 2.0 is the mean of the unsigned
  // offsets, (10 + 30) / 20; a signed mean would give 1.0.
  for (int k = 0; k < 20; ++k) trail.push_back(point(frame.At(100.0 * k, k % 2 ? 3.0 : -1.0), true));
  trail.push_back(point(frame.At(2100, 40), false, 50));  // airborne: ignored
  trail.push_back(point(frame.At(-5000.1, 30), true));    // beyond 5000 m: ignored
  EXPECT_NEAR(computeTakeoffCenterlineDev(end, trail), 2.0, 0.1);
  EXPECT_EQ(computeTakeoffCenterlineDev(end, {}), 0);
}

TEST(RunwayAnalysis, ProjectTrailIntoTheRunwayFrame) {
  using namespace std::chrono_literals;
  for (const RunwayEnd& end : fixtureRunwayEnds()) {
    SCOPED_TRACE(end.AirportIdent + " " + end.RunwayIdent);
    const RunwayFrame frame(end);
    std::vector<LandingPoint> trail;
    const Instant t0 = Instant{} + 1000h;
    const double alongs[] = {-2500, -800, 0, 600, 1800};
    const double rights[] = {-20, 5, 0, -1.5, 9};
    for (int k = 0; k < 5; ++k) {
      LandingPoint p = point(frame.At(alongs[k], rights[k]), k >= 3, 700 - 150.0 * k);
      // Offsets count from the first point, so the 7 ms that all points share must cancel.
      p.Timestamp = t0 + std::chrono::milliseconds(1500 * k + 7);
      // 190 degrees clockwise of the runway must come back as the shorter turn, 190 - 360 = -170,
      // even where the sum passes 360.
      p.Heading = end.HeadingDegT + 190;
      p.Speed = 140;
      p.VS = -700;
      trail.push_back(p);
    }
    const auto pts = projectTrail(end, trail);
    ASSERT_EQ(pts.size(), 5u);
    for (int k = 0; k < 5; ++k) {
      EXPECT_NEAR(pts[k].AlongM, alongs[k], 0.1);
      EXPECT_NEAR(pts[k].CrossM, rights[k], 0.1);
      EXPECT_EQ(pts[k].TOffsetMs, 1500 * k);
      EXPECT_NEAR(pts[k].HeadingDelta, -170, 1e-9);
      EXPECT_EQ(pts[k].OnGround, k >= 3);
      EXPECT_EQ(pts[k].IAS, 140);
    }
  }
  EXPECT_TRUE(projectTrail(fixtureRunwayEnds().front(), {}).empty());
}

// A straight-in approach down a steady glide path to touchdown and a short rollout: one point
// every 2 s from `startAgl`, gear and flaps set from the start.
struct ApproachSpec {
  double startAgl = 1500;
  double ias = 140;
  double angle = 3;
  double vsWobble = 0;  // alternating +/- fpm on the sink rate
  double gear = 1, flaps = 1;
  double gearDownBelow = 1e9;  // gear goes down when below this height
};

std::vector<LandingPoint> approachTrail(const RunwayEnd& end, const ApproachSpec& s) {
  const RunwayFrame frame(end);
  // 101.27 turns knots into feet per minute: 140 x 0.0524 x 101.27 is about 743 fpm, or 24.8 ft
  // between points. The airspeed doubles as ground speed, so there is no wind.
  const double sink = s.ias * std::tan(s.angle * std::numbers::pi / 180) * 101.27;  // fpm
  const double groundSpeedMs = s.ias * 0.514444;
  std::vector<LandingPoint> trail;
  double agl = s.startAgl;
  // Backs the start off along the glide path so that height reaches zero 300 m past the threshold;
  // 1500 ft at 3 degrees starts about 8424 m before it.
  double along = -(agl * 0.3048) / std::tan(s.angle * std::numbers::pi / 180) + 300;
  for (int k = 0; agl > 0; ++k) {
    LandingPoint p = point(frame.At(along, 0), false, agl);
    p.Timestamp = Instant{} + std::chrono::seconds(2 * k);
    p.Speed = s.ias;
    // Descent is negative. The wobble changes only the reported rate, while height and position
    // keep to the steady path.
    p.VS = -sink + (k % 2 ? s.vsWobble : -s.vsWobble);
    p.Heading = end.HeadingDegT;
    p.Gear = agl < s.gearDownBelow ? s.gear : 0;
    p.Flaps = s.flaps;
    trail.push_back(p);
    agl -= sink / 30;  // 2 s of sink
    along += groundSpeedMs * 2;
  }
  // Rollout points set only position, heading and a speed falling 10 kt each; time, sink rate,
  // gear and flaps keep their defaults.
  for (int k = 0; k < 6; ++k) {
    LandingPoint p = point(frame.At(along + 60.0 * k, 0), true);
    p.Heading = end.HeadingDegT;
    p.Speed = s.ias - 10.0 * k;
    trail.push_back(p);
  }
  return trail;
}

TEST(ApproachStability, SteadyThreeDegreeApproachIsStabilised) {
  const RunwayEnd end = testfixture::fixtureEnd("NZWN", "16");
  auto s = computeApproachStability(approachTrail(end, {}));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->GlidepathScore, 12);
  EXPECT_EQ(s->VSConsistency, 10);
  EXPECT_EQ(s->SpeedScore, 8);
  EXPECT_EQ(s->GearScore, 5);
  EXPECT_EQ(s->FlapScore, 5);
  EXPECT_EQ(s->Score, 40);
  EXPECT_TRUE(s->Stabilized);
  EXPECT_NEAR(s->DerivedGSAngle, 3.0, 0.11);
  EXPECT_EQ(s->AvgSpeedKt, 140);
  EXPECT_EQ(s->GearDownAGL, 1500);
  EXPECT_GE(s->FinalLegPts, 5);
  EXPECT_EQ(s->PointsInTrail, s->FinalLegPts);
}

TEST(ApproachStability, ErraticSinkRateAndLateGearLoseMarks) {
  const RunwayEnd end = testfixture::fixtureEnd("NZWN", "16");
  ApproachSpec spec;
  spec.vsWobble = 400;
  // Points are 24.8 ft apart in height, so the first one below 700 ft, where the gear comes down,
  // is at about 683 ft and earns 3 marks.
  spec.gearDownBelow = 700;
  auto s = computeApproachStability(approachTrail(end, spec));
  ASSERT_TRUE(s);
  EXPECT_LT(s->VSConsistency, 10);
  EXPECT_EQ(s->GearScore, 3);
  EXPECT_LT(s->GearDownAGL, 700);
  EXPECT_GE(s->GearDownAGL, 500);
  EXPECT_FALSE(s->Stabilized);
}

TEST(ApproachStability, NotEnoughToJudge) {
  const RunwayEnd end = testfixture::fixtureEnd("NZWN", "16");
  std::vector<LandingPoint> ground(10, point({end.Latitude, end.Longitude}, true));
  EXPECT_FALSE(computeApproachStability(ground));
  // An approach with only four points between 100 and 1000 ft.
  auto trail = approachTrail(end, {});
  int inWindow = 0;
  // The counter rises only for airborne points inside the window, because && stops early. The
  // first four stay, and the count ends as the number that was there before.
  std::erase_if(trail, [&](const LandingPoint& p) {
    return !p.OnGround && p.AltAGL >= 100 && p.AltAGL <= 1000 && ++inWindow > 4;
  });
  // Shows that points really were removed, since the full trail does give a result.
  ASSERT_GE(inWindow, 5);
  EXPECT_FALSE(computeApproachStability(trail));
  EXPECT_FALSE(computeApproachStability(std::vector<LandingPoint>(9)));
}

TEST(ApproachStability, GoAroundClimbEndsTheApproachSegment) {
  const RunwayEnd end = testfixture::fixtureEnd("NZWN", "16");
  auto approach = approachTrail(end, {});
  // Before the approach: a climb away at 1200 ft with the gear up (a go-around).
  std::vector<LandingPoint> trail;
  for (int k = 0; k < 6; ++k) {
    // Copies keep the position and time of the approach's first point; only height, from 800 to
    // 1050 ft, climb rate and gear differ.
    LandingPoint p = approach.front();
    p.AltAGL = 800 + 50.0 * k;
    p.VS = 1500;
    p.Gear = 0;
    trail.push_back(p);
  }
  trail.insert(trail.end(), approach.begin(), approach.end());
  auto s = computeApproachStability(trail);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->GearScore, 5);  // the climb's gear-up points are not part of this approach
}

TEST(ApproachStability, ConfigTiming) {
  auto at = [](double agl, double gear, bool ground = false) {
    LandingPoint p;
    p.AltAGL = agl;
    p.Gear = gear;
    p.OnGround = ground;
    return p;
  };
  auto gearDown = [](const LandingPoint& p) { return p.Gear >= 0.9; };
  // Each row gives the marks and the height of the first airborne point with the gear down. 900 ft
  // earns 5, 899 earns 3, 499 earns 1 and 0 earns nothing.
  const struct {
    std::vector<LandingPoint> pts;
    std::int64_t score;
    double height;
  } cases[] = {
      {{at(1500, 1), at(1000, 1)}, 5, 1500},    {{at(1200, 0), at(900, 1)}, 5, 900},
      {{at(1200, 0), at(899, 1)}, 3, 899},      {{at(600, 0), at(499, 0.95)}, 1, 499},
      {{at(600, 0), at(0, 1)}, 0, 0},           {{at(600, 0), at(300, 0.5)}, 3, 0},  // never down: a fixed gear
      {{at(0, 1, true), at(0, 1, true)}, 0, 0},                                      // never airborne
  };
  for (const auto& c : cases) {
    auto [score, height] = scoreConfigTiming(std::span<const LandingPoint>(c.pts), gearDown);
    EXPECT_EQ(score, c.score);
    EXPECT_EQ(height, c.height);
  }
}

TEST(LandingQuality, Table) {
  const struct {
    bool zone;
    std::int64_t stability;
    double rate, dev;
    // Total first, then the marks for touchdown rate, centreline deviation, touchdown zone and
    // stability. Stability is divided by five and truncated, so 29 gives 5 and 4 gives 0.
    LandingQuality want;
  } cases[] = {
      {true, 40, 50, 1, {88, 40, 25, 15, 8}},   {true, 40, -99.9, -1.99, {88, 40, 25, 15, 8}},
      {false, 0, 100, 2, {55, 35, 20, 0, 0}},   {true, 29, 250, -9.9, {63, 28, 15, 15, 5}},
      {false, 4, 399, 19.9, {28, 20, 8, 0, 0}}, {true, 14, 599, 20, {27, 10, 0, 15, 2}},
      {false, 0, 600, 50, {0, 0, 0, 0, 0}},
  };
  // The signs of rate and deviation do not matter, and a limit falls in the worse band: 99.9 earns
  // 40 but 100 earns 35, and 1.99 earns 25 but 2 earns 20.
  for (const auto& c : cases) {
    EXPECT_EQ(computeLandingQuality(c.zone, c.stability, c.rate, c.dev), c.want) << c.rate << " " << c.dev;
  }
}

}  // namespace
}  // namespace vorna::aviation
