// The flight page's landing cards, score colours and the simplified track.
#include "web/landing_view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "aviation/geo.h"
#include "aviation/runway_analysis.h"

namespace vorna::web {
namespace {

using namespace std::chrono_literals;

// Base of every sample time in this file, so expected times read as offsets, such as kT0 + 8s for
// the touch-and-go.
const Instant kT0 = *parseRFC3339("2025-06-01T10:00:00Z");

// A north-pointing runway 16L-like strip: threshold at (47.46, -122.30), 3000 m long, 150 ft wide.
aviation::RunwayEnd runway() {
  aviation::RunwayEnd r;
  r.AirportIdent = "KTST";
  r.RunwayIdent = "36";
  r.Latitude = 47.46;
  r.Longitude = -122.30;
  r.HeadingDegT = 0;
  r.LengthFt = 9843;
  r.WidthFt = 150;
  r.OppositeIdent = "18";
  // The far end is projected 3000 m along the heading to agree with LengthFt: 9843 ft is 3000 m.
  // Change one and the other must follow.
  const auto end = aviation::geo::projectMeters(r.Latitude, r.Longitude, 0, 3000);
  r.OppositeLatitude = end.Lat;
  r.OpositeLongitude = end.Lon;
  return r;
}

// Places a sample in runway terms: first alongM from the threshold on the runway's heading, then
// rightM at a right angle to it. A negative alongM lies before the threshold, a negative rightM
// left of the centreline.
aviation::LandingPoint at(const aviation::RunwayEnd& r, double alongM, double rightM, double agl, double vs,
                          bool ground, Instant t) {
  aviation::LandingPoint p;
  const auto on = aviation::geo::projectMeters(r.Latitude, r.Longitude, r.HeadingDegT, alongM);
  const auto off = aviation::geo::projectMeters(on.Lat, on.Lon, r.HeadingDegT + 90, rightM);
  p.Latitude = off.Lat;
  p.Longitude = off.Lon;
  p.AltAGL = agl;
  p.VS = vs;
  p.OnGround = ground;
  p.Heading = r.HeadingDegT;
  p.Speed = 65;
  p.Timestamp = t;
  return p;
}

// A circuit with a touch-and-go 300 m past the threshold 2 m left, then a full stop 450 m in, 1 m right.
logbook::Entry circuitWithTouchAndGo() {
  const auto r = runway();
  logbook::Entry e;
  std::vector<aviation::LandingPoint> trail;
  // Names the samples from start up to the current end of the trail, the end being one past the
  // last sample. Take s before pushing a stretch and call seg after it; the first approach becomes
  // 0 to 7.
  auto seg = [&](const char* type, std::int64_t idx, std::size_t start) {
    e.TrailSegments.push_back({type, idx, static_cast<std::int64_t>(start), static_cast<std::int64_t>(trail.size())});
  };
  std::size_t s = trail.size();
  // One sample a second from 1500 m to 250 m before the threshold, descending from 300 to 50.
  for (int i = 0; i < 6; ++i) trail.push_back(at(r, -1500 + 250 * i, -2, 300 - 50 * i, -500, false, kT0 + i * 1s));
  // The last airborne sample before the touchdown; its -180 is the only source of the
  // touch-and-go's rate of 180.
  trail.push_back(at(r, 0, -2, 10, -180, false, kT0 + 6s));
  seg("approach", 0, s);
  s = trail.size();
  // Index 7, the first sample on the ground: this fixes the touchdown's time and place. Later
  // tests rely on these indices.
  trail.push_back(at(r, 300, -2, 0, 0, true, kT0 + 8s));
  trail.push_back(at(r, 400, -2, 0, 0, true, kT0 + 9s));
  seg("landing_rollout", 0, s);
  s = trail.size();
  trail.push_back(at(r, 700, -2, 0, 0, true, kT0 + 11s));
  // Airborne again after the roll, which makes the first landing a touch-and-go.
  trail.push_back(at(r, 900, -2, 50, 500, false, kT0 + 13s));
  seg("tg_takeoff", 0, s);
  s = trail.size();
  for (int i = 0; i < 6; ++i)
    trail.push_back(at(r, -1500 + 250 * i, 1, 300 - 50 * i, -500, false, kT0 + 300s + i * 1s));
  // The trail says 120 here while the stored rate below is 118, so the second card shows which
  // source was used.
  trail.push_back(at(r, 100, 1, 5, -120, false, kT0 + 306s));
  seg("approach", 1, s);
  s = trail.size();
  trail.push_back(at(r, 450, 1, 0, 0, true, kT0 + 308s));
  trail.push_back(at(r, 800, 1, 0, 0, true, kT0 + 312s));
  seg("landing_rollout", 1, s);
  e.LandingTrail = trail;

  // What the recorder stored for the full stop.
  const auto& td = trail[trail.size() - 2];
  // Taken from the second to last sample, the touchdown; the last one is already 350 m further
  // down the rollout.
  e.TouchdownLat = td.Latitude;
  e.TouchdownLon = td.Longitude;
  e.TouchdownRate = 118;
  e.TouchdownGForce = 1.18;
  e.TouchdownPitch = 4.5;
  e.TouchdownBank = -0.8;
  e.LandingAnalysis = aviation::analyze(r, td.Latitude, td.Longitude, e.TouchdownRate);
  e.LandingQuality = aviation::LandingQuality{63, 35, 25, 15, 0};
  return e;
}

// Cards come in the order of the touchdowns, and only the last one can take the stored values,
// since the entry holds a single set of them.
TEST(LandingCards, OnePerTouchdownAndTheStoredOneKeepsItsAnalysis) {
  const logbook::Entry e = circuitWithTouchAndGo();
  const auto cards = landingCards(e);
  ASSERT_EQ(cards.size(), 2u);

  // The touch-and-go is measured on the stored runway from the trail: its rate is the last
  // airborne sample's, it has no g or attitude.
  const LandingCard& tg = cards[0];
  EXPECT_TRUE(tg.touchAndGo);
  EXPECT_EQ(tg.time, kT0 + 8s);
  EXPECT_DOUBLE_EQ(tg.rateFpm, 180);
  EXPECT_FALSE(tg.gForce);
  EXPECT_FALSE(tg.pitch);
  ASSERT_TRUE(tg.runway);
  EXPECT_EQ(tg.runway->RunwayIdent, "36");
  // The distance comes back from projected coordinates, hence a tolerance in place of an exact
  // match.
  EXPECT_NEAR(static_cast<double>(tg.runway->TouchdownDistM), 300, 1);
  EXPECT_NEAR(tg.runway->CenterlineDevM, -2, 0.1);
  ASSERT_TRUE(tg.quality);
  EXPECT_EQ(tg.quality->TouchdownScore, 35);
  EXPECT_EQ(tg.quality->CenterlineScore, 20);

  const LandingCard& stop = cards[1];
  EXPECT_FALSE(stop.touchAndGo);
  EXPECT_DOUBLE_EQ(stop.rateFpm, 118);
  // Comparing an optional with a plain number also fails when the optional is empty, so no
  // separate check is needed.
  EXPECT_EQ(stop.gForce, 1.18);
  EXPECT_EQ(stop.pitch, 4.5);
  EXPECT_EQ(stop.runway, e.LandingAnalysis);
  EXPECT_EQ(stop.quality, e.LandingQuality);
}

// Each case removes something from a full circuit. Without a trail only the stored touchdown is
// left; without an analysis the trail still yields both touchdowns, but there is no runway to
// measure them on.
TEST(LandingCards, WhatEachPartialFlightGets) {
  struct Case {
    const char* name;
    void (*change)(logbook::Entry&);
    std::size_t cards;
    bool firstHasRunway;
  } cases[] = {
      {"no trail: the stored touchdown alone", [](logbook::Entry& e) { e.LandingTrail.reset(); }, 1, true},
      {"no trail, no analysis (no runway found)",
       [](logbook::Entry& e) {
         e.LandingTrail.reset();
         e.LandingAnalysis.reset();
       },
       1, false},
      {"no runway: the touch-and-go has no runway either", [](logbook::Entry& e) { e.LandingAnalysis.reset(); }, 2,
       false},
      {"ended in the air: nothing", [](logbook::Entry& e) { e = logbook::Entry{}; }, 0, false},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so one case's change does not carry into the next.
    logbook::Entry e = circuitWithTouchAndGo();
    c.change(e);
    const auto cards = landingCards(e);
    ASSERT_EQ(cards.size(), c.cards) << c.name;
    // The case that ended in the air has no card, and front() on an empty vector is undefined.
    if (!cards.empty()) {
      EXPECT_EQ(cards.front().runway.has_value(), c.firstHasRunway) << c.name;
    }
  }
}

// Touchdowns come from the samples, so stretches the recorder left unnumbered or missing do not
// hide a touch-and-go, and a bounce stays one landing.
TEST(LandingCards, TouchdownsFromTheSamples) {
  // The expected flags are listed per card in order, so their number is also the expected number
  // of cards.
  struct Case {
    const char* name;
    void (*change)(logbook::Entry&);
    std::vector<bool> touchAndGo;
  } cases[] = {
      {"as recorded", [](logbook::Entry&) {}, {true, false}},
      {"no named stretches", [](logbook::Entry& e) { e.TrailSegments.clear(); }, {true, false}},
      {"a bounce on the full stop",
       [](logbook::Entry& e) {
         auto& t = *e.LandingTrail;
         // The hop is at 310 s and the second contact at 312 s, both put before the last rollout
         // sample, which is also at 312 s, so the times never run backwards. The full stop must
         // still give one card.
         auto hop = t[t.size() - 2];
         hop.OnGround = false;
         hop.AltAGL = 3;
         hop.Timestamp += 2s;
         auto down = hop;
         down.OnGround = true;
         down.Timestamp += 2s;
         t.insert(t.end() - 1, {hop, down});
       },
       {true, false}},
      {"flew away after the last touchdown",
       [](logbook::Entry& e) {
         // The trail now ends in the air, so the second landing counts as a touch-and-go too.
         auto up = e.LandingTrail->back();
         up.OnGround = false;
         up.Timestamp += 1s;
         e.LandingTrail->push_back(up);
       },
       {true, true}},
  };
  for (const auto& c : cases) {
    logbook::Entry e = circuitWithTouchAndGo();
    c.change(e);
    const auto cards = landingCards(e);
    ASSERT_EQ(cards.size(), c.touchAndGo.size()) << c.name;
    for (std::size_t i = 0; i < cards.size(); ++i)
      EXPECT_EQ(cards[i].touchAndGo, c.touchAndGo[i]) << c.name << " #" << i;
  }
}

TEST(LandingCards, ATouchdownOffTheStoredRunwayIsNotMeasuredOnIt) {
  logbook::Entry e = circuitWithTouchAndGo();
  // Move the touch-and-go 200 m to the side of the runway: a parallel runway or the grass.
  const auto r = runway();
  // Samples 7 to 10 run from the touch-and-go's touchdown to its climb-out. Only their positions
  // are replaced; ground contact, height and time stay, so the touchdown is still found. The
  // runway is 150 ft, about 46 m, wide, so 200 m to the side is well off it.
  for (std::size_t i = 7; i < 11; ++i) {
    auto p = at(r, 300, 200, 0, 0, true, (*e.LandingTrail)[i].Timestamp);
    (*e.LandingTrail)[i].Latitude = p.Latitude;
    (*e.LandingTrail)[i].Longitude = p.Longitude;
  }
  const auto cards = landingCards(e);
  ASSERT_EQ(cards.size(), 2u);
  // The card itself remains; it only lacks the runway and the score that depends on it.
  EXPECT_FALSE(cards[0].runway);
  EXPECT_FALSE(cards[0].quality);
}

// The share of the maximum picks the colour: 71 of 88 is 80.7% and gets the top one, 70 of 88 is
// 79.5% and gets the next. 8 of 40, exactly 20%, is still above the lowest, 7 of 40 is not. A
// maximum of 0 has a colour of its own.
TEST(ScoreColor, OneScaleForEveryScore) {
  const struct {
    std::int64_t score, max;
    const char* color;
  } cases[] = {{88, 88, "#22c55e"}, {71, 88, "#22c55e"}, {70, 88, "#4ade80"}, {24, 40, "#4ade80"}, {16, 40, "#fbbf24"},
               {8, 40, "#f97316"},  {7, 40, "#ef4444"},  {0, 88, "#ef4444"},  {5, 0, "#71717a"}};
  for (const auto& c : cases) EXPECT_EQ(scoreColor(c.score, c.max), c.color) << c.score << "/" << c.max;
}

// Points one second apart, in the order given.
std::vector<TrackPoint> line(std::initializer_list<std::tuple<double, double, const char*>> pts) {
  std::vector<TrackPoint> out;
  int i = 0;
  for (auto [lat, lon, phase] : pts) out.push_back({kT0 + std::chrono::seconds(i++), lat, lon, 0, phase});
  return out;
}

// A phase change keeps two points, the last of the old phase and the first of the new one, here 1
// and 2. Across the 180th meridian both steps are 0.02 degrees east, so the middle point lies on a
// straight line and goes.
TEST(SimplifyTrack, KeepsCornersEndsAndPhaseChanges) {
  const struct {
    const char* name;
    std::vector<TrackPoint> in;
    std::vector<std::size_t> kept;  // indices of `in`
  } cases[] = {
      {"empty", {}, {}},
      {"one point", line({{50, 8, "taxi"}}), {0}},
      {"straight line",
       line({{50, 8, "climb"}, {50.001, 8, "climb"}, {50.002, 8, "climb"}, {50.003, 8, "climb"}}),
       {0, 3}},
      // A point 5 m off the line goes; a 111 m corner stays.
      {"wobble within tolerance", line({{50, 8, "climb"}, {50.001, 8.00007, "climb"}, {50.002, 8, "climb"}}), {0, 2}},
      {"corner of a circuit",
       line({{50, 8, "cruise"}, {50.01, 8, "cruise"}, {50.01, 8.01, "cruise"}, {50, 8.01, "cruise"}}),
       {0, 1, 2, 3}},
      {"phase change on a straight line",
       line({{50, 8, "climb"},
             {50.001, 8, "climb"},
             {50.002, 8, "cruise"},
             {50.003, 8, "cruise"},
             {50.004, 8, "cruise"}}),
       {0, 1, 2, 4}},
      {"across the 180th meridian",
       line({{10, 179.99, "cruise"}, {10, -179.99, "cruise"}, {10, -179.97, "cruise"}}),
       {0, 2}},
  };
  for (const auto& c : cases) {
    // The tolerance is 15 m.
    const auto out = simplifyTrack(c.in, 15);
    ASSERT_EQ(out.size(), c.kept.size()) << c.name;
    for (std::size_t i = 0; i < out.size(); ++i) {
      // Exact equality holds because the points that remain are taken from the input, not
      // interpolated.
      EXPECT_EQ(out[i].latitude, c.in[c.kept[i]].latitude) << c.name << " #" << i;
      EXPECT_EQ(out[i].longitude, c.in[c.kept[i]].longitude) << c.name << " #" << i;
    }
  }
}

// Phase changes at 0 and 60 s interleave with samples at 30, 90 and 120 s. The one at 90 s has
// position 0, 0 and is dropped, which leaves four of five.
TEST(StoredTrack, MergesSamplesAndPhaseChangesInTimeOrderWithoutNullIsland) {
  logbook::Entry e;
  auto rec = [](const char* phase, Instant t, double lat, double lon) {
    aviation::PhaseRecord r;
    r.PhaseName = phase;
    r.Timestamp = t;
    r.Latitude = lat;
    r.Longitude = lon;
    return r;
  };
  e.Phases = std::vector{rec("Taxi", kT0, 50, 8), rec("Climb", kT0 + 60s, 50.1, 8)};
  e.Telemetry = std::vector{rec("Taxi", kT0 + 30s, 50.05, 8), rec("Climb", kT0 + 90s, 0, 0),
                            rec("Climb", kT0 + 120s, 50.2, 8)};
  const auto t = storedTrack(e);
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].latitude, 50);
  EXPECT_EQ(t[1].latitude, 50.05);
  EXPECT_EQ(t[2].latitude, 50.1);
  // Phase names come out in lower case: "Climb" was stored.
  EXPECT_EQ(t[2].phase, "climb");
  EXPECT_EQ(t[3].latitude, 50.2);
}

