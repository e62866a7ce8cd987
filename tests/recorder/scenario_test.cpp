// Whole flights from the simulator emulators' flight profiles, fed to the recorder the way the
// MSFS adapter would deliver them (frame rate by height, its field conversions), each checked
// against what the profile really flew.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "navdata/resolver.h"
#include "navdata/source.h"
#include "profiles/flight_profile.h"
#include "recorder_fixture.h"
#include "sim/frame.h"
#include "telemetry/recorder.h"
#include "telemetry/recorder_rules.h"

namespace vorna::telemetry::rectest {
namespace {

namespace fs = vorna::fakesim;

// The emulators' airports in the airport list's layout, so that the recorder names the same
// airports the profile flies between.
std::shared_ptr<const aviation::airport::DB> profileAirports() {
  std::ostringstream csv;
  csv << "id,ident,type,name,latitude_deg,longitude_deg,elevation_ft,iso_country\n";
  int id = 1;
  for (const auto& a : fs::AirportTable::Builtin().Airports()) {
    csv << id++ << "," << a.icao << ",large_airport,\"" << a.name << "\"," << a.lat << "," << a.lon << ","
        << static_cast<int>(a.elevFt) << ",XX\n";
  }
  auto db = std::make_shared<aviation::airport::DB>();
  std::istringstream in(csv.str());
  EXPECT_TRUE(db->LoadCSV(in).has_value());
  return db;
}

// Weather the profile does not model: a cloud layer between two altitudes.
struct CloudLayer {
  double baseFt = 0;
  double topFt = 0;
  bool Contains(double altFt) const { return topFt > baseFt && altFt >= baseFt && altFt <= topFt; }
};

struct Truth {
  double cloudSeconds = 0;                           // airborne wall time inside the cloud layer
  std::vector<std::pair<Instant, double>> simSteps;  // wall time of each frame, simulated seconds before it
  double pausedSeconds = 0;
  Instant completedAt{};
  std::vector<std::string> events;
};

class Scenario {
 public:
  // `cruiseRate`: the simulation rate the user sets while more than 3000 ft above the ground.
  Scenario(fs::ProfileOptions options, Instant start, CloudLayer cloud = {}, double cruiseRate = 1)
      : profile_(fs::FlightProfile::Create(fs::AirportTable::Builtin(), std::move(options)).value()),
        t_(start),
        cloud_(cloud),
        cruiseRate_(cruiseRate),
        rec_(profileAirports(), "") {
    rec_.SetClock([this] { return t_; });
    rec_.SetSimName("MSFS2024");
    rec_.SetConnectorVersion("1.1.15");
  }

  Recorder& recorder() { return rec_; }
  const fs::FlightProfile& Profile() const { return profile_; }
  const Truth& truth() const { return truth_; }

  // Runs the profile to its end (or `maxWallSeconds`) and returns the finished entries.
  std::vector<logbook::Entry> Fly(double maxWallSeconds = 4 * 3600) {
    std::vector<logbook::Entry> done;
    double elapsed = 0;
    while (elapsed < maxWallSeconds) {
      const double dt = 1.0 / frameRate(profile_.State());
      elapsed += dt;
      t_ += std::chrono::duration_cast<Duration>(std::chrono::duration<double>(dt));
      rate_ = !profile_.State().onGround && profile_.State().aglFt > 3000 ? cruiseRate_ : 1;
      const double simDt = profile_.State().paused ? 0 : dt * rate_ * profile_.Options().simRate;
      truth_.simSteps.emplace_back(t_, simDt);
      for (fs::SimEvent e : profile_.Advance(dt * rate_)) truth_.events.emplace_back(fs::simEventName(e));
      const fs::SimState& s = profile_.State();
      if (s.paused) truth_.pausedSeconds += dt;
      if (!s.onGround && cloud_.Contains(s.altFt) && !s.paused) truth_.cloudSeconds += dt;
      if (quitting()) {
        rec_.Reset();  // the adapter closed its queue: the connector ends the connection
      } else {
        rec_.Process(frameOf(s));
      }
      while (auto e = rec_.Completed().TryReceive()) {
        truth_.completedAt = t_;
        done.push_back(std::move(*e));
      }
      if (quitting() ||
          (profile_.Finished() && rec_.State() == FlightState::Idle && elapsed > 60 && secondsSince(lastEnd_) > 40)) {
        break;
      }
      if (profile_.Finished() && isZero(lastEnd_)) lastEnd_ = t_;
    }
    return done;
  }

