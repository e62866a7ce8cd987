#pragma once
// One logbook flight and the flight plan that may be attached to it. The recorder fills an Entry
// while a flight is in progress; the store keeps it, the pages show it and the cloud
// synchronisation sends it. Its JSON form (entry_json.h) is the wire form towards the cloud
// service and the content of the database's payload columns.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "aviation/flight.h"
#include "aviation/runway.h"
#include "core/instant.h"
#include "core/json_io.h"

namespace vorna::logbook {

struct Entry;

// One fix of the plan's navigation log.
struct OFPWaypoint {
  std::string Ident;
  std::string Name;
  std::string Type;
  double Latitude = 0;
  double Longitude = 0;
  std::string Airway;   // airway or procedure by which the fix is reached
  std::int64_t FL = 0;  // feet / 100
  std::int64_t WindDir = 0;
  std::int64_t WindSpd = 0;
  std::int64_t OAT = 0;  // degrees Celsius

  bool operator==(const OFPWaypoint&) const = default;
};

// A flight plan imported from SimBrief. Weights and fuel are in the plan's own unit of mass,
// times in whole minutes.
struct SimBriefOFP {
  std::string SimBriefID;
  Instant FetchedAt{};
  std::string Origin;
  std::string Destination;
  std::string Alternate;
  std::string Route;
  std::int64_t Distance = 0;  // great-circle, NM
  std::string AircraftICO;    // planned ICAO type; the spelling is the record's public name
  std::string Airline;
  std::string FlightNumber;
  std::int64_t CostIndex = 0;
  std::int64_t CruiseFL = 0;
  double CruiseMach = 0;
  std::int64_t CruiseIAS = 0;  // the plan's cruise speed in knots (its true airspeed)
  std::int64_t ZFW = 0;
  std::int64_t TOW = 0;
  std::int64_t LDW = 0;
  std::int64_t Payload = 0;
  std::int64_t FuelBlock = 0;
  std::int64_t FuelTrip = 0;
  std::int64_t FuelReserve = 0;
  std::int64_t FuelAlternate = 0;
  std::int64_t FuelContingency = 0;
  std::int64_t FuelTaxi = 0;
  std::int64_t TimeBlock = 0;
  std::int64_t TimeFlight = 0;
  std::int64_t TimeTaxiOut = 0;
  std::int64_t TimeTaxiIn = 0;
  std::int64_t TimeClimb = 0;
  std::int64_t TimeCruise = 0;
  std::int64_t TimeDescent = 0;
  std::string DepMETAR;
  std::string ArrMETAR;
  std::string PlannedDepRunway;
  std::string PlannedArrRunway;
  std::string SID;
  std::string STAR;
  std::string PlannedApproachType;
  std::vector<OFPWaypoint> Waypoints;
  std::string RawJSON;  // the plan document as received, when kept

  // How well this plan fits a recorded flight, 0 to 100: origin 30, destination 30, aircraft
  // type 20, and up to 20 for a plan fetched at most four hours before the flight began.
  std::int64_t MatchScore(const Entry& e) const;

  bool operator==(const SimBriefOFP&) const = default;
};

// Planned versus actual for one flight.
struct FlightComparison {
  std::int64_t PlannedBlockMin = 0;
  double ActualBlockHours = 0;
  double TimeDiffMin = 0;  // positive when the flight took longer than planned
  std::int64_t PlannedFuelLbs = 0;
  std::string PlannedRoute;
  std::int64_t PlannedCruiseFL = 0;

  bool operator==(const FlightComparison&) const = default;
};

struct Entry {
  std::string ID;  // version 4 UUID, given by the store on first insert
  std::string UserID;
  Instant CreatedAt{};
  Instant UpdatedAt{};
  Instant Date{};  // when the flight began
  std::string DepartureICAO;
  std::string ArrivalICAO;
  std::string AircraftType;
  std::string AircraftModel;
  std::string AircraftReg;
  std::string Callsign;
  std::string Category;
  std::string EngineType;
  double RealTotalTime = 0;  // hours
  double SimTotalTime = 0;
  double PICTime = 0;
  double NightTime = 0;
  double CrossCountry = 0;
  double ActualInstrument = 0;
  double SimInstrument = 0;
  // Absent: taxi-out was never measured. 0: measured, and there was none.
  std::optional<double> TaxiOutTime;
  double MaxSimRate = 0;
  bool WasCompressed = false;
  bool WasManipulated = false;
  double PausedTime = 0;
  std::int64_t DayLandings = 0;
  std::int64_t NightLandings = 0;
  std::int64_t FullStops = 0;
  std::int64_t TouchAndGos = 0;
  std::int64_t GoArounds = 0;
  std::optional<std::vector<aviation::Approach>> Approaches;  // absent: never filled
  std::int64_t Holds = 0;
  double TouchdownRate = 0;  // feet per minute, positive
  double TouchdownGForce = 0;
  double TouchdownLat = 0;
  double TouchdownLon = 0;
  double TouchdownHeading = 0;
  double TouchdownPitch = 0;
  double TouchdownBank = 0;
  double CenterlineDeviationM = 0;
  double RotationLat = 0;
  double RotationLon = 0;
  double RotationHeading = 0;
  double LiftoffLat = 0;
  double LiftoffLon = 0;
  double LiftoffHeading = 0;
  std::string Simulator;  // "MSFS2024" or "XP12"
  std::string FlightRules;
  std::string OnlineNetwork;
  std::string Source;  // "vornalog" for recorded flights
  std::string ConnectorVersion;
  std::optional<logbook::SimBriefOFP> SimBriefOFP;
  std::string AIDebrief;
  std::optional<Instant> LastDebriefAt;  // memory only: never written
  json::RawJSON DepartureMetar;          // documents from the cloud service, passed through
  json::RawJSON ArrivalMetar;
  std::optional<std::vector<aviation::PhaseRecord>> Phases;
  std::optional<std::vector<aviation::PhaseRecord>> PhasesRaw;
  std::optional<std::vector<aviation::PhaseRecord>> Telemetry;
  std::optional<std::vector<aviation::LandingPoint>> LandingTrail;
  std::string Remarks;
  std::optional<aviation::LandingAnalysis> LandingAnalysis;
  std::optional<aviation::TakeoffAnalysis> TakeoffAnalysis;
  std::optional<aviation::ApproachStability> ApproachStability;
  std::optional<aviation::LandingQuality> LandingQuality;
  std::string NavdataSource;  // "msfs", "xplane" or empty
  std::vector<aviation::RunwayFramePoint> LandingTrajectory;
  std::vector<aviation::RunwayFramePoint> TakeoffTrajectory;
  std::vector<aviation::TrailSegment> TrailSegments;

  // Absent without a plan.
  std::optional<FlightComparison> PlannedVsActual() const;

  bool operator==(const Entry&) const = default;
};

}  // namespace vorna::logbook
