// The recorder's runway analysis at the end of a flight and its runway-data prefetches, against an
// MSFS stand-in answering from real runway data.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "aviation/runway_fixture.h"
#include "navdata/msfs_fakes.h"
#include "navdata/msfs_source.h"
#include "navdata/resolver.h"
#include "support/log_capture.h"
#include "telemetry/recorder.h"

namespace vorna::telemetry {

namespace {

using aviation::LandingPoint;
using aviation::TrailSegment;
using navdata::testing::FakeMSFS;
using testfixture::fixtureEnd;
using testfixture::RunwayFrame;

using vorna::testing::LogCapture;

LandingPoint at(const RunwayFrame& frame, double along, double right, double agl, double vs, double heading,
                int second) {
  const auto p = frame.At(along, right);
  LandingPoint lp;
  lp.Timestamp = Instant{} + std::chrono::seconds(1700000000 + second);
  lp.Latitude = p.lat;
  lp.Longitude = p.lon;
  lp.AltAGL = agl;
  lp.VS = vs;
  lp.Speed = agl > 0 ? 140 : 60;
  lp.Heading = heading;
  lp.OnGround = agl <= 0;
  lp.Gear = 1;
  lp.Flaps = 1;
  return lp;
}

// A KSEA flight: takeoff on 16L, then a landing on 34R that touches down 450 m past the threshold
// and 3 m right of the centreline. The detailed trail holds the takeoff roll, a first approach
// (event 0, a go-around flown badly) and the final approach and rollout (event 1).
struct KSEAFlight {
  aviation::RunwayEnd dep = fixtureEnd("KSEA", "16L");
  aviation::RunwayEnd arr = fixtureEnd("KSEA", "34R");
  logbook::Entry e;