 private:
  // The MSFS adapter's pacing: dense near the ground, sparse in cruise.
  static double frameRate(const fs::SimState& s) {
    if (s.aglFt < 100) return 10;
    if (!s.onGround && s.aglFt < 500) return 5;
    if (!s.onGround && s.aglFt < 1000) return 2;
    return 1;
  }

  bool quitting() const { return !truth_.events.empty() && truth_.events.back() == "quit"; }

  double secondsSince(Instant t) const { return isZero(t) ? 0 : std::chrono::duration<double>(t_ - t).count(); }

  sim::Frame frameOf(const fs::SimState& s) const {
    sim::Frame f;
    f.Timestamp = t_;
    f.Latitude = s.lat;
    f.Longitude = s.lon;
    f.Altitude = s.altFt;
    f.AltitudeAGL = s.aglFt;
    f.IndicatedAirspeed = s.iasKt;
    f.GroundSpeed = s.gsKt;
    f.VerticalSpeed = s.vsFpm;
    f.Heading = s.headingTrue;
    f.OnGround = s.onGround;
    f.OnRunway = s.onRunway;
    f.Pitch = s.pitchDeg;
    f.Bank = s.bankDeg;
    f.InCloud = s.inCloud || (!s.onGround && cloud_.Contains(s.altFt));
    f.Visibility = f.InCloud ? 100 : s.visibilityM;
    f.ApproachType = static_cast<std::uint32_t>(s.approachType);
    f.ApproachFinal = s.approachFinal;
    f.TouchdownVerticalSpeed = s.touchdownNormalFps;
    f.TouchdownLat = s.touchdownLat;
    f.TouchdownLon = s.touchdownLon;
    f.TouchdownHeading = s.touchdownHeading;
    f.TouchdownPitch = s.touchdownPitch;
    f.TouchdownBank = s.touchdownBank;
    f.AccelerationY = s.accelBodyYFps2;
    f.AircraftType = sim::pickAircraftType(s.atcType, s.atcModel);
    f.AircraftModel = s.title;
    f.AircraftReg = s.atcId;
    f.Callsign = s.atcAirline + s.atcFlightNumber;
    f.FlapPosition = s.flapsPct / 100;
    f.GearPosition = s.gearHandleDown ? 1 : 0;
    bool engines = false;
    for (int i = 0; i < 4; ++i) engines = engines || s.combustion[i];
    f.EnginesRunning = engines || s.n1Pct[0] > 15;
    f.PushbackState = s.pushbackState;
    f.SimRate = s.simRate * rate_;
    f.SimZuluTime = s.zuluS;
    f.SimLocalTime = s.localS;
    f.IsPaused = s.paused;
    f.IsCrashed = s.crashed;
    f.SimRunning = s.simRunning;
    sim::sanitizeFrame(f);
    return f;
  }

