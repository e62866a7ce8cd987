#pragma once
// A flight profile for the simulator emulators: a simple flying model with an automatic pilot that
// flies one complete, physically consistent flight at real airports — parked, engine start, taxi,
// takeoff roll, climb, a traffic pattern or a cruise to another airport, approach, touchdown at a
// chosen sink rate, rollout, taxi in, shutdown — plus the simulator-side happenings a logbook has to
// cope with (menus, pause, crash, position jump, quitting).
//
// The profile knows nothing about any simulator protocol: an emulator advances it by wall-clock
// time and reads its State(), translating the fields into its own variables and units.

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "profiles/airports.h"
#include "profiles/geo.h"

namespace vorna::fakesim {

enum class Route { Parked, Pattern, Cruise };
Result<Route> parseRoute(std::string_view name);  // "parked", "pattern", "cruise"

struct AircraftSpec {
  std::string code;  // our key: "B738", "C172"
  std::string title, atcType, atcModel, atcId, airline, flightNumber;
  int engines = 2;
  bool turbine = true;
  double vrKt = 0, climbKt = 0, cruiseKt = 0, approachKt = 0, taxiKt = 0;
  double climbFpm = 0, descentFpm = 0;
  double rotatePitch = 0, takeoffFlapsPct = 0, approachFlapsPct = 0, flareFt = 0;
  double takeoffAccel = 0;  // m/s² on the roll
  double patternOffsetNM = 0, finalNM = 0;

  static const AircraftSpec* Find(std::string_view code);
};

struct ProfileOptions {
  std::string from = "KSEA";
  std::string to;               // empty: back to `from`
  std::string departureRunway;  // runway end ident; empty: the longest runway
  std::string arrivalRunway;
  Route route = Route::Pattern;
  std::string aircraft = "B738";
  double cruiseAltFt = 11000;
  double patternAglFt = 1500;
  double touchdownFpm = 180;  // sink rate at touchdown
  // Circuit work at the arrival runway before the final landing: each touch-and-go rolls through
  // the landing without stopping and flies another circuit; a go-around height above 0 abandons
  // the first approach at that height above the ground and flies another circuit.
  int touchAndGos = 0;
  double goAroundAglFt = 0;
  double parkedS = 10;  // before the engines start
  double engineStartS = 10;
  double shutdownAfterS = 10;  // parked at the gate before the engines stop
  double simRate = 1;          // simulated seconds per wall-clock second; also reported as such
  double startZuluS = 14 * 3600;

  // Happenings. Times count simulated flight seconds from the start of the flight; negative is off.
  double menuS = 0;  // wall seconds in the menus before the flight is running
  double pauseAtS = -1, pauseForS = 5;
  double crashAtS = -1;
  double jumpAtS = -1, jumpNM = 20;
  double quitAtS = -1;
};

enum class Phase {
  Menu,
  Parked,
  EngineStart,
  TaxiOut,
  LineUp,
  TakeoffRoll,
  Rotate,
  Climb,
  Enroute,
  Approach,
  Flare,
  Rollout,
  TaxiIn,
  Shutdown,
  Done,
  Crashed
};
std::string_view phaseName(Phase p);

// What a simulator would report about the user's aircraft and the simulation.
struct SimState {
  double lat = 0, lon = 0;  // degrees
  double altFt = 0, aglFt = 0, groundElevFt = 0;
  double iasKt = 0, gsKt = 0, vsFpm = 0;
  double headingTrue = 0, pitchDeg = 0, bankDeg = 0;  // pitch and bank positive nose-up, right wing down
  bool onGround = true, onRunway = false;
  double flapsPct = 0;
  bool gearHandleDown = true;
  double gearPos = 1;
  int engineCount = 2;
  bool combustion[4] = {false, false, false, false};
  double n1Pct[4] = {0, 0, 0, 0};
  double visibilityM = 20000;
  bool inCloud = false;
  int approachType = 0;  // 4 = ILS while on the approach
  bool approachFinal = false;
  double touchdownNormalFps = 0, touchdownLat = 0, touchdownLon = 0, touchdownHeading = 0, touchdownPitch = 0,
         touchdownBank = 0;
  double accelBodyYFps2 = 0;
  int pushbackState = 3;  // 3: no pushback
  double simRate = 1;
  double zuluS = 0, localS = 0;
  int timeOfDay = 1;  // 0 dawn, 1 day, 2 dusk, 3 night
  bool paused = false, crashed = false, simRunning = true;
  std::string title, atcType, atcModel, atcId, atcAirline, atcFlightNumber;
};

enum class SimEvent { SimStart, SimStop, Paused, Unpaused, Crashed, Quit };
std::string_view simEventName(SimEvent e);

class FlightProfile {
 public:
  static Result<FlightProfile> Create(const AirportTable& airports, ProfileOptions options);

  // Moves the simulation on by `wallSeconds` of real time and returns what happened meanwhile.
  std::vector<SimEvent> Advance(double wallSeconds);

  const SimState& State() const { return state_; }
  Phase CurrentPhase() const { return phase_; }
  bool Finished() const { return phase_ == Phase::Done || (phase_ == Phase::Crashed && !state_.simRunning); }
  double FlightSeconds() const { return flightS_; }
  const ProfileOptions& Options() const { return opt_; }
  const AirportInfo& Departure() const { return *dep_; }
  const AirportInfo& Arrival() const { return *arr_; }

 private:
  FlightProfile() = default;
  void step(double dt);
  void enter(Phase p);
  void steer(double desired, double maxRate, double dt);
  void speedTowards(double targetKt, double accelKtPerS, double dt);
  void climbTowards(double targetFpm, double dt);
  void move(double dt);
  double groundElevation(geo::LatLon p) const;
  bool onAnyRunway(geo::LatLon p) const;
  double courseCorrection(geo::LatLon origin, double course, double gain) const;
  void flyCircuitAgain();
  bool flyingCircuit() const { return opt_.route == Route::Pattern || circuitAgain_; }
  void publish();

  ProfileOptions opt_;
  const AircraftSpec* ac_ = nullptr;
  const AirportInfo* dep_ = nullptr;
  const AirportInfo* arr_ = nullptr;
  AirportTable::EndRef depEnd_, arrEnd_;
  geo::LatLon takeoffStart_, landingThreshold_;
  double takeoffCourse_ = 0, landingCourse_ = 0;
  double arrElevFt_ = 0;
  std::vector<geo::LatLon> taxiOut_, nav_, taxiIn_;
  std::size_t wp_ = 0;

  Phase phase_ = Phase::Parked;
  double phaseS_ = 0;
  double flightS_ = 0;
  double menuLeftS_ = 0, pauseLeftS_ = 0;
  bool pauseDone_ = false, crashDone_ = false, jumpDone_ = false, quitDone_ = false;
  double sinceTouchdownS_ = 1e9;
  double flareStartVs_ = 0;
  int touchAndGosLeft_ = 0;
  bool goAroundDone_ = false, circuitAgain_ = false;

  // Kinematic state
  geo::LatLon pos_;
  double altFt_ = 0, gsKt_ = 0, vsFpm_ = 0, hdg_ = 0, pitch_ = 0, bank_ = 0, turnRate_ = 0;
  bool onGround_ = true;
  double flaps_ = 0, gearPos_ = 1;
  bool gearDown_ = true;
  bool combustion_ = false;
  double n1_ = 0;
  double zulu_ = 0;

  SimState state_;
};

}  // namespace vorna::fakesim