  KSEAFlight() {
    const RunwayFrame depFrame(dep), arrFrame(arr);
    std::vector<LandingPoint> trail;
    int t = 0;
    for (int k = 0; k < 20; ++k) trail.push_back(at(depFrame, 100.0 * k, 1.5, 0, 0, dep.HeadingDegT, t++));
    const std::int64_t roll = static_cast<std::int64_t>(trail.size());
    for (int k = 0; k < 12; ++k) {  // event 0: erratic
      trail.push_back(at(arrFrame, -3000 + 200.0 * k, 30, 900 - 60.0 * k, k % 2 ? -1500 : 0, arr.HeadingDegT, t++));
    }
    const std::int64_t second = static_cast<std::int64_t>(trail.size());
    for (int k = 0; k < 16; ++k) {  // event 1: a steady 3-degree final
      const double along = -5000 + 330.0 * k;
      trail.push_back(at(arrFrame, along, 3, (330.0 * 16 - 330.0 * k) * 0.0524 / 0.3048, -740, arr.HeadingDegT, t++));
    }
    const std::int64_t rollout = static_cast<std::int64_t>(trail.size());
    for (int k = 0; k < 10; ++k) trail.push_back(at(arrFrame, 450 + 150.0 * k, 3, 0, 0, arr.HeadingDegT, t++));
    e.Simulator = "MSFS2024";
    e.DepartureICAO = "KSEA";
    e.ArrivalICAO = "KSEA";
    const auto td = arrFrame.At(450, 3);
    e.TouchdownLat = td.lat;
    e.TouchdownLon = td.lon;
    e.TouchdownHeading = arr.HeadingDegT + 2;
    e.TouchdownRate = 160;
    const auto rot = depFrame.At(1200, 1.5), lift = depFrame.At(1560, 1.5);
    e.RotationLat = rot.lat;
    e.RotationLon = rot.lon;
    e.RotationHeading = dep.HeadingDegT;
    e.LiftoffLat = lift.lat;
    e.LiftoffLon = lift.lon;
    e.LandingTrail = trail;
    e.TrailSegments = {TrailSegment{"departure_takeoff", 0, 0, roll}, TrailSegment{"approach", 0, roll, second},
                       TrailSegment{"approach", 1, second, rollout},
                       TrailSegment{"landing_rollout", 1, rollout, static_cast<std::int64_t>(trail.size())}};
  }
};

struct Harness {
  std::shared_ptr<FakeMSFS> msfs = std::make_shared<FakeMSFS>();
  std::shared_ptr<navdata::MSFSSource> source = std::make_shared<navdata::MSFSSource>([m = msfs] { return m; });
  std::shared_ptr<navdata::Resolver> resolver = navdata::newResolver({source});
  Recorder rec{nullptr, ""};
  TaskGroup background;  // last: its prefetches use the fakes above
  Harness() {
    rec.SetNavdata(resolver);
    rec.SetSimName("MSFS2024");
  }
  // The end-of-flight analysis on `e` with the recorder's resolver.
  logbook::Entry Analyse(logbook::Entry e) const {
    analyseRunways(e, resolver.get());
    return e;
  }
  void Prefetch(const std::string& ident, bool inlineLookup) {
    prefetchAirport(resolver.get(), "MSFS2024", ident, inlineLookup, background);
  }
};

TEST(RecorderNavdata, LandingAndTakeoffAgainstTheRunwaysUsed) {
  LogCapture logs;
  Harness h;
  KSEAFlight f;
  const logbook::Entry e = h.Analyse(f.e);
  ASSERT_TRUE(e.LandingAnalysis);
  EXPECT_EQ(e.LandingAnalysis->RunwayIdent, "34R");
  // MSFS thresholds are the published runway ends here (no displacement at KSEA).
  EXPECT_NEAR(e.LandingAnalysis->TouchdownDistM, 450, 1.1);
  EXPECT_NEAR(e.LandingAnalysis->CenterlineDevM, 3, 0.1);
  EXPECT_EQ(e.CenterlineDeviationM, e.LandingAnalysis->CenterlineDevM);
  EXPECT_TRUE(e.LandingAnalysis->InTouchdownZone);
  EXPECT_EQ(e.LandingAnalysis->BrakingRating, "smooth");
  // Stability from the last approach (event 1), not the erratic first one.
  ASSERT_TRUE(e.ApproachStability);
  EXPECT_EQ(e.ApproachStability->VSConsistency, 10);
  ASSERT_TRUE(e.LandingQuality);
  EXPECT_EQ(e.LandingQuality->StabilityScore, e.ApproachStability->Score * 20 / 100);
  EXPECT_EQ(e.LandingQuality->ZoneScore, 15);
  EXPECT_EQ(e.LandingTrajectory.size(), 26u);  // approach 1 and its rollout
  EXPECT_NEAR(e.LandingTrajectory.back().AlongM, 450 + 150 * 9, 1);

  ASSERT_TRUE(e.TakeoffAnalysis);
  EXPECT_EQ(e.TakeoffAnalysis->RunwayIdent, "16L");
  EXPECT_NEAR(e.TakeoffAnalysis->RotationDistM, 1200, 1.1);
  EXPECT_NEAR(e.TakeoffAnalysis->LiftoffDistM, 1560, 1.1);
  EXPECT_NEAR(e.TakeoffAnalysis->GroundRollM, 360, 1.1);
  EXPECT_NEAR(e.TakeoffAnalysis->CenterlineDevM, 1.5, 0.1);
  EXPECT_EQ(e.TakeoffTrajectory.size(), 20u);
  EXPECT_EQ(e.NavdataSource, "msfs");
  EXPECT_EQ(h.msfs->RequestCount(), 1u);  // the second look-up of KSEA came from the cache
  EXPECT_GT(logs.Count("msg=\"navdata: landing analysis computed\" centerline=3 runway=34R sim=MSFS2024 "
                       "source=msfs td_dist_m="),
            0);
  EXPECT_GT(logs.Count("msg=\"navdata: takeoff analysis computed\" runway=16L sim=MSFS2024 source=msfs trail_pts=20"),
            0);
}

TEST(RecorderNavdata, WhatIsMissingSkipsOnlyItsOwnPart) {
  LogCapture logs;
  Harness h;
  {
    KSEAFlight f;
    f.e.TouchdownLon = 0;                     // no landing analysis, takeoff still made
    f.e.TrailSegments.back().EndIdx = 10000;  // a rollout segment beyond the trail is ignored
    auto e = h.Analyse(f.e);
    EXPECT_FALSE(e.LandingAnalysis);
    EXPECT_TRUE(e.TakeoffAnalysis);
    EXPECT_EQ(e.NavdataSource, "msfs");
  }
  {
    KSEAFlight f;
    f.e.RotationLat = 0;        // lift-off known, rotation not: no takeoff analysis
    f.e.TrailSegments.clear();  // trajectory from the points within 8000 m of the threshold
    auto e = h.Analyse(f.e);
    EXPECT_FALSE(e.TakeoffAnalysis);
    ASSERT_TRUE(e.LandingAnalysis);
    EXPECT_EQ(e.LandingTrajectory.size(), f.e.LandingTrail->size());
  }
  {
    KSEAFlight f;
    f.e.ArrivalICAO = "ZZZZ";  // unknown to the simulator
    f.e.TouchdownHeading += 90;
    auto e = h.Analyse(f.e);
    EXPECT_FALSE(e.LandingAnalysis);
    EXPECT_GT(logs.Count("msg=\"navdata: arrival airport lookup failed\""), 0);
  }
  {
    KSEAFlight f;
    f.e.TouchdownHeading += 90;  // across every runway
    auto e = h.Analyse(f.e);
    EXPECT_FALSE(e.LandingAnalysis);
    EXPECT_GT(logs.Count("msg=\"navdata: no runway matched touchdown position\" icao=KSEA runways=6"), 0);
  }
}

TEST(RecorderNavdata, NoSourceKeepsTheStabilityOnly) {
  LogCapture logs;
  Harness h;
  h.msfs->connected = false;
  KSEAFlight f;
  auto e = h.Analyse(f.e);
  EXPECT_TRUE(e.ApproachStability);
  EXPECT_FALSE(e.LandingAnalysis);
  EXPECT_FALSE(e.TakeoffAnalysis);
  EXPECT_EQ(e.NavdataSource, "");
  EXPECT_GT(logs.Count("msg=\"navdata: no source available, falling back to backend pipeline\" sim=MSFS2024"), 0);
  // Without a resolver nothing at all happens.
  logbook::Entry untouched = f.e;
  analyseRunways(untouched, nullptr);
  EXPECT_FALSE(untouched.ApproachStability);
}

class NamedSource final : public navdata::Source {
 public:
  explicit NamedSource(std::string name) : name_(std::move(name)) {}
  bool Available(const Context&) override { return true; }
  Result<navdata::Airport> LookupAirport(const Context&, std::string_view) override {
    ++lookups;
    return fail(navdata::errNotFound());
  }
  std::string Name() const override { return name_; }
  std::atomic<int> lookups{0};

