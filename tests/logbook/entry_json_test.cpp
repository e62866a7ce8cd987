/*
 * Pins the JSON form of a logbook Entry in both directions: entryToJSON has to produce an exact
 * text, and entryFromJSON has to read it back or fail with an exact message. One small flight is
 * compared byte for byte, and a filled one built on top of it feeds the round-trip, key-order,
 * truncation and mutation tests. Most reads are judged by comparing whole entries, so a member
 * that is written but not read back shows up. LastDebriefAt stays out of the text, so a built
 * entry has to have it cleared before it is compared with one that was read. The remaining tests
 * cover non-finite numbers, invalid UTF-8, missing or unknown members and malformed input.
 */
#include "logbook/entry_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace vorna::logbook {
namespace {

using aviation::LandingPoint;
using aviation::PhaseRecord;

// Takes the parsed time straight out of the result without a check of its own, so pass well-formed
// RFC 3339 literals here.
Instant utc(const char* text) { return parseRFC3339(text).value(); }

// A small flight with a mix of present, empty, absent and omitted members.
Entry goldenEntry() {
  // Anything changed here has to be changed in kGoldenJSON as well, and fullEntry inherits it too.
  Entry e;
  e.ID = "3f1c2a9e-8b7d-4c6e-9f10-2a3b4c5d6e7f";
  e.CreatedAt = utc("2024-05-01T12:00:05Z");
  e.UpdatedAt = utc("2024-05-01T12:00:05Z");
  // The quarter second has to come out as ".25Z", without padding zeros, while whole seconds such
  // as those of CreatedAt get no fraction at all.
  e.Date = utc("2024-05-01T10:00:00.25Z");
  e.DepartureICAO = "EDDF";
  e.ArrivalICAO = "LSZH";
  e.AircraftType = "A320";
  e.AircraftModel = "Airbus A320neo";
  e.AircraftReg = "D-AINA";
  e.Callsign = "DLH1234";
  e.Category = "airliner";
  e.EngineType = "jet";
  e.RealTotalTime = 1.1;
  e.SimTotalTime = 1.1;
  e.PICTime = 1.1;
  e.CrossCountry = 1.1;
  e.ActualInstrument = 0.3;
  // TaxiOutTime is optional. Set to 0 it is written as "taxi_out_time":0, while an unset one
  // leaves the key out, so this line is what puts the key into the golden text.
  e.TaxiOutTime = 0;
  e.MaxSimRate = 1;
  e.DayLandings = 1;
  e.FullStops = 1;
  // Creates an empty list, which is written as []. Without this line the member would have no
  // value and be written as null, which reads back as a different entry.
  e.Approaches.emplace();
  e.TouchdownRate = 142;
  e.TouchdownGForce = 1.12;
  e.TouchdownLat = 47.4581234;
  e.TouchdownLon = 8.5712345;
  e.TouchdownHeading = 137.52;
  e.TouchdownPitch = 3.5;
  e.TouchdownBank = -0.25;
  e.CenterlineDeviationM = 1.3;
  e.RotationLat = 50.0333;
  e.RotationLon = 8.5705;
  e.RotationHeading = 250.5;
  e.LiftoffLat = 50.034;
  e.LiftoffLon = 8.56;
  e.LiftoffHeading = 250.75;
  e.Simulator = "MSFS2024";
  e.FlightRules = "IFR";
  e.Source = "vornalog";
  e.ConnectorVersion = "1.1.15";
  // Set on purpose although the golden text has no key for it: the comparison would fail if the
  // writer began to emit this time.
  e.LastDebriefAt = utc("2024-05-02T08:00:00Z");
  // The text is itself JSON and is embedded as an object, not as a quoted string. ArrivalMetar
  // stays empty, and its key is then left out of the text.
  e.DepartureMetar.text = R"({"raw":"EDDF 011000Z 27010KT CAVOK"})";
  // The values are positional. The 0 after 364 is AltAGL, which is left out of the text when it is
  // 0, so the golden phase goes from "alt_msl" directly to "speed".
  e.Phases = std::vector<PhaseRecord>{
      {4, "Takeoff", utc("2024-05-01T10:12:00Z"), 364, 0, 142.5, 250.5, 50.0333, 8.5705, 0.25, 1}};
  // Here the height above ground (12.5) comes before the altitude above sea level (1428.5), the
  // reverse of the order in PhaseRecord. Swapped values would still compile.
  e.LandingTrail = std::vector<LandingPoint>{
      {utc("2024-05-01T11:05:00.2Z"), 47.4581234, 8.5712345, 12.5, 1428.5, 131.25, -640.5, 137.52, false, 0.75, 1}};
  // Holds a quote and a line break, so the writer has to escape both. The raw string in
  // kGoldenJSON shows them as backslash sequences of two characters.
  e.Remarks = "smooth \"butter\"\nline";
  e.LandingQuality = aviation::LandingQuality{85, 30, 25, 20, 10};
  e.NavdataSource = "msfs";
  // Zeros in a trajectory point are written out, as "t_ms":0 and "vs":0 show, unlike the AltAGL of
  // a phase. LandingTrajectory stays empty and its key is absent.
  e.TakeoffTrajectory = {{0, 120.25, -1.5, 0, 364, 40.5, 0, -0.5, true}};
  e.TrailSegments = {{"approach", 0, 0, 1}};
  return e;
}

// The pieces join into one line without any whitespace. Three forms of "nothing" appear side by
// side: user_id and the counters are written as "" and 0, phases_raw and telemetry as null, and
// the plan, the debrief, the arrival weather and the analyses have no key at all. Code that reads
// this format has to cope with each of them.
const char* const kGoldenJSON =
    R"({"id":"3f1c2a9e-8b7d-4c6e-9f10-2a3b4c5d6e7f","user_id":"","created_at":"2024-05-01T12:00:05Z",)"
    R"("updated_at":"2024-05-01T12:00:05Z","date":"2024-05-01T10:00:00.25Z","departure_icao":"EDDF",)"
    R"("arrival_icao":"LSZH","aircraft_type":"A320","aircraft_model":"Airbus A320neo",)"
    R"("aircraft_reg":"D-AINA","callsign":"DLH1234","category":"airliner","engine_type":"jet",)"
    R"("real_total_time":1.1,"sim_total_time":1.1,"pic_time":1.1,"night_time":0,"cross_country":1.1,)"
    R"("actual_instrument":0.3,"sim_instrument":0,"taxi_out_time":0,"max_sim_rate":1,)"
    R"("was_compressed":false,"was_manipulated":false,"paused_time":0,"day_landings":1,)"
    R"("night_landings":0,"full_stops":1,"touch_and_gos":0,"go_arounds":0,"approaches":[],"holds":0,)"
    R"("touchdown_rate":142,"touchdown_gforce":1.12,"touchdown_lat":47.4581234,"touchdown_lon":8.5712345,)"
    R"("touchdown_heading":137.52,"touchdown_pitch":3.5,"touchdown_bank":-0.25,"centerline_dev_m":1.3,)"
    R"("rotation_lat":50.0333,"rotation_lon":8.5705,"rotation_heading":250.5,"liftoff_lat":50.034,)"
    R"("liftoff_lon":8.56,"liftoff_heading":250.75,"simulator":"MSFS2024","flight_rules":"IFR",)"
    R"("online_network":"","source":"vornalog","connector_version":"1.1.15",)"
    R"("departure_metar":{"raw":"EDDF 011000Z 27010KT CAVOK"},)"
    R"("phases":[{"phase":4,"phase_name":"Takeoff","timestamp":"2024-05-01T10:12:00Z","alt_msl":364,)"
    R"("speed":142.5,"heading":250.5,"latitude":50.0333,"longitude":8.5705,"flaps":0.25,"gear":1}],)"
    R"("phases_raw":null,"telemetry":null,)"
    R"("landing_trail":[{"timestamp":"2024-05-01T11:05:00.2Z","latitude":47.4581234,"longitude":8.5712345,)"
    R"("alt_agl":12.5,"alt_msl":1428.5,"speed":131.25,"vs":-640.5,"heading":137.52,"on_ground":false,)"
    R"("flaps":0.75,"gear":1}],"remarks":"smooth \"butter\"\nline",)"
    R"("landing_quality":{"score":85,"touchdown_score":30,"centerline_score":25,"zone_score":20,)"
    R"("stability_score":10},"navdata_source":"msfs",)"
    R"("takeoff_trajectory":[{"t_ms":0,"along_m":120.25,"cross_m":-1.5,"alt_agl_ft":0,"alt_msl_ft":364,)"
    R"("ias":40.5,"vs":0,"hdg_delta":-0.5,"on_ground":true}],)"
    R"("trail_segments":[{"type":"approach","event_idx":0,"start_idx":0,"end_idx":1}]})";

