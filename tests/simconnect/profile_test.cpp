// The emulator's flight profiles: a flown flight must hang together physically, or tests that use
// it would test the connector against nonsense.
#include <gtest/gtest.h>

#include <set>

#include "profiles/flight_profile.h"

namespace vorna::fakesim {
namespace {

// fly() fills one of these per flight. It gathers the whole history, so a test can judge the order
// of phases, the events and the physics after the run instead of stepping the profile itself.
struct Flown {
  // Grows only when the phase differs from the last entry, so a phase that lasts many steps is
  // stored once, while a phase entered again later would show up a second time.
  std::vector<Phase> phases;
  std::vector<SimEvent> events;
  double maxAgl = 0;
  // Overwritten on each step that ends off the ground, so after the flight it holds the sink rate
  // of the last sample before the wheels touched.
  double lastVsAirborne = 0;
  // Drops to false at the first failed check and stays there; firstInconsistency then keeps the
  // phase and flight time of that step.
  bool consistent = true;
  std::string firstInconsistency;
};

// Flies the profile to its end in 0.1 s steps, checking each step against the one before: the
// distance moved matches the ground speed, the height change matches the vertical speed.
Flown fly(FlightProfile& p, double maxSeconds = 3 * 3600) {
  Flown f;
  // The starting phase goes in first, because the loop below compares against phases.back(), which
  // needs a non-empty list.
  f.phases.push_back(p.CurrentPhase());
  constexpr double dt = 0.1;
  // The time limit counts steps, not flight time: 3 hours at 0.1 s is about 108000 steps. A
  // profile that never finishes therefore ends the loop, and the callers' check of Finished()
  // reports it.
  for (double t = 0; t < maxSeconds && !p.Finished(); t += dt) {
    // This must be a copy taken before Advance, as the check needs the old state next to the new
    // one.
    SimState before = p.State();
    Phase phaseBefore = p.CurrentPhase();
    for (auto e : p.Advance(dt)) f.events.push_back(e);
    const SimState& s = p.State();
    if (p.CurrentPhase() != f.phases.back()) f.phases.push_back(p.CurrentPhase());
    f.maxAgl = std::max(f.maxAgl, s.aglFt);
    if (!s.onGround) f.lastVsAirborne = s.vsFpm;
    // These steps skip only the physics; phases, events and height are already recorded above. The
    // step out of the menu goes from latitude 0 to the airport, which would look like a huge move.
    // Once a check has failed, later steps are skipped so that the first failure is the one
    // reported.
    if (s.paused || phaseBefore == Phase::Menu || s.crashed || !f.consistent) continue;
    const double rate = p.Options().simRate;
    double moved = geo::distanceM({before.lat, before.lon}, {s.lat, s.lon});
    // The faster of the two samples sets the limit, so speeding up or slowing down within a step
    // passes. At 100 kt and rate 1 that is about 5.1 m, plus 0.05 m of slack.
    double maxMove = std::max(before.gsKt, s.gsKt) * geo::kKtToMps * dt * rate + 0.05;
    double climbed = s.altFt - before.altFt;
    // Feet per minute become feet per step: 600 fpm at rate 1 is 10 ft/s, so 1 ft in 0.1 s, and
    // with the slack 1.5 ft is allowed.
    double vsBound = (std::max(std::fabs(before.vsFpm), std::fabs(s.vsFpm)) / 60.0) * dt * rate + 0.5;
    // A negative jumpAtS means no jump is planned. Otherwise steps within one step's length of the
    // jump time may move any distance, though their climb is still checked.
    bool jumpStep = p.Options().jumpAtS >= 0 && std::fabs(p.FlightSeconds() - p.Options().jumpAtS) <= dt * rate;
    // Height is compared only when both samples are airborne, so the steps of lift-off, touchdown
    // and ground roll are not held to the vertical speed.
    if ((!jumpStep && moved > maxMove) || (!s.onGround && !before.onGround && std::fabs(climbed) > vsBound)) {
      f.consistent = false;
      f.firstInconsistency = std::string(phaseName(p.CurrentPhase())) + " at " + std::to_string(p.FlightSeconds());
    }
  }
  return f;
}


// Treats each runway as a rectangle that starts at its first end and runs along the heading from
// there. A point on any runway of the airport counts, not just the one in use.
bool onRunwayOf(const AirportInfo& apt, double lat, double lon) {
  for (const auto& r : apt.runways) {
    double cross = 0, along = 0;
    geo::trackOffsets({r.ends[0].lat, r.ends[0].lon}, r.HeadingFrom(0), {lat, lon}, cross, along);
    // The edges count as on the runway. Half the width is allowed on either side of the centre
    // line, so a 150 ft runway accepts up to 22.86 m of cross offset.
    if (along >= 0 && along <= r.LengthM() && std::fabs(cross) <= r.widthFt * geo::kFtToM / 2) return true;
  }
  return false;
}

TEST(FlightProfile, CircuitFlightHangsTogether) {
  ProfileOptions o;
  o.from = "KSEA";
  o.touchdownFpm = 240;
  auto p = FlightProfile::Create(AirportTable::Builtin(), o);
  ASSERT_TRUE(p) << p.error().Text();
  // Before the first Advance the aircraft must stand still with its first engine off; the end of
  // the test asks for the same state again.
  EXPECT_EQ(p->State().gsKt, 0);
  EXPECT_FALSE(p->State().combustion[0]);
  Flown f = fly(*p);
  ASSERT_TRUE(p->Finished());
  EXPECT_TRUE(f.consistent) << f.firstInconsistency;
  const std::vector<Phase> order = {Phase::Parked,      Phase::EngineStart, Phase::TaxiOut, Phase::LineUp,
                                    Phase::TakeoffRoll, Phase::Rotate,      Phase::Climb,   Phase::Approach,
                                    Phase::Flare,       Phase::Rollout,     Phase::TaxiIn,  Phase::Shutdown,
                                    Phase::Done};
  // Phases that are not in the list above are dropped before comparing, so the profile may pass
  // through others. The listed ones must each appear exactly once and in this order.
  std::vector<Phase> seen;
  for (auto ph : f.phases)
    if (std::find(order.begin(), order.end(), ph) != order.end()) seen.push_back(ph);
  EXPECT_EQ(seen, order);
  EXPECT_NEAR(f.maxAgl, o.patternAglFt, 150);
  const SimState& s = p->State();
  // The state holds feet per second and the option feet per minute: 240 fpm is stored as 4 ft/s.
  EXPECT_NEAR(s.touchdownNormalFps * 60, 240, 1e-9);
  EXPECT_NEAR(f.lastVsAirborne, -240, 15);  // the last airborne sample sinks at about the touchdown rate
  EXPECT_TRUE(onRunwayOf(p->Arrival(), s.touchdownLat, s.touchdownLon));
  EXPECT_TRUE(s.onGround);
  EXPECT_FALSE(s.combustion[0]);
  EXPECT_EQ(s.gsKt, 0);
  EXPECT_TRUE(f.events.empty());
}

TEST(FlightProfile, CruiseLandsAtTheArrivalAirport) {
  ProfileOptions o;
  o.route = Route::Cruise;
  o.from = "KSEA";
  o.to = "KPDX";
  o.arrivalRunway = "10R";
  o.aircraft = "B738";
  // At rate 4 each 0.1 s step may cover 0.4 s of flight, which the limits in fly() allow for.
  o.simRate = 4;
  auto p = FlightProfile::Create(AirportTable::Builtin(), o);
  ASSERT_TRUE(p) << p.error().Text();
  Flown f = fly(*p);
  ASSERT_TRUE(p->Finished());
  EXPECT_TRUE(f.consistent) << f.firstInconsistency;
  // The cruise option is an altitude but maxAgl is a height above ground, so the 400 ft offset
  // makes the range lopsided: the peak may lie from 1000 ft below the cruise altitude to 200 ft
  // above it.
  EXPECT_NEAR(f.maxAgl + 400, o.cruiseAltFt, 600);
  const SimState& s = p->State();
  EXPECT_TRUE(onRunwayOf(p->Arrival(), s.touchdownLat, s.touchdownLon));
  // Picks the runway by its place in the airport's list, so reordering the runways of KPDX in the
  // built-in table would break this line.
  EXPECT_NEAR(s.touchdownHeading, p->Arrival().runways[1].HeadingFrom(0), 5);
  EXPECT_EQ(s.simRate, 4);
}

TEST(FlightProfile, SmallAircraftCircuit) {
  ProfileOptions o;
  o.from = "KRNT";
  o.aircraft = "C172";
  o.patternAglFt = 1000;
  auto p = FlightProfile::Create(AirportTable::Builtin(), o);
  ASSERT_TRUE(p) << p.error().Text();
  Flown f = fly(*p);
  ASSERT_TRUE(p->Finished());
  EXPECT_TRUE(f.consistent) << f.firstInconsistency;
  EXPECT_TRUE(onRunwayOf(p->Arrival(), p->State().touchdownLat, p->State().touchdownLon));
  EXPECT_EQ(p->State().n1Pct[0], 0);  // a piston engine has no N1
}

TEST(FlightProfile, Happenings) {
  // Each case changes a few fields of default options, and its events must match in full and in
  // order, so an extra event fails as well as a missing one.
  struct Case {
    const char* name;
    std::function<void(ProfileOptions&)> set;
    std::vector<SimEvent> events;
  } cases[] = {
      {"menu", [](ProfileOptions& o) { o.menuS = 2; }, {SimEvent::SimStart}},
      {"pause",
       [](ProfileOptions& o) {
         o.pauseAtS = 30;
         o.pauseForS = 3;
       },
       {SimEvent::Paused, SimEvent::Unpaused}},
      {"crash", [](ProfileOptions& o) { o.crashAtS = 200; }, {SimEvent::Crashed, SimEvent::SimStop}},
      {"quit", [](ProfileOptions& o) { o.quitAtS = 40; }, {SimEvent::Quit}},
  };
  for (auto& c : cases) {
    ProfileOptions o;
    c.set(o);
    auto p = FlightProfile::Create(AirportTable::Builtin(), o);
    ASSERT_TRUE(p);
    // Only the menu case gets here: before the flight loads, the simulator is not running and the
    // position reads zero.
    if (o.menuS > 0) {
      EXPECT_FALSE(p->State().simRunning);
      EXPECT_EQ(p->State().lat, 0);
    }
    Flown f = fly(*p);
    EXPECT_EQ(f.events, c.events) << c.name;
    EXPECT_TRUE(f.consistent) << c.name << ": " << f.firstInconsistency;
  }
}

TEST(FlightProfile, PauseFreezesTheAircraftAndTheClock) {
  ProfileOptions o;
  o.pauseAtS = 100;  // on the takeoff roll or taxi
  o.pauseForS = 2;
  auto p = FlightProfile::Create(AirportTable::Builtin(), o);
  ASSERT_TRUE(p);
  while (p->FlightSeconds() < 100) p->Advance(0.1);
  ASSERT_TRUE(p->State().paused);
  // A copy, since the comparison needs the values from before the next Advance.
  SimState frozen = p->State();
  p->Advance(1.0);
  EXPECT_EQ(p->State().lat, frozen.lat);
  EXPECT_EQ(p->State().zuluS, frozen.zuluS);
  // Together with the 1.0 s above this makes 2.5 s, past the 2 s pause. The pause has to end
  // although the simulated clock stood still during it.
  p->Advance(1.5);
  EXPECT_FALSE(p->State().paused);
}

TEST(FlightProfile, PositionJump) {
  ProfileOptions o;
  o.jumpAtS = 5;  // still parked
  o.jumpNM = 10;
  auto p = FlightProfile::Create(AirportTable::Builtin(), o);
  ASSERT_TRUE(p);
  SimState start = p->State();
  while (p->FlightSeconds() < 6) p->Advance(0.1);
  // The aircraft is still parked, so the jump is its only movement: 10 NM is 18520 m, met to
  // within 5 m.
  EXPECT_NEAR(geo::distanceM({start.lat, start.lon}, {p->State().lat, p->State().lon}), 10 * geo::kNmToM, 5);
}

TEST(FlightProfile, BadOptions) {
  struct Case {
    const char* name;
    std::function<void(ProfileOptions&)> set;
    const char* error;
  } cases[] = {
      {"airport", [](ProfileOptions& o) { o.from = "ZZZZ"; }, "unknown airport ZZZZ"},
      {"arrival",
       [](ProfileOptions& o) {
         o.route = Route::Cruise;
         o.to = "QQQQ";
       },
       "unknown airport QQQQ"},
      {"runway", [](ProfileOptions& o) { o.departureRunway = "09"; }, "KSEA has no runway 09"},
      {"aircraft", [](ProfileOptions& o) { o.aircraft = "A380"; }, "unknown aircraft A380 (want B738 or C172)"},
      {"rate", [](ProfileOptions& o) { o.simRate = 0; }, "sim rate must be positive"},
  };
  for (auto& c : cases) {
    // Fresh defaults for every case keep the wrong option the only fault. The runway case also
    // relies on the default departure airport being KSEA.
    ProfileOptions o;
    c.set(o);
    auto p = FlightProfile::Create(AirportTable::Builtin(), o);
    ASSERT_FALSE(p) << c.name;
    EXPECT_EQ(p.error().Text(), c.error) << c.name;
  }
}

TEST(AirportTable, BuiltinAndParseErrors) {
  const auto& t = AirportTable::Builtin();
  // Lookup ignores case, so a lower-case code finds the same airport.
  ASSERT_NE(t.Find("ksea"), nullptr);
  EXPECT_EQ(t.Find("KSEA")->runways.size(), 3u);
  EXPECT_EQ(t.Find("KSEA")->name, "Seattle–Tacoma International Airport");
  const std::pair<const char*, const char*> bad[] = {
      {"airport,KXXX,x,1,2\n", "airports line 1: want 6 fields"},
      {"# c\nairport,KXXX,x,1,two,3\n", "airports line 2: bad number"},
      {"runway,KXXX,1,2,s,a,1,2,3,4,5,b,1,2,3,4,5\n", "airports: runway for unknown airport KXXX"},
      {"helipad,KXXX\n", "airports line 1: unknown record"},
  };
  for (auto [csv, error] : bad) {
    auto r = AirportTable::Parse(csv);
    ASSERT_FALSE(r) << csv;
    EXPECT_EQ(r.error().Text(), error);
  }
}

}  // namespace
}  // namespace vorna::fakesim