 private:
  std::string name_;
};

TEST(RecorderNavdata, OnlyMSFSIsPrefetched) {
  Harness h;
  h.Prefetch("KSEA", true);
  EXPECT_EQ(h.msfs->RequestCount(), 1u);
  h.Prefetch("KJFK", false);
  for (int k = 0; k < 200 && h.source->CacheLen() < 2; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(h.source->CacheLen(), 2u);
  h.Prefetch("", true);
  EXPECT_EQ(h.msfs->RequestCount(), 2u);

  auto xplane = std::make_shared<NamedSource>("xplane");
  const auto xp = navdata::newResolver({xplane});
  prefetchAirport(xp.get(), "XP12", "KSEA", true, h.background);
  prefetchAirport(xp.get(), "XP12", "KSEA", false, h.background);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(xplane->lookups, 0);
}

TEST(RecorderNavdata, StatusOfTheResolver) {
  Harness h;
  EXPECT_EQ(Recorder(nullptr, "").NavdataStatus(), navdata::StatusInfo{});
  h.Prefetch("KSEA", true);
  const auto st = h.rec.NavdataStatus();
  EXPECT_TRUE(st.MSFSAvail);
  EXPECT_EQ(st.MSFSCacheLen, 1);
}

}  // namespace
}  // namespace vorna::telemetry