// Compares bytes instead of parsed values, so a moved key, an added space or a number printed with
// more digits (1.1000000000000001 for 1.1) fails as well.
TEST(EntryJSON, GoldenText) { EXPECT_EQ(entryToJSON(goldenEntry()), kGoldenJSON); }

// Reads the literal and not the writer's output, so an error that writer and reader share can't
// cancel itself out.
TEST(EntryJSON, GoldenTextReadsBack) {
  auto back = entryFromJSON(kGoldenJSON);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  Entry want = goldenEntry();
  want.LastDebriefAt.reset();  // memory only
  EXPECT_EQ(*back, want);
}

// Every member set to something other than its zero value.
Entry fullEntry() {
  // Starting from goldenEntry, the lines below fill in what it leaves empty or zero. A new Entry
  // member needs a value here: one that is omitted when empty would otherwise be missing from the
  // text, and the round-trip and key-order tests would pass without having looked at it.
  Entry e = goldenEntry();
  e.UserID = "user-42";
  e.NightTime = 0.4;
  e.SimInstrument = 0.2;
  // Replaces the 0 from goldenEntry, so that a fraction goes through the optional member too.
  e.TaxiOutTime = 0.17;
  e.MaxSimRate = 4;
  e.WasCompressed = true;
  e.WasManipulated = true;
  e.PausedTime = 0.1;
  e.NightLandings = 2;
  e.TouchAndGos = 3;
  e.GoArounds = 1;
  // The second approach has two empty strings, which have to come back as empty strings next to a
  // fully filled neighbour.
  e.Approaches = std::vector<aviation::Approach>{{"ILS", "LSZH", "14"}, {"RNAV", "", ""}};
  e.Holds = 1;
  e.OnlineNetwork = "VATSIM";
  SimBriefOFP plan;
  plan.SimBriefID = "123456789";
  // Nine fractional digits check that nanoseconds survive the text. A detour through a double or
  // through milliseconds would lose the tail.
  plan.FetchedAt = utc("2024-05-01T08:30:00.123456789Z");
  plan.Origin = "EDDF";
  plan.Destination = "LSZH";
  plan.Alternate = "LSGG";
  plan.Route = "SULUS UZ29 TORPA";
  plan.Distance = 155;
  plan.AircraftICO = "A20N";
  plan.Airline = "DLH";
  plan.FlightNumber = "DLH1234";
  plan.CostIndex = 30;
  plan.CruiseFL = 330;
  plan.CruiseMach = 0.78;
  plan.CruiseIAS = 447;
  plan.ZFW = 60100;
  plan.TOW = 66000;
  plan.LDW = 63500;
  plan.Payload = 14000;
  plan.FuelBlock = 6200;
  plan.FuelTrip = 2500;
  plan.FuelReserve = 1100;
  plan.FuelAlternate = 900;
  plan.FuelContingency = 200;
  plan.FuelTaxi = 200;
  plan.TimeBlock = 70;
  plan.TimeFlight = 55;
  plan.TimeTaxiOut = 12;
  plan.TimeTaxiIn = 5;
  plan.TimeClimb = 20;
  plan.TimeCruise = 15;
  plan.TimeDescent = 20;
  plan.DepMETAR = "EDDF 010950Z 27010KT CAVOK 18/08 Q1018";
  plan.ArrMETAR = "LSZH 010950Z VRB03KT 9999 FEW040 17/09 Q1019";
  plan.PlannedDepRunway = "25C";
  plan.PlannedArrRunway = "14";
  plan.SID = "SULU7S";
  plan.STAR = "RILA2A";
  plan.PlannedApproachType = "ILS";
  plan.Waypoints = {{"SULUS", "SULUS", "wpt", 49.77, 8.95, "SULU7S", 120, 270, 15, -2},
                    {"TORPA", "TORPA", "wpt", 47.9, 8.65, "UZ29", 330, 250, 30, -45}};
  plan.RawJSON = R"({"params":{"request_id":"123456789"}})";
  e.SimBriefOFP = plan;
  e.AIDebrief = "Well flown.\tNice flare.";
  // An array this time, where the departure weather is an object: any JSON value may stand here.
  // The text is kept as written, so 2.50 must not turn into 2.5, or the entry read back would
  // differ.
  e.ArrivalMetar.text = R"(["LSZH", 1, 2.50, true, null])";
  // Covers both sides of the AltAGL rule: 0.5 in the first record is written, 0 in the second is
  // left out and has to read back as 0.
  e.PhasesRaw = std::vector<PhaseRecord>{
      {3, "Taxi", utc("2024-05-01T10:01:00Z"), 364, 0.5, 12, 160, 50.04, 8.57, 0, 1},
      {10, "Landing", utc("2024-05-01T11:05:01Z"), 1420, 0, 130, 137.5, 47.46, 8.57, 1, 1}};
  // An empty list differs from no list. It has to be written as [] and come back as a list with no
  // records, because null would read back as no value.
  e.Telemetry = std::vector<PhaseRecord>{};
  // This initializer and the two after it are positional. A member inserted in the middle of one
  // of these structs shifts the values behind it, often without a compile error because neighbours
  // are numbers as well.
  e.LandingAnalysis = aviation::LandingAnalysis{
      "14", "LSZH",    137.5, 47.4825, 8.5369, 47.4586, 8.5706, 10827, 3300, 197, 0,     0,    1476, 449,  10827,
      3300, "asphalt", 1250,  381,     11.5,   1.3,     4.3,    2.5,   1.1,  40,  812.5, 9577, 2919, true, "smooth"};
  e.TakeoffAnalysis = aviation::TakeoffAnalysis{
      "25C", "EDDF", 249.7,      50.0333, 8.5868, 50.0409, 8.5342, 13123, 3999, 148,  0,    0,   0,   0,
      13123, 3999,   "concrete", 5200,    1584,   39.6,    5900,   1798,  45,   -0.8, -2.6, 214, 702, 1850};
  e.ApproachStability = aviation::ApproachStability{34,  11, 8, 7,    5,    3,    132.4, -712,
                                                    2.1, 64, 3, 1850, 2100, true, 120,   80};
  e.LandingTrajectory = {{0, -900.5, 2.25, 50, 1466, 133, -700, 1.5, false},
                         {200, -860, 2, 48, 1464, 133, -690, 1.25, false}};
  return e;
}