  fs::FlightProfile profile_;
  Instant t_;
  CloudLayer cloud_;
  double cruiseRate_ = 1;
  double rate_ = 1;
  Recorder rec_;
  Truth truth_;
  Instant lastEnd_{};
};

std::vector<std::string> phaseNames(const logbook::Entry& e) {
  std::vector<std::string> names;
  if (e.PhasesRaw) {
    for (const auto& r : *e.PhasesRaw) names.push_back(r.PhaseName);
  }
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

// `expected` appears in `names` in this order, other phases allowed in between.
bool hasSequence(const std::vector<std::string>& names, const std::vector<std::string>& expected) {
  std::size_t next = 0;
  for (const auto& n : names) {
    if (next < expected.size() && n == expected[next]) ++next;
  }
  return next == expected.size();
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

double hoursBetween(Instant a, Instant b) { return std::chrono::duration<double>(b - a).count() / 3600; }

double simHoursBetween(const Truth& truth, Instant from, Instant to) {
  double s = 0;
  for (const auto& [t, dt] : truth.simSteps) {
    if (t > from && t <= to) s += dt;
  }
  return s / 3600;
}

fs::ProfileOptions circuit() {
  fs::ProfileOptions o;
  o.from = "KSEA";
  o.route = fs::Route::Pattern;
  o.aircraft = "B738";
  o.touchdownFpm = 180;
  return o;
}

fs::ProfileOptions cruiseToPortland() {
  fs::ProfileOptions o;
  o.from = "KSEA";
  o.to = "KPDX";
  o.route = fs::Route::Cruise;
  o.aircraft = "B738";
  o.cruiseAltFt = 11000;
  o.touchdownFpm = 240;
  return o;
}

// What every completed normal flight must show.
void expectOrdinaryLanding(const logbook::Entry& e, const fs::FlightProfile& p, const Truth& truth) {
  EXPECT_EQ(e.DayLandings + e.NightLandings, 1);
  EXPECT_EQ(e.FullStops, 1);
  EXPECT_EQ(e.TouchAndGos, 0);
  EXPECT_EQ(e.GoArounds, 0);
  EXPECT_NEAR(e.TouchdownRate, p.Options().touchdownFpm, p.Options().touchdownFpm * 0.05);
  EXPECT_NE(e.TouchdownLat, 0);
  EXPECT_NE(e.RotationLat, 0);
  EXPECT_NE(e.LiftoffLat, 0);
  EXPECT_EQ(e.AircraftType, "B738");
  EXPECT_EQ(e.AircraftReg, "N738VA");
  EXPECT_EQ(e.Callsign, "VNA123");
  EXPECT_EQ(e.FlightRules, "IFR");
  ASSERT_TRUE(e.TaxiOutTime.has_value());
  EXPECT_GT(*e.TaxiOutTime, 0);
  // Off-blocks to the end of the flight (parked 30 s with engines off), to the 0.1 h stored.
  EXPECT_DOUBLE_EQ(e.RealTotalTime, roundHours(hoursBetween(e.Date, truth.completedAt)));
  auto names = phaseNames(e);
  EXPECT_TRUE(hasSequence(names, {"Takeoff", "Climb", "Approach", "Landing", "Taxi", "Parked"})) << joined(names);
  EXPECT_FALSE(contains(names, "GoAround")) << joined(names);
  EXPECT_FALSE(contains(names, "TouchAndGo")) << joined(names);
  ASSERT_TRUE(e.LandingTrail);
  EXPECT_FALSE(e.LandingTrail->empty());
  EXPECT_EQ(e.TrailSegments.front().Type, "departure_takeoff");
  EXPECT_EQ(e.TrailSegments.back().Type, "landing_rollout");
}

TEST(Scenario, CircuitWithOneLanding) {
  LogCapture logs;
  Scenario s(circuit(), kSeattleNoon);
  auto flights = s.Fly();
  ASSERT_EQ(flights.size(), 1u);
  const auto& e = flights[0];
  EXPECT_EQ(e.DepartureICAO, "KSEA");
  EXPECT_EQ(e.ArrivalICAO, "KSEA");
  EXPECT_EQ(e.DayLandings, 1);
  EXPECT_DOUBLE_EQ(e.NightTime, 0);
  EXPECT_DOUBLE_EQ(e.CrossCountry, 0);
  EXPECT_DOUBLE_EQ(e.ActualInstrument, 0);
  EXPECT_DOUBLE_EQ(e.SimTotalTime, e.RealTotalTime);
  EXPECT_FALSE(e.WasCompressed);
  EXPECT_FALSE(e.WasManipulated);
  ASSERT_TRUE(e.Approaches);
  ASSERT_EQ(e.Approaches->size(), 1u);
  EXPECT_EQ((*e.Approaches)[0].Type, "ILS");
  expectOrdinaryLanding(e, s.Profile(), s.truth());
  EXPECT_EQ(logs.Lines("auto-record: sustained takeoff roll, starting recording").size(), 1u);
  EXPECT_EQ(logs.Lines("takeoff roll: backfilled pre-gate trail").size(), 1u);
  EXPECT_EQ(logs.Lines("flight ended: parked for 30s").size(), 1u);
}

TEST(Scenario, NightFlight) {
  fs::ProfileOptions o = circuit();
  o.startZuluS = 8 * 3600;
  Scenario s(o, kSeattleNight);
  auto flights = s.Fly();
  ASSERT_EQ(flights.size(), 1u);
  const auto& e = flights[0];
  EXPECT_EQ(e.NightLandings, 1);
  EXPECT_EQ(e.DayLandings, 0);
  // Night time runs from the takeoff roll, the real time from off-blocks.
  EXPECT_GT(e.NightTime, 0);
  EXPECT_NEAR(e.NightTime, e.RealTotalTime, 0.1 + 1e-9);
  expectOrdinaryLanding(e, s.Profile(), s.truth());
}

TEST(Scenario, FlightPartlyInCloud) {
  // A layer from 3000 to 10500 ft: climbed through and descended through on the way to Portland.
  Scenario s(cruiseToPortland(), kSeattleNoon, CloudLayer{3000, 10500});
  auto flights = s.Fly();
  ASSERT_EQ(flights.size(), 1u);
  const auto& e = flights[0];
  ASSERT_GT(s.truth().cloudSeconds, 360);  // enough to show in tenths of an hour
  EXPECT_NEAR(e.ActualInstrument, s.truth().cloudSeconds / 3600, 0.05 + 1e-3);
  EXPECT_LT(e.ActualInstrument, e.RealTotalTime);
  expectOrdinaryLanding(e, s.Profile(), s.truth());
}

TEST(Scenario, CruiseAtFourTimesRate) {
  Scenario s(cruiseToPortland(), kSeattleNoon, {}, 4);
  auto flights = s.Fly();
  ASSERT_EQ(flights.size(), 1u);
  const auto& e = flights[0];
  EXPECT_EQ(e.DepartureICAO, "KSEA");
  EXPECT_EQ(e.ArrivalICAO, "KPDX");
  EXPECT_DOUBLE_EQ(e.CrossCountry, e.RealTotalTime);
  EXPECT_DOUBLE_EQ(e.MaxSimRate, 4);
  EXPECT_TRUE(e.WasCompressed);
  EXPECT_FALSE(e.WasManipulated);  // the simulator clock ran at the reported rate
  const double simHours = simHoursBetween(s.truth(), e.Date, s.truth().completedAt);
  EXPECT_NEAR(e.SimTotalTime, simHours, 0.05 + 1e-3);
  EXPECT_GT(e.SimTotalTime, e.RealTotalTime);
  expectOrdinaryLanding(e, s.Profile(), s.truth());
}

TEST(Scenario, WholeFlightAtTwiceTheRate) {
  fs::ProfileOptions o = cruiseToPortland();
  o.simRate = 2;
  Scenario s(o, kSeattleNoon);
  auto flights = s.Fly();
  ASSERT_EQ(flights.size(), 1u);
  const auto& e = flights[0];
  EXPECT_DOUBLE_EQ(e.MaxSimRate, 2);
  EXPECT_NEAR(e.SimTotalTime, 2 * e.RealTotalTime, 0.1 + 1e-3);
  EXPECT_EQ(e.ArrivalICAO, "KPDX");
  EXPECT_EQ(e.DayLandings, 1);
  // Frames are as dense in wall time as at real time, so half as dense in flown time: the last
  // airborne frame lies further back in the flare.
  EXPECT_NEAR(e.TouchdownRate, o.touchdownFpm, o.touchdownFpm * 0.15);
}

TEST(Scenario, PausedInCruise) {
  fs::ProfileOptions o = cruiseToPortland();
  o.pauseAtS = 900;
  o.pauseForS = 1000;
  Scenario s(o, kSeattleNoon);
  auto flights = s.Fly();
  ASSERT_EQ(flights.size(), 1u);
  const auto& e = flights[0];
  EXPECT_NEAR(s.truth().pausedSeconds, 1000, 2);
  EXPECT_DOUBLE_EQ(e.PausedTime, 0.3);
  // Real time is the wall time from off-blocks to the end less the pause.
  EXPECT_NEAR(e.RealTotalTime, hoursBetween(e.Date, s.truth().completedAt) - 1000.0 / 3600, 0.05 + 1e-3);
  EXPECT_NEAR(e.SimTotalTime, e.RealTotalTime, 0.1 + 1e-9);
  EXPECT_EQ(e.ArrivalICAO, "KPDX");
}

TEST(Scenario, CrashInFlightCompletesTheFlight) {
  LogCapture logs;
  fs::ProfileOptions o = circuit();
  o.crashAtS = 240;
  Scenario s(o, kSeattleNoon);
  auto flights = s.Fly(1800);
  ASSERT_EQ(flights.size(), 1u);
  const auto& e = flights[0];
  EXPECT_EQ(e.DepartureICAO, "KSEA");
  EXPECT_EQ(e.DayLandings, 0);
  EXPECT_NE(e.RotationLat, 0);
  EXPECT_EQ(logs.Lines("flight ended: crash detected").size(), 1u);
  EXPECT_TRUE(logs.Lines("flight ended: sim session stopped (user exited to menu)").empty());
}

TEST(Scenario, PositionJumpDiscardsThePhantomFlight) {
  LogCapture logs;
  fs::ProfileOptions o = circuit();
  o.jumpAtS = 200;
  o.jumpNM = 20;
  Scenario s(o, kSeattleNoon);
  auto flights = s.Fly(1800);
  // Nor does the landing roll that follows start a flight of its own.
  EXPECT_TRUE(flights.empty());
  EXPECT_TRUE(logs.Lines("auto-record: sustained takeoff roll, starting recording").size() == 1u);
  EXPECT_EQ(logs.Lines("teleport detected — discarding phantom flight").size(), 1u);
  EXPECT_EQ(logs.Lines("phantom flight discarded").size(), 1u);
}

TEST(Scenario, SimulatorQuitMidFlightEndsTheFlightOnce) {
  LogCapture logs;
  fs::ProfileOptions o = cruiseToPortland();
  o.quitAtS = 600;
  Scenario s(o, kSeattleNoon);
  auto flights = s.Fly();
  ASSERT_EQ(flights.size(), 1u);
  EXPECT_EQ(flights[0].DepartureICAO, "KSEA");
  EXPECT_EQ(flights[0].ArrivalICAO, "");  // ended without a position and without a plan
  EXPECT_EQ(logs.Lines("force-ending flight due to recorder reset").size(), 1u);
}

// Circuits that come back round before the full stop: after a touch-and-go, and after a go-around.
TEST(Scenario, CircuitsFlownAgainBeforeTheFullStop) {
  struct Case {
    const char* name;
    int touchAndGos;
    double goAroundAglFt;
    int dayLandings, expectedTouchAndGos, goArounds;
    std::vector<std::string> sequence;
    const char* absentPhase;
    // The stretches of the detailed trail; not checked when empty.
    const char* segments;
  };
  const Case cases[] = {
      // The stretches of the first circuit carry event 0, those after the touch-and-go event 1.
      {"touch-and-go then full stop",
       1,
       0,
       2,
       1,
       0,
       {"Takeoff", "Climb", "Approach", "Landing", "TouchAndGo", "Climb", "Approach", "Landing", "Taxi", "Parked"},
       "GoAround",
       "departure_takeoff/0 approach/0 landing_rollout/0 tg_takeoff/0 approach/1 landing_rollout/1"},
      {"go-around then landing",
       0,
       300,
       1,
       0,
       1,
       {"Takeoff", "Climb", "Approach", "GoAround", "Climb", "Approach", "Landing", "Taxi", "Parked"},
       "TouchAndGo",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::ProfileOptions o = circuit();
    o.touchAndGos = c.touchAndGos;
    o.goAroundAglFt = c.goAroundAglFt;
    Scenario s(o, kSeattleNoon);
    auto flights = s.Fly();
    ASSERT_EQ(flights.size(), 1u);
    const auto& e = flights[0];
    EXPECT_EQ(e.DepartureICAO, "KSEA");
    EXPECT_EQ(e.ArrivalICAO, "KSEA");
    EXPECT_EQ(e.DayLandings, c.dayLandings);
    EXPECT_EQ(e.NightLandings, 0);
    EXPECT_EQ(e.TouchAndGos, c.expectedTouchAndGos);
    EXPECT_EQ(e.FullStops, 1);
    EXPECT_EQ(e.GoArounds, c.goArounds);
    EXPECT_NEAR(e.TouchdownRate, o.touchdownFpm, o.touchdownFpm * 0.05);
    EXPECT_DOUBLE_EQ(e.RealTotalTime, roundHours(hoursBetween(e.Date, s.truth().completedAt)));
    EXPECT_DOUBLE_EQ(e.SimTotalTime, e.RealTotalTime);
    auto names = phaseNames(e);
    EXPECT_TRUE(hasSequence(names, c.sequence)) << joined(names);
    EXPECT_FALSE(contains(names, c.absentPhase)) << joined(names);
    if (*c.segments != 0) {
      std::vector<std::string> segments;
      for (const auto& seg : e.TrailSegments) segments.push_back(seg.Type + "/" + std::to_string(seg.EventIdx));
      EXPECT_EQ(joined(segments), c.segments) << joined(names);
    }
  }
}

// The emulator's own runways as a navdata source, so that the runway analysis finds the runway
// the profile flew.
class ProfileRunways final : public navdata::Source {
 public:
  bool Available(const Context&) override { return true; }
  std::string Name() const override { return std::string(navdata::kXPlaneSourceName); }
  Result<navdata::Airport> LookupAirport(const Context&, std::string_view ident) override {
    const fs::AirportInfo* a = fs::AirportTable::Builtin().Find(ident);
    if (!a) return fail(navdata::errNotFound());
    navdata::Airport out{.ICAO = a->icao,
                         .Name = a->name,
                         .Lat = a->lat,
                         .Lon = a->lon,
                         .ElevFt = std::llround(a->elevFt),
                         .Runways = {}};
    for (const fs::RunwayInfo& r : a->runways) {
      for (int k = 0; k < 2; ++k) {
        const fs::RunwayEndInfo& end = r.ends[k];
        const fs::RunwayEndInfo& other = r.ends[1 - k];
        aviation::RunwayEnd e;
        e.AirportIdent = a->icao;
        e.RunwayIdent = end.ident;
        e.Latitude = end.lat;
        e.Longitude = end.lon;
        e.ElevationFt = std::llround(end.elevFt);
        e.HeadingDegT = r.HeadingFrom(k);
        e.DisplacedThresholdFt = std::llround(end.displacedFt);
        e.LengthFt = std::llround(r.lengthFt);
        e.WidthFt = std::llround(r.widthFt);
        e.OppositeIdent = other.ident;
        e.OppositeLatitude = other.lat;
        e.OpositeLongitude = other.lon;
        e.OppositeDisplacedThresholdFt = std::llround(other.displacedFt);
        out.Runways.push_back(e);
      }
    }
    return out;
  }
};

// Each circuit flown again gets its own landing event, whichever way the phase detector takes
// the aircraft off the runway after the touch (the light aircraft's roll is relabelled Landing
// before the climb, the airliner's goes through Takeoff), and the runway analysis is made on the
// final approach and the full-stop rollout, not on the first touch.
TEST(Scenario, EachCircuitFlownAgainIsItsOwnLandingEvent) {
  struct Case {
    const char* name;
    const char* aircraft;
    int touchAndGos;
    double goAroundAglFt;
    const char* segments;
  };
  const Case cases[] = {
      {"light aircraft, full stop", "C172", 0, 0, "departure_takeoff/0 approach/0 landing_rollout/0"},
      {"light aircraft, one touch-and-go", "C172", 1, 0,
       "departure_takeoff/0 approach/0 landing_rollout/0 tg_takeoff/0 approach/1 landing_rollout/1"},
      {"light aircraft, two touch-and-goes", "C172", 2, 0,
       "departure_takeoff/0 approach/0 landing_rollout/0 tg_takeoff/0 approach/1 landing_rollout/1 "
       "tg_takeoff/1 approach/2 landing_rollout/2"},
      {"airliner, full stop", "B738", 0, 0, "departure_takeoff/0 approach/0 landing_rollout/0"},
      {"airliner, two touch-and-goes", "B738", 2, 0,
       "departure_takeoff/0 approach/0 landing_rollout/0 tg_takeoff/0 approach/1 landing_rollout/1 "
       "tg_takeoff/1 approach/2 landing_rollout/2"},
      // A go-around never touches the runway: one approach stretch runs on to the landing.
      {"light aircraft, go-around", "C172", 0, 300, "departure_takeoff/0 approach/0 landing_rollout/0"},
  };
  const auto resolver = navdata::newResolver({std::make_shared<ProfileRunways>()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::ProfileOptions o = circuit();
    o.aircraft = c.aircraft;
    o.touchAndGos = c.touchAndGos;
    o.goAroundAglFt = c.goAroundAglFt;
    Scenario s(o, kSeattleNoon);
    auto flights = s.Fly();
    ASSERT_EQ(flights.size(), 1u);
    logbook::Entry e = flights[0];
    EXPECT_EQ(e.TouchAndGos, c.touchAndGos);
    EXPECT_EQ(e.FullStops, 1);
    std::vector<std::string> segments;
    for (const auto& seg : e.TrailSegments) segments.push_back(seg.Type + "/" + std::to_string(seg.EventIdx));
    EXPECT_EQ(joined(segments), c.segments) << joined(phaseNames(e));

    analyseRunways(e, resolver.get());
    ASSERT_TRUE(e.LandingAnalysis);
    ASSERT_TRUE(e.ApproachStability);
    EXPECT_GT(e.LandingAnalysis->TouchdownDistM, 0);
    // The trajectory comes down the final approach, touches once and rolls out to taxi speed.
    const auto& path = e.LandingTrajectory;
    ASSERT_FALSE(path.empty());
    EXPECT_FALSE(path.front().OnGround);
    EXPECT_LT(path.front().AlongM, 0);
    EXPECT_TRUE(path.back().OnGround);
    EXPECT_LT(path.back().IAS, 40);
    int liftoffs = 0, touchdowns = 0;
    for (std::size_t i = 1; i < path.size(); ++i) {
      if (path[i - 1].OnGround && !path[i].OnGround) ++liftoffs;
      if (!path[i - 1].OnGround && path[i].OnGround) ++touchdowns;
    }
    EXPECT_EQ(liftoffs, 0);
    EXPECT_EQ(touchdowns, 1);
  }
}

// The same go-around as a scripted frame sequence, with its own climb-out figures.
TEST(Scenario, GoAroundIsCountedAfterTheClimbOut) {
  LogCapture logs;
  Instant clock = kSeattleNoon;
  Recorder rec(testAirports(), "");
  rec.SetClock([&] { return clock; });
  FlightScript s(kSeattleNoon, kKSEALat, kKSEALon, 340, [&](const sim::Frame& f) {
    clock = f.Timestamp;
    rec.Process(f);
  });
  s.Rate(5).Parked(2).EnginesOn(2).Taxi(20, 10).Roll(20, 10, 70).Fly(180, 700, 80).Gear(0).Fly(120, 0, 100);
  s.Gear(1).Flaps(0.5).Fly(150, -500, 70);  // down to 850 ft on the approach
  s.Fly(90, 700, 75);                       // go around: climbs 1050 ft
  s.Gear(0).Fly(60, 0, 100).Gear(1).Fly(220, -500, 70).Fly(10, -200, 65);
  s.LandAndRoll(20, 8).Taxi(20, 8).Parked(40);
  auto e = rec.Completed().TryReceive();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->GoArounds, 1);
  EXPECT_EQ(e->DayLandings, 1);
  EXPECT_EQ(e->FullStops, 1);
  auto names = phaseNames(*e);
  EXPECT_TRUE(hasSequence(names, {"Takeoff", "Climb", "Approach", "GoAround", "Approach", "Landing"})) << joined(names);
}

}  // namespace
}  // namespace vorna::telemetry::rectest