TEST(FlightAnalysisJSON, TrackPointsAreTheSimplifiedTrail) {
  logbook::Entry e;
  // Phases is optional and must hold a vector before the loop can push into it.
  e.Phases = std::vector<aviation::PhaseRecord>{};
  for (int i = 0; i < 50; ++i) {
    aviation::PhaseRecord r;
    r.PhaseName = i < 25 ? "Climb" : "Cruise";
    r.Timestamp = kT0 + std::chrono::seconds(i);
    r.Latitude = 50 + 0.01 * i;
    // Every tenth point steps 0.01 degrees aside, about 700 m at this latitude, far beyond the 15
    // m tolerance, so the simplified track keeps more than its ends and the phase change.
    r.Longitude = 8 + (i % 10 == 0 ? 0.01 : 0);
    e.Phases->push_back(r);
  }
  const auto j = flightAnalysisJSON(e);
  const auto simplified = simplifyTrack(storedTrack(e), 15);
  ASSERT_EQ(j["track"]["points"].size(), simplified.size());
  // Counts the track before simplification, so it stays 50 however few points are sent.
  EXPECT_EQ(j["track"]["stored_points"], 50);
  EXPECT_EQ(j["track"]["phases"][1]["phase"], "cruise");
  // A point's third value is the position of its phase in the phases list; the last point is in
  // cruise, at 1.
  EXPECT_EQ(j["track"]["points"].back()[2], 1);
  // This entry has no landing trail and no stored touchdown, so there is nothing to build a
  // landing or a takeoff from.
  EXPECT_TRUE(j["landings"].empty());
  EXPECT_TRUE(j["takeoff"].is_null());
}

}  // namespace
}  // namespace vorna::web