// Checks the entry and the text separately. The second write has to give the same bytes as the
// first, which also catches a difference that the comparison of entries would not notice. The
// texts match although the original has LastDebriefAt set and the one read back does not.
TEST(EntryJSON, FullEntryRoundTrip) {
  const Entry e = fullEntry();
  const std::string text = entryToJSON(e);
  auto back = entryFromJSON(text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  Entry want = e;
  want.LastDebriefAt.reset();
  EXPECT_EQ(*back, want);
  EXPECT_EQ(entryToJSON(*back), text);
}

TEST(EntryJSON, FullEntryHasEveryKeyInOrder) {
  // Checked with an independent JSON parser against the documented key order.
  const auto doc = nlohmann::ordered_json::parse(entryToJSON(fullEntry()));
  // ordered_json keeps members in the order of the text. The plain nlohmann::json type sorts them
  // by name, which would hide a changed order.
  std::vector<std::string> keys;
  for (const auto& item : doc.items()) keys.push_back(item.key());
  // Includes the keys that are omitted when empty, such as "simbrief_ofp" and
  // "landing_trajectory", since fullEntry gives each of them content. A new key has to be added at
  // the place where the writer emits it.
  const std::vector<std::string> want = {"id",
                                         "user_id",
                                         "created_at",
                                         "updated_at",
                                         "date",
                                         "departure_icao",
                                         "arrival_icao",
                                         "aircraft_type",
                                         "aircraft_model",
                                         "aircraft_reg",
                                         "callsign",
                                         "category",
                                         "engine_type",
                                         "real_total_time",
                                         "sim_total_time",
                                         "pic_time",
                                         "night_time",
                                         "cross_country",
                                         "actual_instrument",
                                         "sim_instrument",
                                         "taxi_out_time",
                                         "max_sim_rate",
                                         "was_compressed",
                                         "was_manipulated",
                                         "paused_time",
                                         "day_landings",
                                         "night_landings",
                                         "full_stops",
                                         "touch_and_gos",
                                         "go_arounds",
                                         "approaches",
                                         "holds",
                                         "touchdown_rate",
                                         "touchdown_gforce",
                                         "touchdown_lat",
                                         "touchdown_lon",
                                         "touchdown_heading",
                                         "touchdown_pitch",
                                         "touchdown_bank",
                                         "centerline_dev_m",
                                         "rotation_lat",
                                         "rotation_lon",
                                         "rotation_heading",
                                         "liftoff_lat",
                                         "liftoff_lon",
                                         "liftoff_heading",
                                         "simulator",
                                         "flight_rules",
                                         "online_network",
                                         "source",
                                         "connector_version",
                                         "simbrief_ofp",
                                         "ai_debrief",
                                         "departure_metar",
                                         "arrival_metar",
                                         "phases",
                                         "phases_raw",
                                         "telemetry",
                                         "landing_trail",
                                         "remarks",
                                         "landing_analysis",
                                         "takeoff_analysis",
                                         "approach_stability",
                                         "landing_quality",
                                         "navdata_source",
                                         "landing_trajectory",
                                         "takeoff_trajectory",
                                         "trail_segments"};
  // Comparing the lists as a whole makes a missing, an extra and a moved key fail alike.
  EXPECT_EQ(keys, want);
  // Shows that the weather was embedded as real JSON. A quoted text would arrive here as a string.
  EXPECT_TRUE(doc["arrival_metar"].is_array());
  EXPECT_EQ(doc["simbrief_ofp"]["fetched_at"], "2024-05-01T08:30:00.123456789Z");
  EXPECT_EQ(doc["simbrief_ofp"]["waypoints"].size(), 2u);
}

// Within a plan, omission depends on the member. Empty texts such as "destination" and zero
// numbers are still written, while the runways, SID, STAR, approach type, waypoints and raw plan
// have no key until they hold something. A time that was not set appears as the first instant of
// year 1, not as null.
TEST(EntryJSON, PlanMembersOmittedWhenEmpty) {
  SimBriefOFP plan;
  plan.SimBriefID = "1";
  plan.Origin = "EDDF";
  EXPECT_EQ(json::toJSON(plan),
            R"({"simbrief_id":"1","fetched_at":"0001-01-01T00:00:00Z","origin":"EDDF","destination":"",)"
            R"("alternate":"","route":"","distance_nm":0,"aircraft_icao":"","airline":"",)"
            R"("flight_number":"","cost_index":0,"cruise_fl":0,"cruise_mach":0,"cruise_ias":0,"zfw":0,)"
            R"("tow":0,"ldw":0,"payload":0,"fuel_block":0,"fuel_trip":0,"fuel_reserve":0,)"
            R"("fuel_alternate":0,"fuel_contingency":0,"fuel_taxi":0,"time_block":0,"time_flight":0,)"
            R"("time_taxi_out":0,"time_taxi_in":0,"time_climb":0,"time_cruise":0,"time_descent":0,)"
            R"("dep_metar":"","arr_metar":""})");
}

// The two block times have different units, as their keys say: planned in minutes, actual in
// hours. The sample is consistent: 2.5 h are 150 min, 10 more than the planned 140.
TEST(EntryJSON, ComparisonKeys) {
  EXPECT_EQ(json::toJSON(FlightComparison{140, 2.5, 10, 5200, "DCT", 360}),
            R"({"planned_block_min":140,"actual_block_hours":2.5,"time_diff_min":10,)"
            R"("planned_fuel_lbs":5200,"planned_route":"DCT","planned_cruise_fl":360})");
}

// An entry with nothing set must still be readable and come back equal to a default Entry.
TEST(EntryJSON, MinimalEntryRoundTrip) {
  const std::string text = entryToJSON(Entry{});
  EXPECT_EQ(text.find("taxi_out_time"), std::string::npos);
  EXPECT_NE(text.find(R"("date":"0001-01-01T00:00:00Z")"), std::string::npos);
  EXPECT_NE(text.find(R"("approaches":null)"), std::string::npos);
  // The closing brace belongs to the searched text. It proves that nothing follows "remarks", so
  // the analyses, the landing quality, the trajectories and the trail segments are left out when
  // empty.
  EXPECT_NE(text.find(R"("phases":null,"phases_raw":null,"telemetry":null,"landing_trail":null,"remarks":""})"),
            std::string::npos);
  auto back = entryFromJSON(text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, Entry{});
}

// Lets entries with more or fewer members than this code knows still load. Unknown members are
// skipped at each level, in the entry, in a list element and in a nested object, even if they hold
// nested values themselves. Missing ones keep their default. The keys also come in another order
// than the writer's, as landing_trail stands before simbrief_ofp.
TEST(EntryJSON, MissingAndUnknownMembers) {
  auto e = entryFromJSON(
      R"({"id":"a","future_field":{"x":[1,2,{"y":null}]},"landing_trail":[{"speed":120,"wind":"270/10"}],)"
      R"("simbrief_ofp":{"origin":"EDDF","new_thing":true,"waypoints":[{"ident":"X","extra":1}]},)"
      R"("landing_quality":{"score":80,"grade":"A"}, "taxi_out_time":null, "approaches":null})");
  ASSERT_TRUE(e.has_value()) << e.error().message;
  EXPECT_EQ(e->ID, "a");
  ASSERT_TRUE(e->LandingTrail.has_value());
  ASSERT_EQ(e->LandingTrail->size(), 1u);
  EXPECT_EQ((*e->LandingTrail)[0].Speed, 120);
  EXPECT_EQ(e->SimBriefOFP->Origin, "EDDF");
  EXPECT_EQ(e->SimBriefOFP->Waypoints.at(0).Ident, "X");
  EXPECT_EQ(e->LandingQuality->Score, 80);
  // For an optional member an explicit null means no value, not 0.
  EXPECT_FALSE(e->TaxiOutTime.has_value());
  EXPECT_FALSE(e->Approaches.has_value());
  // This key is missing from the input, and the result is the same as for the explicit null of
  // "approaches".
  EXPECT_FALSE(e->Phases.has_value());
  EXPECT_EQ(e->Date, Instant{});
  EXPECT_EQ(e->Source, "");
}

TEST(EntryJSON, MetarDocumentIsWrittenBackAsTheSameObject) {
  auto e = entryFromJSON(R"({"departure_metar": {"station": "EDDF", "wind": [270, 10.50]}, "arrival_metar": null})");
  ASSERT_TRUE(e.has_value()) << e.error().message;
  const std::string text = entryToJSON(*e);
  // The spaces and the 10.50 have to survive, so the document must be carried as text and not
  // rebuilt from parsed values. "phases" follows directly because the null arrival weather was
  // read as empty and is left out again.
  EXPECT_NE(text.find(R"("departure_metar":{"station": "EDDF", "wind": [270, 10.50]},"phases")"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("arrival_metar"), std::string::npos);
}

// A broken simulator value must not cost the flight: it is written as null and reads as 0.
TEST(EntryJSON, NonFiniteNumbersAreWrittenAsNullAndReadAsZero) {
  // JSON has no spelling for NaN or infinity. Printed as they are, they would make the whole entry
  // unreadable, as the NaNLiteral and InfinityLiteral cases below show.
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  Entry e = goldenEntry();
  e.TouchdownRate = nan;
  e.TaxiOutTime = inf;
  (*e.LandingTrail)[0].Speed = -inf;
  (*e.Phases)[0].AltAGL = nan;  // a member omitted when 0 is still written: NaN is not 0
  // goldenEntry has no landing analysis, so emplace first creates one and then a single member of
  // it is broken.
  e.LandingAnalysis.emplace().RolloutDistM = nan;

  const std::string text = entryToJSON(e);
  EXPECT_TRUE(nlohmann::json::accept(text)) << text;
  EXPECT_NE(text.find(R"("touchdown_rate":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("taxi_out_time":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("alt_agl":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("rollout_dist_m":null)"), std::string::npos);

  auto back = entryFromJSON(text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(back->TouchdownRate, 0);
  // The exception to reading as 0: TaxiOutTime is optional, and null gives it no value. The
  // infinity is therefore gone after a round trip, not turned into a taxi time of 0.
  EXPECT_FALSE(back->TaxiOutTime.has_value());
  EXPECT_EQ((*back->LandingTrail)[0].Speed, 0);
  EXPECT_EQ((*back->Phases)[0].AltAGL, 0);
  EXPECT_EQ(back->LandingAnalysis->RolloutDistM, 0);
  // The rest of the flight has to survive the broken numbers. The entries can't be compared as a
  // whole here, since the values differ and NaN is not equal even to itself.
  EXPECT_EQ(back->ID, e.ID);
}

TEST(EntryJSON, BrokenTextIsStillValidJSON) {
  Entry e;
  // The bytes FF and FE cannot occur in UTF-8. Each one is replaced by its own U+FFFD, encoded as
  // EF BF BD, so two replacement characters are expected after reading.
  e.AircraftModel = "Cessna 172 \xff\xfe Skyhawk";
  // The explicit length is needed to get past the zero byte; built from the bare literal, the
  // string would end right before it. Both control characters have to be escaped in the text and
  // come back unchanged.
  e.Remarks = std::string("ctl\x01\0end", 7);
  // Not valid JSON, so it can't be embedded as it is without breaking the entry. It is written as
  // a JSON string instead, and reading keeps the quotes: {broken comes back as "{broken", which is
  // itself a valid document and can be embedded from then on.
  e.DepartureMetar.text = "{broken";
  const std::string text = entryToJSON(e);
  EXPECT_TRUE(nlohmann::json::accept(text)) << text;
  auto back = entryFromJSON(text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(back->AircraftModel, "Cessna 172 \xEF\xBF\xBD\xEF\xBF\xBD Skyhawk");
  EXPECT_EQ(back->Remarks, e.Remarks);
  EXPECT_EQ(back->DepartureMetar.text, R"("{broken")");
}

// The name becomes part of the test's name, so it has to be unique and made of letters and digits.
// The error is the full message, compared exactly, which means that rewording a message in the
// reader requires a change in the table.
struct BadEntryCase {
  std::string name;
  std::string json;
  std::string error;
};

class BadEntryTest : public ::testing::TestWithParam<BadEntryCase> {};

TEST_P(BadEntryTest, ClearError) {
  auto e = entryFromJSON(GetParam().json);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().message, GetParam().error);
  EXPECT_TRUE(e.error().Is(ErrorKind::Invalid));
}

// Offsets count bytes from 0 and point at the start of the offending value. In NestedWrongType,
// {"landing_trail": takes 17 bytes, [{ two and "speed": eight, so the string starts at 27. The
// member named is the innermost one, "speed" and not "landing_trail". TrailingGarbage points at
// 10, right behind the ten bytes of the first object. NaNInMetar shows that a weather document is
// checked during reading although it is kept as text.
INSTANTIATE_TEST_SUITE_P(
    Table, BadEntryTest,
    ::testing::Values(
        BadEntryCase{"NotAnObject", R"([{"id":"x"}])", "decode entry: expected an object, found an array at offset 0"},
        BadEntryCase{"Null", "null", "decode entry: expected an object, found null at offset 0"},
        BadEntryCase{"NestedWrongType", R"({"landing_trail":[{"speed":"fast"}]})",
                     R"(decode entry: member "speed": expected a number, found a string at offset 27)"},
        BadEntryCase{"FractionalCount", R"({"full_stops":1.5})",
                     R"(decode entry: member "full_stops": expected a whole number at offset 14)"},
        BadEntryCase{"HugeCount", R"({"holds":123456789012345678901234567890})",
                     R"(decode entry: member "holds": whole number out of range at offset 9)"},
        BadEntryCase{"HugeDecimal", R"({"touchdown_rate":1e999})",
                     R"(decode entry: member "touchdown_rate": number out of range at offset 18)"},
        BadEntryCase{
            "NaNLiteral", R"({"touchdown_rate":NaN})",
            R"(decode entry: member "touchdown_rate": expected a number, found invalid character 'N' at offset 18)"},
        BadEntryCase{"InfinityLiteral", R"({"pic_time":Infinity})",
                     R"(decode entry: member "pic_time": expected a number, found invalid character 'I' at offset 12)"},
        BadEntryCase{"NaNInMetar", R"({"departure_metar":{"t":NaN}})",
                     R"(decode entry: member "t": expected a value, found invalid character 'N' at offset 24)"},
        BadEntryCase{"DateAsNumber", R"({"date":1714557600})",
                     R"(decode entry: member "date": expected an RFC 3339 time, found a number at offset 8)"},
        BadEntryCase{
            "DateOutOfRange", R"({"date":"9999-12-31T23:59:59Z"})",
            R"(decode entry: member "date": parse time "9999-12-31T23:59:59Z": year out of range at offset 8)"},
        BadEntryCase{"ListAsObject", R"({"approaches":{}})",
                     R"(decode entry: member "approaches": expected an array, found an object at offset 14)"},
        BadEntryCase{"PlanAsList", R"({"simbrief_ofp":[]})",
                     R"(decode entry: member "simbrief_ofp": expected an object, found an array at offset 16)"},
        BadEntryCase{"FlagAsText", R"({"was_compressed":"true"})",
                     R"(decode entry: member "was_compressed": expected true or false, found a string at offset 18)"},
        BadEntryCase{"TrailingGarbage", R"({"id":"x"}{})",
                     "decode entry: unexpected text after the value at offset 10"}),
    [](const auto& info) { return info.param.name; });

// A reader that calls itself for each bracket could exhaust the stack on this input. The three
// keys take different ways through the reader: an unknown member that is skipped, a document kept
// as text, and a typed list.
TEST(EntryJSONBadInput, DeeplyNestedGarbageIsAnError) {
  const std::string deep(100000, '[');
  for (const std::string key : {"future", "departure_metar", "phases"}) {
    auto e = entryFromJSON("{\"" + key + "\":" + deep);
    ASSERT_FALSE(e.has_value()) << key;
  }
  auto e = entryFromJSON(R"({"future":)" + deep);
  // The brackets are never closed, so an error alone would prove little. The message shows that
  // the depth limit stopped the reader and not the end of the text.
  EXPECT_NE(e.error().message.find("nesting too deep"), std::string::npos) << e.error().message;
}

// The text is one object and is complete only with its last brace, so each shorter prefix has to
// fail, from the empty text at n = 0 to the one that lacks just that brace. Using fullEntry puts
// cuts inside every kind of nested value it holds.
TEST(EntryJSONBadInput, EveryTruncationIsAnError) {
  const std::string text = entryToJSON(fullEntry());
  for (std::size_t n = 0; n < text.size(); ++n) {
    // The view ends in the middle of a larger buffer. A reader that looked past the end would find
    // the valid rest there instead of a terminating zero.
    auto e = entryFromJSON(std::string_view(text).substr(0, n));
    ASSERT_FALSE(e.has_value()) << "cut at " << n;
    ASSERT_FALSE(e.error().message.empty());
  }
}

TEST(EntryJSONBadInput, MutatedInputNeverCrashesAndWhatReadsBackIsStable) {
  const std::string text = entryToJSON(fullEntry());
  // Mostly characters that mean something in JSON, so that edits often yield text that is nearly
  // valid and gets deep into the reader. The last byte is invalid in UTF-8.
  constexpr std::string_view alphabet = "{}[]\",:0123456789.eE-+ntrufalsx\\u\xff";
  // The fixed seed gives the same inputs on each run, so a failure can be repeated. The standard
  // defines the output of mt19937 exactly, and taking remainders avoids the distribution classes,
  // whose results differ between libraries.
  std::mt19937 rng(5);
  int accepted = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string mutated = text;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < edits; ++k) {
      mutated[rng() % mutated.size()] = alphabet[rng() % alphabet.size()];
    }
    auto e = entryFromJSON(mutated);
    // Being refused is a fine outcome for a damaged text. What follows concerns the ones that were
    // accepted.
    if (!e) continue;
    ++accepted;
    // Whatever was accepted writes out as valid JSON that reads back to the same entry.
    const std::string again = entryToJSON(*e);
    auto back = entryFromJSON(again);
    ASSERT_TRUE(back.has_value()) << back.error().message << "\n" << mutated;
    // Compares the two written texts, not the mutated input, since the first write may normalise
    // it, for example by replacing an invalid byte. After that nothing may change any more.
    ASSERT_EQ(entryToJSON(*back), again);
  }
  // Without this the test would also pass if the reader refused every input and the checks in the
  // loop were never reached.
  EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace vorna::logbook
