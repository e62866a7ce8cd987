/*
 * Translates entries, plans, waypoints and comparisons to and from JSON through one constant table
 * per record type, where each row ties a struct member to its key. The writeValue and readValue
 * overloads of a type share its table, so both directions agree on the keys. entryToJSON sizes a
 * string and has the Entry overload write into it; entryFromJSON hands the text to json::fromJSON
 * and adds context to an error. The records nest: an entry may hold a plan, and a plan holds
 * waypoints. Nothing here keeps state between calls.
 */
#include "logbook/entry_json.h"

#include <array>

namespace vorna::logbook {
namespace {

using json::member;
using json::memberOmitEmpty;

// The order of the rows is the order of the members in the text. The string is the key, so a
// struct member can be renamed freely as long as its key stays. A changed key would break stored
// text: with "fl" renamed, an old waypoint at flight level 350 would read back with FL 0, because
// the old key is ignored as unknown and the new one is missing.
constexpr std::array kWaypointFields = {
    member<&OFPWaypoint::Ident>("ident"),
    member<&OFPWaypoint::Name>("name"),
    member<&OFPWaypoint::Type>("type"),
    member<&OFPWaypoint::Latitude>("latitude"),
    member<&OFPWaypoint::Longitude>("longitude"),
    member<&OFPWaypoint::Airway>("airway"),
    member<&OFPWaypoint::FL>("fl"),
    member<&OFPWaypoint::WindDir>("wind_dir"),
    member<&OFPWaypoint::WindSpd>("wind_spd"),
    member<&OFPWaypoint::OAT>("oat"),
};

// The rows from PlannedDepRunway on are left out when empty, the others are written whatever they
// hold: a plan with neither cost index nor runway has "cost_index" 0 but no "planned_dep_runway".
// Reading still gives the same plan back, since a missing member stays empty. A member added to
// the struct needs a row here or it is not saved; the table takes its size from its rows, so a
// forgotten one still compiles.
constexpr std::array kOFPFields = {
    member<&SimBriefOFP::SimBriefID>("simbrief_id"),
    member<&SimBriefOFP::FetchedAt>("fetched_at"),
    member<&SimBriefOFP::Origin>("origin"),
    member<&SimBriefOFP::Destination>("destination"),
    member<&SimBriefOFP::Alternate>("alternate"),
    member<&SimBriefOFP::Route>("route"),
    member<&SimBriefOFP::Distance>("distance_nm"),
    member<&SimBriefOFP::AircraftICO>("aircraft_icao"),
    member<&SimBriefOFP::Airline>("airline"),
    member<&SimBriefOFP::FlightNumber>("flight_number"),
    member<&SimBriefOFP::CostIndex>("cost_index"),
    member<&SimBriefOFP::CruiseFL>("cruise_fl"),
    member<&SimBriefOFP::CruiseMach>("cruise_mach"),
    member<&SimBriefOFP::CruiseIAS>("cruise_ias"),
    member<&SimBriefOFP::ZFW>("zfw"),
    member<&SimBriefOFP::TOW>("tow"),
    member<&SimBriefOFP::LDW>("ldw"),
    member<&SimBriefOFP::Payload>("payload"),
    member<&SimBriefOFP::FuelBlock>("fuel_block"),
    member<&SimBriefOFP::FuelTrip>("fuel_trip"),
    member<&SimBriefOFP::FuelReserve>("fuel_reserve"),
    member<&SimBriefOFP::FuelAlternate>("fuel_alternate"),
    member<&SimBriefOFP::FuelContingency>("fuel_contingency"),
    member<&SimBriefOFP::FuelTaxi>("fuel_taxi"),
    member<&SimBriefOFP::TimeBlock>("time_block"),
    member<&SimBriefOFP::TimeFlight>("time_flight"),
    member<&SimBriefOFP::TimeTaxiOut>("time_taxi_out"),
    member<&SimBriefOFP::TimeTaxiIn>("time_taxi_in"),
    member<&SimBriefOFP::TimeClimb>("time_climb"),
    member<&SimBriefOFP::TimeCruise>("time_cruise"),
    member<&SimBriefOFP::TimeDescent>("time_descent"),
    member<&SimBriefOFP::DepMETAR>("dep_metar"),
    member<&SimBriefOFP::ArrMETAR>("arr_metar"),
    memberOmitEmpty<&SimBriefOFP::PlannedDepRunway>("planned_dep_runway"),
    memberOmitEmpty<&SimBriefOFP::PlannedArrRunway>("planned_arr_runway"),
    memberOmitEmpty<&SimBriefOFP::SID>("sid"),
    memberOmitEmpty<&SimBriefOFP::STAR>("star"),
    memberOmitEmpty<&SimBriefOFP::PlannedApproachType>("planned_approach_type"),
    memberOmitEmpty<&SimBriefOFP::Waypoints>("waypoints"),
    memberOmitEmpty<&SimBriefOFP::RawJSON>("raw_json"),
};

// No row is omitted when empty, so a reader finds all six keys even in a comparison full of zeros.
// The units differ by key: a plan of 85 minutes flown in 1.5 hours gives "planned_block_min" 85,
// "actual_block_hours" 1.5 and "time_diff_min" 60 * 1.5 - 85 = 5.
constexpr std::array kComparisonFields = {
    member<&FlightComparison::PlannedBlockMin>("planned_block_min"),
    member<&FlightComparison::ActualBlockHours>("actual_block_hours"),
    member<&FlightComparison::TimeDiffMin>("time_diff_min"),
    member<&FlightComparison::PlannedFuelLbs>("planned_fuel_lbs"),
    member<&FlightComparison::PlannedRoute>("planned_route"),
    member<&FlightComparison::PlannedCruiseFL>("planned_cruise_fl"),
};

// LastDebriefAt has no key: it lives in memory only.
constexpr std::array kEntryFields = {
    member<&Entry::ID>("id"),
    member<&Entry::UserID>("user_id"),
    member<&Entry::CreatedAt>("created_at"),
    member<&Entry::UpdatedAt>("updated_at"),
    member<&Entry::Date>("date"),
    member<&Entry::DepartureICAO>("departure_icao"),
    member<&Entry::ArrivalICAO>("arrival_icao"),
    member<&Entry::AircraftType>("aircraft_type"),
    member<&Entry::AircraftModel>("aircraft_model"),
    member<&Entry::AircraftReg>("aircraft_reg"),
    member<&Entry::Callsign>("callsign"),
    member<&Entry::Category>("category"),
    member<&Entry::EngineType>("engine_type"),
    member<&Entry::RealTotalTime>("real_total_time"),
    member<&Entry::SimTotalTime>("sim_total_time"),
    member<&Entry::PICTime>("pic_time"),
    member<&Entry::NightTime>("night_time"),
    member<&Entry::CrossCountry>("cross_country"),
    member<&Entry::ActualInstrument>("actual_instrument"),
    member<&Entry::SimInstrument>("sim_instrument"),
    memberOmitEmpty<&Entry::TaxiOutTime>("taxi_out_time"),  // omitted only when absent
    member<&Entry::MaxSimRate>("max_sim_rate"),
    member<&Entry::WasCompressed>("was_compressed"),
    member<&Entry::WasManipulated>("was_manipulated"),
    member<&Entry::PausedTime>("paused_time"),
    member<&Entry::DayLandings>("day_landings"),
    member<&Entry::NightLandings>("night_landings"),
    member<&Entry::FullStops>("full_stops"),
    member<&Entry::TouchAndGos>("touch_and_gos"),
    member<&Entry::GoArounds>("go_arounds"),
    member<&Entry::Approaches>("approaches"),
    member<&Entry::Holds>("holds"),
    member<&Entry::TouchdownRate>("touchdown_rate"),
    member<&Entry::TouchdownGForce>("touchdown_gforce"),
    member<&Entry::TouchdownLat>("touchdown_lat"),
    member<&Entry::TouchdownLon>("touchdown_lon"),
    member<&Entry::TouchdownHeading>("touchdown_heading"),
    member<&Entry::TouchdownPitch>("touchdown_pitch"),
    member<&Entry::TouchdownBank>("touchdown_bank"),
    member<&Entry::CenterlineDeviationM>("centerline_dev_m"),
    member<&Entry::RotationLat>("rotation_lat"),
    member<&Entry::RotationLon>("rotation_lon"),
    member<&Entry::RotationHeading>("rotation_heading"),
    member<&Entry::LiftoffLat>("liftoff_lat"),
    member<&Entry::LiftoffLon>("liftoff_lon"),
    member<&Entry::LiftoffHeading>("liftoff_heading"),
    member<&Entry::Simulator>("simulator"),
    member<&Entry::FlightRules>("flight_rules"),
    member<&Entry::OnlineNetwork>("online_network"),
    member<&Entry::Source>("source"),
    member<&Entry::ConnectorVersion>("connector_version"),
    memberOmitEmpty<&Entry::SimBriefOFP>("simbrief_ofp"),
    memberOmitEmpty<&Entry::AIDebrief>("ai_debrief"),
    memberOmitEmpty<&Entry::DepartureMetar>("departure_metar"),
    memberOmitEmpty<&Entry::ArrivalMetar>("arrival_metar"),
    member<&Entry::Phases>("phases"),
    member<&Entry::PhasesRaw>("phases_raw"),
    member<&Entry::Telemetry>("telemetry"),
    member<&Entry::LandingTrail>("landing_trail"),
    member<&Entry::Remarks>("remarks"),
    memberOmitEmpty<&Entry::LandingAnalysis>("landing_analysis"),
    memberOmitEmpty<&Entry::TakeoffAnalysis>("takeoff_analysis"),
    memberOmitEmpty<&Entry::ApproachStability>("approach_stability"),
    memberOmitEmpty<&Entry::LandingQuality>("landing_quality"),
    memberOmitEmpty<&Entry::NavdataSource>("navdata_source"),
    memberOmitEmpty<&Entry::LandingTrajectory>("landing_trajectory"),
    memberOmitEmpty<&Entry::TakeoffTrajectory>("takeoff_trajectory"),
    memberOmitEmpty<&Entry::TrailSegments>("trail_segments"),
};

// An absent list counts as 0 like an empty one: the two differ in the text, null against [], but
// hardly in its size.
template <typename T>
std::size_t count(const std::optional<std::vector<T>>& list) {
  return list ? list->size() : 0;
}

}  // namespace

void writeValue(json::Writer& w, const OFPWaypoint& v) { json::writeObject<OFPWaypoint>(w, v, kWaypointFields); }
void readValue(json::Reader& r, OFPWaypoint& v) { json::readObject<OFPWaypoint>(r, v, kWaypointFields); }
void writeValue(json::Writer& w, const SimBriefOFP& v) { json::writeObject<SimBriefOFP>(w, v, kOFPFields); }
void readValue(json::Reader& r, SimBriefOFP& v) { json::readObject<SimBriefOFP>(r, v, kOFPFields); }
void writeValue(json::Writer& w, const FlightComparison& v) {
  json::writeObject<FlightComparison>(w, v, kComparisonFields);
}
void readValue(json::Reader& r, FlightComparison& v) { json::readObject<FlightComparison>(r, v, kComparisonFields); }
// A taxi-out measured as 0 is written as 0 and one never measured has no key, so the two stay
// distinct when read back. LastDebriefAt does not survive the trip, so an entry that had it set
// compares unequal to its own copy read from JSON.
void writeValue(json::Writer& w, const Entry& v) { json::writeObject<Entry>(w, v, kEntryFields); }
void readValue(json::Reader& r, Entry& v) { json::readObject<Entry>(r, v, kEntryFields); }

std::string entryToJSON(const Entry& e) {
  // About 200 bytes per sample; sizing once avoids copying megabytes while the text grows.
  const std::size_t samples = count(e.Phases) + count(e.PhasesRaw) + count(e.Telemetry) + count(e.LandingTrail) +
                              e.LandingTrajectory.size() + e.TakeoffTrajectory.size();
  std::string out;
  // Ten thousand samples reserve 4096 + 10000 * 220 = 2204096 bytes. This is a starting capacity,
  // not a limit: trail segments, approaches and the attached plan are not counted, and a text that
  // outgrows it costs a reallocation but stays correct.
  out.reserve(4096 + samples * 220);
  json::Writer w(out);
  writeValue(w, e);
  return out;
}

Result<Entry> entryFromJSON(std::string_view text) {
  auto e = json::fromJSON<Entry>(text);
  // The error takes the place of the entry, so a caller cannot take a half-read flight for a whole
  // one.
  if (!e) return fail(wrap("decode entry", e.error()));
  return e;
}

}  // namespace vorna::logbook
