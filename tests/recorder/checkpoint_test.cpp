// The flight checkpoint: its file form, loading with its rejections, and a flight resumed from it
// by a new recorder, against the same flight recorded without the interruption.

#include "telemetry/checkpoint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>

#include "core/files.h"
#include "logbook/pending_flights.h"
#include "recorder_fixture.h"
#include "telemetry/recorder.h"

namespace vorna::telemetry::rectest {
namespace {

namespace fsys = std::filesystem;

// The cast to the clock's own duration keeps fractions of a second, so 0.25 after noon is later
// written as 20:00:00.25Z. A negative count goes back in time, which the stale-file test uses.
Instant after(Instant t, double seconds) {
  return t + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

// Only phase, time and position vary between records; altitude, speed, heading and the rest are
// fixed. Number and name come from the same enum value, so the two agree in every record built
// here.
aviation::PhaseRecord phaseRecord(Phase p, Instant t, double lat, double lon) {
  aviation::PhaseRecord r;
  r.Phase = static_cast<std::int64_t>(p);
  r.PhaseName = std::string(String(p));
  r.Timestamp = t;
  r.AltMSL = 1433.5;
  r.AltAGL = 1000.25;
  r.Speed = 95.5;
  r.Heading = 340;
  r.Latitude = lat;
  r.Longitude = lon;
  r.Flaps = 0.5;
  r.Gear = 1;
  return r;
}

// Every field set to a value of its own.
FlightCheckpoint fullCheckpoint() {
  FlightCheckpoint cp;
  cp.StartedAt = after(kSeattleNoon, 0.25);
  cp.DepartureICAO = "KSEA";
  cp.AircraftType = "B738";
  cp.AircraftModel = "Boeing 737-800";
  cp.AircraftReg = "N738VA";
  cp.Category = "Airplane";
  cp.EngineType = "Jet";
  cp.SimName = "MSFS2024";
  // Other tests rely on these exact points: the summary line must say trail_pts=3, and the
  // corrupt-file cases search the encoded text for [47.5,-122.31].
  cp.Trail = {{47.449001, -122.308998}, {47.5, -122.31}, {47.6123456, -122.3333333}};
  cp.Phases = {phaseRecord(Phase::Takeoff, after(kSeattleNoon, 60), 47.45, -122.31),
               phaseRecord(Phase::Climb, after(kSeattleNoon, 95.5), 47.47, -122.32)};
  // In hours this is 1234.5 / 3600 = 0.343, which the stale-flight test expects to see as 0.3 in
  // the closed entry.
  cp.RealTimeSec = 1234.5;
  cp.SimTimeSec = 2469;
  cp.NightSec = 10.75;
  // The counts agree with each other: two day landings and one night landing make three, the same
  // as one touch-and-go and two full stops.
  cp.DayLandings = 2;
  cp.NightLandings = 1;
  cp.TouchAndGos = 1;
  cp.GoArounds = 3;
  cp.FullStops = 2;
  // The last position repeats the last trail point, as the two describe the same moment.
  cp.LastLat = 47.6123456;
  cp.LastLon = -122.3333333;
  cp.LastAlt = 11000.5;
  // 1300.125 s after 20:00:00 is 20:21:40.125. The fraction has to survive the file, while the log
  // line shows whole seconds only.
  cp.CheckpointAt = after(kSeattleNoon, 1300.125);
  cp.Rotation = TakeoffPoint{47.451, -122.309, 340.5, 142.25};
  cp.PositiveRate = TakeoffPoint{47.455, -122.3095, 341, 151};
  cp.WasInTakeoff = true;
  cp.FlightID = "5f0c6a52-8d1e-4a3b-9c7d-0e1f2a3b4c5d";
  cp.Callsign = "VOR12";
  cp.FlightRules = "IFR";
  cp.FlightRulesManual = true;
  cp.Remarks = "gusty";
  cp.TaxiOutTime = 0.12;
  // 300.5 s is 0.083 h, which comes out as 0.1 h of instrument time when the flight is closed.
  cp.ImcSec = 300.5;
  // The half is deliberate material for rounding: the closed flight's landing rate is expected as
  // the whole number 213.
  cp.TouchdownFPM = 212.5;
  cp.TouchdownG = 1.31;
  cp.PeakG = 1.12;
  cp.LastLandingAt = after(kSeattleNoon, 1200);
  cp.Touchdown = TouchdownPoint{47.46, -122.307, 339.5, 3.25, -1.5};
  cp.Approaches = {aviation::Approach{"ILS", "KSEA", "16L"}};
  cp.Telemetry = {phaseRecord(Phase::Climb, after(kSeattleNoon, 100), 47.48, -122.32)};
  aviation::LandingPoint lp;
  lp.Timestamp = after(kSeattleNoon, 61);
  lp.Latitude = 47.4501;
  lp.Longitude = -122.3101;
  // Three equal points are enough, since the tests look at how many there are and at the indices
  // the segments hold into this list.
  cp.LandingTrail = {lp, lp, lp};
  cp.TrailSegments = {aviation::TrailSegment{"departure_takeoff", 0, 0, 2}};
  cp.OpenSegment = "approach";
  // An index into the landing trail. With three points, 2 is the last one, so the open approach
  // has only just begun.
  cp.OpenSegmentStart = 2;
  // The open approach belongs to event 1, the finished departure segment to event 0. The
  // stale-flight test finds this number again on the approach once it is closed.
  cp.LandingEventIdx = 1;
  logbook::SimBriefOFP plan;
  plan.Origin = "KSEA";
  plan.Destination = "KPDX";
  cp.OFP = plan;
  return cp;
}

// Checks the file form from two sides: the decoded value must equal the original, and the text
// itself must keep the key names, order and number format that files already on disk depend on.
TEST(CheckpointFile, RoundTripKeepsEveryField) {
  const FlightCheckpoint cp = fullCheckpoint();
  const std::string text = encodeCheckpoint(cp);
  auto back = decodeCheckpoint(text);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(*back, cp);
  // Encoding the decoded value again must give the same text byte for byte, so saving and loading
  // repeatedly cannot make a flight drift.
  EXPECT_EQ(encodeCheckpoint(*back), text);
  // Members in the file's order, compact, trail points as pairs.
  const char* keys[] = {"started_at",
                        "departure_icao",
                        "aircraft_type",
                        "aircraft_model",
                        "aircraft_reg",
                        "category",
                        "engine_type",
                        "sim_name",
                        "trail",
                        "phases",
                        "real_time_sec",
                        "sim_time_sec",
                        "night_sec",
                        "day_landings",
                        "night_landings",
                        "touch_and_gos",
                        "go_arounds",
                        "full_stops",
                        "last_lat",
                        "last_lon",
                        "last_alt",
                        "checkpoint_at",
                        "rotation",
                        "positive_rate",
                        "was_in_takeoff",
                        "flight_id",
                        "callsign",
                        "flight_rules",
                        "flight_rules_manual",
                        "remarks",
                        "taxi_out_h",
                        "imc_sec",
                        "touchdown_fpm",
                        "touchdown_g",
                        "peak_g",
                        "last_landing_at",
                        "touchdown",
                        "approaches",
                        "telemetry",
                        "landing_trail",
                        "trail_segments",
                        "open_segment",
                        "open_segment_start",
                        "landing_event_idx",
                        "ofp"};
  // Each search starts where the previous key was found, so a top-level key written too early is
  // passed over and the search for it fails or has to match further on. The order in the list is
  // therefore part of the check.
  std::size_t at = 0;
  for (const char* k : keys) {
    // The quotes and the colon belong to the pattern so that a key cannot match a longer one:
    // touchdown would otherwise be found in touchdown_fpm.
    const auto found = text.find("\"" + std::string(k) + "\":", at);
    ASSERT_NE(found, std::string::npos) << k;
    at = found;
  }
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // Coordinates are written in their short decimal form, 47.5 and not 47.500000, which matters for
  // the size of a file holding tens of thousands of points.
  EXPECT_NE(text.find("\"trail\":[[47.449001,-122.308998],[47.5,-122.31],"), std::string::npos) << text;
  EXPECT_NE(text.find("\"started_at\":\"2024-06-15T20:00:00.25Z\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"rotation\":{\"lat\":47.451,\"lon\":-122.309,\"heading\":340.5,\"speed\":142.25}"),
            std::string::npos)
      << text;
}

// Two kinds of nothing are written differently: an empty trail or phase list stays in the file as
// null, while an unset takeoff point or a false takeoff flag leaves no key at all. Both must read
// back as they were.
TEST(CheckpointFile, EmptyListsAreNullAndAbsentCaptureIsLeftOut) {
  FlightCheckpoint cp = fullCheckpoint();
  cp.Trail.clear();
  cp.Phases.clear();
  cp.Rotation.reset();
  cp.PositiveRate.reset();
  cp.WasInTakeoff = false;
  const std::string text = encodeCheckpoint(cp);
  EXPECT_NE(text.find("\"trail\":null,\"phases\":null,"), std::string::npos) << text;
  // The bare word is searched for, without quotes or colon, so that no trace of the key is
  // accepted anywhere in the text.
  EXPECT_EQ(text.find("rotation"), std::string::npos);
  EXPECT_EQ(text.find("positive_rate"), std::string::npos);
  EXPECT_EQ(text.find("was_in_takeoff"), std::string::npos);
  auto back = decodeCheckpoint(text);
  ASSERT_TRUE(back.has_value());
  // Null lists have to come back as empty ones and missing members as unset or false, or this
  // comparison fails.
  EXPECT_EQ(*back, cp);
}

// Gives each test a directory named after the test, so that different tests can run at the same
// time without touching each other's file. It is created before the test body and removed with
// everything in it afterwards, also when the test failed.
class CheckpointLoadTest : public ::testing::Test {
 protected:
  fsys::path file() const { return dir / kCheckpointFileName; }
  // Writes raw text past the encoder, to put files on disk that the program itself would not
  // produce. Binary mode keeps the bytes unchanged on every platform, and the temporary stream is
  // closed at the end of the statement, so a load that follows sees the whole text.
  void write(const std::string& text) const { std::ofstream(file(), std::ios::binary) << text; }
  // The time is passed in, so a test decides how old the file is without waiting or changing its
  // timestamps.
  std::optional<FlightCheckpoint> load(Instant now) { return loadCheckpoint(dir.string(), now); }

  vorna::telemetry::rectest::LogCapture logs;
  fsys::path dir = fsys::temp_directory_path() /
                   ("vorna-checkpoint-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  CheckpointLoadTest() { fsys::create_directories(dir); }
  ~CheckpointLoadTest() override { fsys::remove_all(dir); }
};

// Having no checkpoint is the ordinary case at a start, so it must not leave a line in the log
// that looks like a problem.
TEST_F(CheckpointLoadTest, MissingFileIsNoneWithoutAWord) {
  EXPECT_FALSE(load(kSeattleNoon));
  EXPECT_TRUE(logs.Text().empty()) << logs.Text();
}

TEST_F(CheckpointLoadTest, RecentFileIsRestoredWithItsSummaryLine) {
  const FlightCheckpoint cp = fullCheckpoint();
  ASSERT_TRUE(writeCheckpoint(dir.string(), cp));
  // 23 h 59 min is 86340 s, one minute inside the 24 h limit. The stale test uses one minute
  // beyond it.
  auto loaded = load(after(cp.CheckpointAt, 23 * 3600 + 59 * 60));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, cp);
  // Loading does not consume the file. If the program dies again before the next save, the flight
  // can still be resumed from it.
  EXPECT_TRUE(fsys::exists(file()));
  const auto lines = logs.Lines("restoring flight from checkpoint");
  ASSERT_EQ(lines.size(), 1u);
  for (const char* field :
       {"departure=KSEA", "aircraft=B738", "real_sec=1234.5", "trail_pts=3", "checkpoint=\"2024-06-15T20:21:40Z\""}) {
    EXPECT_NE(lines[0].find(field), std::string::npos) << lines[0];
  }
}

// A stale file is thrown away only when its flight never left the ground; a flight that flew is
// handed back to be closed and stored, and its file stays until then.
TEST_F(CheckpointLoadTest, StaleFileIsRemovedOnlyWhenItsFlightNeverFlew) {
  // Taxi and takeoff records alone do not count as having flown. The full checkpoint also has a
  // climb, which does, so the phase list is replaced as a whole.
  FlightCheckpoint groundOnly = fullCheckpoint();
  groundOnly.Phases = {phaseRecord(Phase::Taxi, after(kSeattleNoon, 30), 47.45, -122.31),
                       phaseRecord(Phase::Takeoff, after(kSeattleNoon, 60), 47.45, -122.31)};
  // Both counts must be cleared, because a counted landing is by itself enough to show that the
  // flight flew.
  groundOnly.DayLandings = groundOnly.NightLandings = 0;
  FlightCheckpoint landedOnly = groundOnly;  // its phase records lost, its landing counted
  landedOnly.DayLandings = 1;
  const struct {
    const char* name;
    FlightCheckpoint cp;
    bool kept;
  } cases[] = {{"flew", fullCheckpoint(), true}, {"landed", landedOnly, true}, {"never flew", groundOnly, false}};
  for (const auto& c : cases) {
    // The limit works in both directions: a checkpoint dated more than 24 h ahead of the clock, as
    // after the clock was set back, is treated like one that is too old.
    for (double age : {24 * 3600.0 + 60, -(24 * 3600.0 + 60)}) {
      // Written anew for each age, since the load before may have removed it.
      ASSERT_TRUE(writeCheckpoint(dir.string(), c.cp));
      auto loaded = load(after(c.cp.CheckpointAt, age));
      EXPECT_EQ(loaded.has_value(), c.kept) << c.name << " " << age;
      EXPECT_EQ(fsys::exists(file()), c.kept) << c.name << " " << age;
      if (loaded) {
        // A stale flight is returned just as a fresh one is, so the caller has to ask isStale to
        // know whether to resume it or to close it.
        EXPECT_TRUE(isStale(*loaded, after(c.cp.CheckpointAt, age))) << c.name;
      }
    }
  }
  // Three cases at two ages make six loads: two for the flight that never flew, four for the two
  // that did.
  EXPECT_EQ(logs.Lines("flight checkpoint is stale (>24h), discarding").size(), 2u);
  EXPECT_EQ(logs.Lines("flight checkpoint is stale (>24h), closing the flight as it stood").size(), 4u);
}

// Files no flight can be resumed from: each is removed with the corrupt message, never restored.
TEST_F(CheckpointLoadTest, CorruptFilesAreRemoved) {
  const std::string good = encodeCheckpoint(fullCheckpoint());
  // Changes the first occurrence only. The text looked for must be present, otherwise a case would
  // not be testing the damage it is named for.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  // Some cases break the JSON, others keep it valid with a value that cannot be used. In the case
  // of the later program's type, the object opened for the trail takes in all the members after it
  // and is closed by the old final brace; the brace appended then closes the outer object, so only
  // the type is wrong.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"not json", "flight in progress"},
      {"empty", ""},
      {"truncated", good.substr(0, good.size() / 2)},
      {"cut inside the trail", good.substr(0, good.find("[47.5"))},
      {"not an object", "[1,2,3]"},
      {"NaN literal", replaced("\"real_time_sec\":1234.5", "\"real_time_sec\":NaN")},
      {"infinite number", replaced("\"real_time_sec\":1234.5", "\"real_time_sec\":1e999")},
      {"negative time", replaced("\"sim_time_sec\":2469", "\"sim_time_sec\":-5")},
      {"latitude off the globe", replaced("\"last_lat\":47.6123456", "\"last_lat\":147.6")},
      {"rotation off the globe", replaced("\"lat\":47.451", "\"lat\":-91")},
      {"text where a number belongs", replaced("\"day_landings\":2", "\"day_landings\":\"two\"")},
      {"a trail point with one number", replaced("[47.5,-122.31]", "[47.5]")},
      {"a later program's type for a known key", replaced("\"trail\":[", "\"trail\":{\"v\":2,\"p\":[") + "}"},
      {"trailing garbage", good + "}"},
  };
  for (const auto& c : cases) {
    write(c.text);
    EXPECT_FALSE(load(kSeattleNoon)) << c.name;
    EXPECT_FALSE(fsys::exists(file())) << c.name;
  }
  // One message for each case shows that every file was rejected as corrupt and not, for instance,
  // as stale.
  EXPECT_EQ(logs.Lines("corrupt flight checkpoint, ignoring").size(), std::size(cases));
  EXPECT_TRUE(logs.Lines("restoring flight from checkpoint").empty());
}

// A newer program may add members; what this one knows is still read.
TEST_F(CheckpointLoadTest, UnknownMembersAreSkipped) {
  const FlightCheckpoint cp = fullCheckpoint();
  std::string text = encodeCheckpoint(cp);
  // Position 1 is just behind the opening brace, so the unknown members come before all known
  // ones. The nested object and array check that skipping consumes a whole value and not just its
  // first token.
  text.insert(1, "\"version\":7,\"fuel\":{\"kg\":[1,2]},");
  write(text);
  auto loaded = load(cp.CheckpointAt);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, cp);
}

// Null numbers (how a broken sensor value is written) read as 0; a trail point at 0,0 or null is
// dropped rather than drawn from the middle of the ocean.
TEST_F(CheckpointLoadTest, NullValuesReadAsZeroAndBadTrailPointsAreDropped) {
  FlightCheckpoint cp = fullCheckpoint();
  cp.NightSec = std::numeric_limits<double>::quiet_NaN();
  // The bad point goes between two good ones, to show that dropping it closes the gap instead of
  // ending the trail there.
  cp.Trail.insert(cp.Trail.begin() + 1, {std::numeric_limits<double>::quiet_NaN(), 10});
  cp.Trail.push_back({0, 0});
  write(encodeCheckpoint(cp));
  auto loaded = load(cp.CheckpointAt);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->NightSec, 0);
  // Three good points and two bad ones went in. The point at index 1 is again the original second
  // one, with latitude 47.5.
  EXPECT_EQ(loaded->Trail.size(), 3u);
  EXPECT_EQ(loaded->Trail[1].Lat, 47.5);
}

// Fails a write in two ways, with no directory to write into and with a target that cannot be
// replaced. Each must be reported as false, leave the earlier checkpoint as it was and leave no
// temporary file.
TEST_F(CheckpointLoadTest, FailedWriteLeavesThePreviousFile) {
  const FlightCheckpoint cp = fullCheckpoint();
  ASSERT_TRUE(writeCheckpoint(dir.string(), cp));
  EXPECT_FALSE(writeCheckpoint((dir / "missing").string(), cp));
  fsys::create_directory(dir / "blocked");
  fsys::create_directory(dir / "blocked" / kCheckpointFileName);  // a directory where the file goes
  EXPECT_FALSE(writeCheckpoint((dir / "blocked").string(), cp));
  EXPECT_EQ(files::readAll(file()).value(), encodeCheckpoint(cp));
  for (const auto& e : fsys::directory_iterator(dir / "blocked")) {
    EXPECT_EQ(e.path().filename(), kCheckpointFileName) << "temporary file left behind";
  }
}

// ---- the recorder's side ----

class ResumeTest : public RecorderTest {
 protected:
  // A recorder like the fixture's, on its own data directory.
  std::unique_ptr<Recorder> newRecorder(const std::string& dir) {
    auto r = std::make_unique<Recorder>(testAirports(), dir);
    // The recorder reads the fixture's clock through this, so it follows simulated time and must
    // not outlive the test.
    r->SetClock([this] { return clock; });
    r->SetSimName("MSFS2024");
    r->SetConnectorVersion("1.1.15");
    return r;
  }

  // The same flight every time: a departure from KSEA, a cruise, a landing back near KSEA.
  FlightScript flight(const std::function<void(const sim::Frame&)>& sink) {
    // Setting the clock back to the start lets a second run in the same test produce the same
    // timestamps as the first.
    clock = kSeattleNoon;
    return FlightScript(kSeattleNoon, kKSEALat, kKSEALon, 340, [this, sink](const sim::Frame& f) {
      // The clock moves before the frame is handed on, so the recorder processing it already sees
      // the frame's own time.
      clock = f.Timestamp;
      sink(f);
    });
  }
  // Ends in level flight with the gear up, the point at which the tests save and change recorders.
  static void departAndClimb(FlightScript& s) {
    s.Parked(5).EnginesOn(5).Taxi(60, 10).Roll(20, 10, 70).Fly(60, 700, 75).Gear(0).Fly(150, 0, 100);
  }
  // Begins with the same level stretch that departAndClimb ends with, so the interruption falls
  // inside one cruise and not at a change of phase. The heading of 160 is the reverse of 340 and
  // brings the flight back, and the final parking is what ends the recording.
  static void cruiseAndLand(FlightScript& s) {
    s.Fly(150, 0, 100).Heading(160).Fly(200, 0, 100).Gear(1).Flaps(0.5).Fly(90, -500, 70).Fly(4, -300, 65);
    s.LandAndRoll(20, 8).Flaps(0).Taxi(30, 8).Parked(40);
  }

  fsys::path checkpointFile() const { return fsys::path(dataDir()) / kCheckpointFileName; }
};

// Compares phase sequences by name alone. A list that is absent gives the same empty result as an
// empty one.
std::vector<std::string> names(const std::optional<std::vector<aviation::PhaseRecord>>& list) {
  std::vector<std::string> out;
  for (const auto& r : list.value_or(std::vector<aviation::PhaseRecord>{})) out.push_back(r.PhaseName);
  return out;
}

// Flies the same script twice, once through a single recorder and once through two with a
// checkpoint between them, and expects the same logbook entry. Anything the checkpoint failed to
// carry would show up as a difference.
TEST_F(ResumeTest, ResumedFlightEndsLikeTheUninterruptedOne) {
  // Uninterrupted.
  auto reference = newRecorder("");
  FlightScript whole = flight([&](const sim::Frame& f) { reference->Process(f); });
  departAndClimb(whole);
  cruiseAndLand(whole);
  auto expected = reference->Completed().TryReceive();
  ASSERT_TRUE(expected);

  // Interrupted in cruise: the first recorder goes away after its save, a new one resumes.
  auto first = newRecorder(dataDir());
  // The script's callback reads this pointer for each frame, so the flight continues into the
  // second recorder without being started again. No frame may be sent between the first recorder's
  // end and the new assignment.
  Recorder* target = first.get();
  FlightScript s = flight([&](const sim::Frame& f) { target->Process(f); });
  departAndClimb(s);
  ASSERT_TRUE(first->SaveCheckpoint(dataDir()));
  first.reset();
  auto cp = loadCheckpoint(dataDir(), clock);
  ASSERT_TRUE(cp);
  auto second = newRecorder(dataDir());
  second->RestoreFromCheckpoint(*cp);
  EXPECT_EQ(second->State(), FlightState::Recording);
  EXPECT_EQ(second->Trail().size(), cp->Trail.size());
  target = second.get();
  cruiseAndLand(s);
  auto got = second->Completed().TryReceive();
  ASSERT_TRUE(got);
  // The flight must come out once. A second entry would mean that the part before and the part
  // after the interruption were stored separately.
  EXPECT_FALSE(second->Completed().TryReceive());
  EXPECT_FALSE(fsys::exists(checkpointFile()));

  EXPECT_EQ(got->Date, expected->Date);
  EXPECT_EQ(got->DepartureICAO, "KSEA");
  EXPECT_EQ(got->ArrivalICAO, expected->ArrivalICAO);
  EXPECT_EQ(got->AircraftType, expected->AircraftType);
  EXPECT_EQ(got->AircraftModel, expected->AircraftModel);
  EXPECT_EQ(got->AircraftReg, expected->AircraftReg);
  EXPECT_EQ(got->Category, expected->Category);
  EXPECT_EQ(got->EngineType, expected->EngineType);
  EXPECT_EQ(got->Simulator, "MSFS2024");
  // The clock stands still between the save and the resume, so the two totals can be compared
  // exactly.
  EXPECT_EQ(got->RealTotalTime, expected->RealTotalTime);
  EXPECT_EQ(got->SimTotalTime, expected->SimTotalTime);
  EXPECT_EQ(got->DayLandings, 1);
  EXPECT_EQ(got->FullStops, 1);
  EXPECT_EQ(got->TouchdownRate, expected->TouchdownRate);
  EXPECT_EQ(got->TouchdownLat, expected->TouchdownLat);
  EXPECT_EQ(got->TouchdownLon, expected->TouchdownLon);
  // The second recorder never saw the takeoff; these values can reach the entry only through the
  // checkpoint.
  EXPECT_EQ(got->RotationLat, expected->RotationLat);
  EXPECT_EQ(got->RotationHeading, expected->RotationHeading);
  EXPECT_EQ(got->LiftoffLat, expected->LiftoffLat);
  EXPECT_EQ(got->LiftoffLon, expected->LiftoffLon);
  // The resumed detector starts afresh and finds the cruise again: no record of its own.
  EXPECT_EQ(names(got->Phases), names(expected->Phases));
  EXPECT_EQ(names(got->PhasesRaw), names(expected->PhasesRaw));
  ASSERT_EQ(got->PhasesRaw->size(), expected->PhasesRaw->size());
  for (std::size_t i = 0; i < got->PhasesRaw->size(); ++i) {
    EXPECT_EQ((*got->PhasesRaw)[i].Timestamp, (*expected->PhasesRaw)[i].Timestamp) << i;
  }
}

// Before touch-and-goes closed their stretches on every way off the runway, a checkpoint saved in
// the circuit after one still had the touch's rollout open. Such a flight resumes, and its final
// landing becomes an event of its own.
TEST_F(ResumeTest, CheckpointWithTheTouchRolloutStillOpenResumes) {
  auto first = newRecorder(dataDir());
  Recorder* target = first.get();
  FlightScript s = flight([&](const sim::Frame& f) { target->Process(f); });
  departAndClimb(s);
  ASSERT_TRUE(first->SaveCheckpoint(dataDir()));
  first.reset();
  auto cp = loadCheckpoint(dataDir(), clock);
  ASSERT_TRUE(cp);
  // Guarantees that the start index computed below, the size less ten, stays positive.
  ASSERT_GT(cp->LandingTrail.size(), 10u);
  cp->OpenSegment = "landing_rollout";
  cp->OpenSegmentStart = static_cast<std::int64_t>(cp->LandingTrail.size()) - 10;
  // Goes through the file again instead of straight to the recorder, so the loader too must accept
  // a rollout left open.
  ASSERT_TRUE(writeCheckpoint(dataDir(), *cp));

  auto restored = loadCheckpoint(dataDir(), clock);
  ASSERT_TRUE(restored);
  auto second = newRecorder(dataDir());
  second->RestoreFromCheckpoint(*restored);
  target = second.get();
  cruiseAndLand(s);
  auto got = second->Completed().TryReceive();
  ASSERT_TRUE(got);
  std::string segments;
  for (const auto& seg : got->TrailSegments) {
    segments += (segments.empty() ? "" : " ") + seg.Type + "/" + std::to_string(seg.EventIdx);
  }
  // The old rollout is closed under event 0, and the later approach and rollout share event 1.
  // Without that step the final landing would be merged into the touch before it.
  EXPECT_EQ(segments, "departure_takeoff/0 landing_rollout/0 approach/1 landing_rollout/1");
}

// Nothing to save counts as success, so a caller does not report a failure while no flight is
// being recorded.
TEST_F(ResumeTest, SaveWhileIdleWritesNothing) {
  EXPECT_TRUE(rec.SaveCheckpoint(dataDir()));
  EXPECT_FALSE(fsys::exists(checkpointFile()));
}

TEST_F(ResumeTest, FlightInProgressIsSavedInTheBackgroundAndRemovedWhenItEnds) {
  FlightScript s = script();
  s.Parked(5).EnginesOn(5).Taxi(60, 10).Roll(20, 10, 70).Fly(60, 700, 75).Gear(0).Fly(100, 0, 100);
  ASSERT_EQ(rec.State(), FlightState::Recording);
  std::optional<FlightCheckpoint> saved;
  // The script runs in simulated time, but the save happens on another thread in real time. The
  // loop therefore polls for up to 1000 times 10 ms, about ten seconds, and stops at the first
  // file that decodes.
  for (int i = 0; i < 1000 && !saved; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (auto text = files::readAll(checkpointFile())) {
      if (auto cp = decodeCheckpoint(*text)) saved = std::move(*cp);
    }
  }
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->DepartureICAO, "KSEA");
  EXPECT_TRUE(saved->Rotation);
  EXPECT_FALSE(saved->Phases.empty());
  EXPECT_FALSE(saved->Trail.empty());
  EXPECT_GT(saved->RealTimeSec, 60);
  s.Gear(1).Flaps(0.5).Fly(90, -500, 70).Fly(4, -300, 65).LandAndRoll(20, 8).Taxi(30, 8).Parked(40);
  ASSERT_TRUE(completed());
  // Once the flight has ended, no background save may leave the file behind, or the next start
  // would resume a flight that is already complete.
  EXPECT_FALSE(fsys::exists(checkpointFile()));
  EXPECT_TRUE(logs.Lines("failed to save flight checkpoint").empty());
}

// The first frames after resuming decide whether the checkpoint's flight is the one in the
// simulator: same aircraft, within reach of where it was saved.
TEST_F(ResumeTest, FlightOfAnotherAircraftOrFromElsewhereIsDiscarded) {
  struct Case {
    const char* name;
    double minutesLater;
    double movedNM;  // north of the saved position
    const char* aircraft;
    bool kept;
  };
  // Distance is judged against the time away: 3 NM in half a minute and 60 NM in ten minutes both
  // need 360 knots and are accepted, while 100 NM in one minute would need 6000.
  const Case cases[] = {
      {"same aircraft close by", 0.5, 3, "C172", true},
      {"same aircraft after a long restart, flown on", 10, 60, "C172", true},
      {"far away a minute later", 1, 100, "C172", false},
      {"another aircraft", 0.5, 1, "B738", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = newRecorder(dataDir());
    FlightCheckpoint cp;
    cp.StartedAt = kSeattleNoon;
    cp.DepartureICAO = "KSEA";
    cp.AircraftType = "C172";
    cp.SimName = "MSFS2024";
    cp.Phases = {phaseRecord(Phase::Takeoff, kSeattleNoon, kKSEALat, kKSEALon),
                 phaseRecord(Phase::Climb, after(kSeattleNoon, 30), kKSEALat, kKSEALon)};
    cp.RealTimeSec = 600;
    cp.LastLat = kKSEALat;
    cp.LastLon = kKSEALon;
    cp.CheckpointAt = after(kSeattleNoon, 600);
    ASSERT_TRUE(writeCheckpoint(dataDir(), cp));
    clock = cp.CheckpointAt;
    // Restoring succeeds in all four cases; only the frames that follow can show that the flight
    // does not match. That is why the resumed message is expected four times below.
    r->RestoreFromCheckpoint(cp);

    clock = after(cp.CheckpointAt, c.minutesLater * 60);
    // One minute of latitude is one nautical mile, so dividing by 60 turns the distance into
    // degrees: 60 NM is one degree north.
    FlightScript s(clock, kKSEALat + c.movedNM / 60, kKSEALon, 0, [&](const sim::Frame& f) {
      clock = f.Timestamp;
      r->Process(f);
    });
    // Set before Fly, so that the frames it sends already carry the case's aircraft.
    s.frame().AircraftType = c.aircraft;
    s.frame().AircraftModel = c.aircraft;
    s.Fly(5, 0, 100);
    EXPECT_EQ(r->State(), c.kept ? FlightState::Recording : FlightState::Idle);
    EXPECT_EQ(fsys::exists(checkpointFile()), c.kept);
  }
  EXPECT_EQ(logs.Lines("teleport detected — discarding phantom flight").size(), 1u);
  EXPECT_EQ(logs.Lines("resumed flight belongs to another aircraft — discarding").size(), 1u);
  EXPECT_EQ(logs.Lines("phantom flight discarded").size(), 2u);
  EXPECT_EQ(logs.Lines("flight recording resumed").size(), std::size(cases));
}

// Killed on the taxi back: the resumed flight has flown already, so parking ends it as a flight
// rather than throwing it away as a recording that never left the ground.
TEST_F(ResumeTest, FlightResumedAfterItsLandingEndsWhenParked) {
  FlightCheckpoint cp;
  cp.StartedAt = kSeattleNoon;
  cp.DepartureICAO = "KSEA";
  cp.AircraftType = "C172";
  cp.SimName = "MSFS2024";
  cp.Phases = {phaseRecord(Phase::Takeoff, kSeattleNoon, kKSEALat, kKSEALon),
               phaseRecord(Phase::Climb, after(kSeattleNoon, 30), kKSEALat, kKSEALon),
               phaseRecord(Phase::Landing, after(kSeattleNoon, 1500), kKSEALat, kKSEALon),
               phaseRecord(Phase::Taxi, after(kSeattleNoon, 1530), kKSEALat, kKSEALon)};
  // Chosen to lie just below a rounding step: 1980 s is 0.55 h, so the minute flown after the
  // restart still gives 0.5, and counting the 20 s away as well would tip it to 0.6.
  cp.RealTimeSec = 1910;
  cp.SimTimeSec = 1910;
  cp.DayLandings = 1;
  cp.LastLat = kKSEALat;
  cp.LastLon = kKSEALon;
  cp.CheckpointAt = after(kSeattleNoon, 1910);
  clock = after(cp.CheckpointAt, 20);  // the connector restarts 20 s after the save
  rec.RestoreFromCheckpoint(cp);
  FlightScript s(clock, kKSEALat, kKSEALon, 90, [this](const sim::Frame& f) { feed(f); });
  s.Taxi(30, 8).Parked(40);
  auto e = completed();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->DayLandings, 1);
  // The checkpoint held a landing but no full stop. The resumed recorder has to add it when the
  // aircraft parks.
  EXPECT_EQ(e->FullStops, 1);
  EXPECT_EQ(e->DepartureICAO, "KSEA");
  EXPECT_EQ(e->ArrivalICAO, "KSEA");
  // Saved time plus the minute since the restart (0.547 h); with the 20 s away it would be 0.6.
  EXPECT_DOUBLE_EQ(e->RealTotalTime, 0.5);
  EXPECT_TRUE(logs.Lines("endFlight: discarding ghost recording (never airborne, no crash)").empty());
}

// A recording resumed while the simulator sits in its menu, that never left the ground, is a ghost.
TEST_F(ResumeTest, GroundOnlyRecordingResumedInTheMenuIsAGhost) {
  FlightCheckpoint cp;
  cp.StartedAt = kSeattleNoon;
  cp.DepartureICAO = "KSEA";
  cp.AircraftType = "C172";
  // Taxi is the only phase and no landing is counted, so nothing here shows that the aircraft was
  // ever in the air.
  cp.Phases = {phaseRecord(Phase::Taxi, kSeattleNoon, kKSEALat, kKSEALon)};
  cp.LastLat = kKSEALat;
  cp.LastLon = kKSEALon;
  cp.CheckpointAt = kSeattleNoon;
  ASSERT_TRUE(writeCheckpoint(dataDir(), cp));
  rec.RestoreFromCheckpoint(cp);
  sim::Frame menu;
  menu.Timestamp = after(kSeattleNoon, 5);
  // A frame saying that the simulator is not running ends the recording at once, without the
  // parking time other flights need.
  menu.SimRunning = false;
  feed(menu);
  EXPECT_EQ(rec.State(), FlightState::Idle);
  EXPECT_FALSE(completed());
  EXPECT_EQ(logs.Lines("endFlight: discarding ghost recording (never airborne, no crash)").size(), 1u);
  EXPECT_FALSE(fsys::exists(checkpointFile()));
}

// The rotation was captured before the restart and the positive rate was not yet. Each is restored
// on its own, and the log line tells which of them the checkpoint held.
TEST_F(ResumeTest, RestoredFlightKeepsTheCapturedTakeoff) {
  FlightCheckpoint cp;
  cp.StartedAt = kSeattleNoon;
  cp.AircraftType = "C172";
  cp.Phases = {phaseRecord(Phase::Takeoff, kSeattleNoon, kKSEALat, kKSEALon)};
  cp.Rotation = TakeoffPoint{47.451, -122.309, 340.5, 61};
  cp.WasInTakeoff = true;
  cp.CheckpointAt = kSeattleNoon;
  rec.RestoreFromCheckpoint(cp);
  EXPECT_EQ(rec.RotationIAS(), 61);
  EXPECT_EQ(logs.Lines("flight recording resumed").size(), 1u);
  const auto line = logs.Lines("flight recording resumed")[0];
  EXPECT_NE(line.find("has_rotation=true"), std::string::npos) << line;
  EXPECT_NE(line.find("has_positive_rate=false"), std::string::npos) << line;
  EXPECT_NE(line.find("resumed=true"), std::string::npos) << line;
}

// Stopping the connector keeps the flight for the next start instead of ending it half-way.
TEST_F(ResumeTest, ShutdownKeepsTheFlightInTheCheckpoint) {
  Context root;
  // The recorder is given the outer context while Run works on a child of it. Cancelling the outer
  // one stops the run and also marks the stop as a shutdown of the whole program.
  rec.KeepFlightOnShutdown(root);
  Context run = root.Child();
  sim::FrameQueue frames(10);
  std::thread runner([&] { rec.Run(run, frames); });
  // The queue holds ten frames and the script produces them faster than they are handled, so a
  // full queue is retried until there is room and no frame is lost.
  FlightScript queued(kSeattleNoon, kKSEALat, kKSEALon, 340, [&](const sim::Frame& f) {
    clock = f.Timestamp;
    while (frames.TrySend(f) == SendResult::Full) std::this_thread::yield();
  });
  queued.Parked(5).EnginesOn(5).Taxi(60, 10).Roll(20, 10, 70).Fly(60, 700, 75).Gear(0).Fly(60, 0, 100);
  while (!rec.LastFrame() || rec.LastFrame()->Timestamp != queued.Now()) std::this_thread::yield();
  // Checked only after the last queued frame has been handled; before that the recorder might
  // still be waiting for the flight to begin.
  ASSERT_EQ(rec.State(), FlightState::Recording);
  root.Cancel();
  // Reset must wait for the runner to finish, so that no other thread is still working on the
  // recorder.
  runner.join();
  // A reset would normally force the flight to its end and store it. After a shutdown it only
  // returns to idle, and the file remains for the next start.
  rec.Reset();
  EXPECT_FALSE(completed());
  EXPECT_EQ(rec.State(), FlightState::Idle);
  auto kept = loadCheckpoint(dataDir(), clock);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->DepartureICAO, "KSEA");
  EXPECT_EQ(logs.Lines("flight kept in checkpoint for the next start").size(), 1u);
  EXPECT_TRUE(logs.Lines("force-ending flight due to recorder reset").empty());
}

// A flight kept in a checkpoint nobody came back to within a day is not thrown away: it is ended
// where the file left it, with everything it held, and a remark tells the pilot why.
TEST_F(ResumeTest, StaleFlightThatFlewIsClosedAsItStood) {
  FlightCheckpoint cp = fullCheckpoint();
  // Moves the start of the open approach from the last of the three landing points to the first,
  // so the segment closed at the end spans the whole landing trail.
  cp.OpenSegmentStart = 0;
  clock = after(cp.CheckpointAt, 30 * 3600.0);
  ASSERT_TRUE(writeCheckpoint(dataDir(), cp));
  // The flight is closed directly from the checkpoint, without being resumed first and without any
  // frame from the simulator.
  rec.CloseStaleFlight(cp);
  EXPECT_EQ(rec.State(), FlightState::Idle);
  auto e = completed();
  ASSERT_TRUE(e);
  // Keeping the ID from the checkpoint ties the entry to its pending file, which is looked up
  // under the same ID below.
  EXPECT_EQ(e->ID, cp.FlightID);
  EXPECT_EQ(e->Date, cp.StartedAt);
  // The pilot's own remark stays in front, and the explanation is added after a space.
  EXPECT_EQ(e->Remarks, "gusty Closed after a restart: the connector was away for more than 24 h.");
  EXPECT_EQ(e->FlightRules, "IFR");
  EXPECT_EQ(e->Callsign, "VOR12");
  EXPECT_EQ(e->TaxiOutTime, 0.12);
  EXPECT_EQ(e->RealTotalTime, 0.3);  // the saved time, not the day away
  EXPECT_EQ(e->DayLandings, 2);
  EXPECT_EQ(e->NightLandings, 1);
  EXPECT_EQ(e->TouchAndGos, 1);
  EXPECT_EQ(e->FullStops, 2);
  EXPECT_EQ(e->GoArounds, 3);
  EXPECT_EQ(e->TouchdownRate, 213);
  EXPECT_EQ(e->TouchdownGForce, 1.31);
  EXPECT_EQ(e->TouchdownLat, 47.46);
  EXPECT_EQ(e->TouchdownPitch, 3.25);
  EXPECT_EQ(e->ActualInstrument, 0.1);
  EXPECT_EQ(e->Approaches, cp.Approaches);
  ASSERT_TRUE(e->SimBriefOFP);
  EXPECT_EQ(e->SimBriefOFP->Destination, "KPDX");
  ASSERT_TRUE(e->LandingTrail);
  EXPECT_EQ(e->LandingTrail->size(), 3u);
  ASSERT_EQ(e->TrailSegments.size(), 2u);  // the departure, and the approach closed at the end
  EXPECT_EQ(e->TrailSegments[1].Type, "approach");
  // The number comes from the checkpoint's LandingEventIdx, so the approach does not fall under
  // the departure's event 0.
  EXPECT_EQ(e->TrailSegments[1].EventIdx, 1);
  EXPECT_EQ(logs.Lines("flight closed as it stood after a restart").size(), 1u);
  // It waits in its pending file for the logbook; the checkpoint has done its job.
  EXPECT_TRUE(logbook::hasPendingFlight(dataDir(), cp.FlightID));
  EXPECT_FALSE(fsys::exists(checkpointFile()));
}

// With the saver gone the flight is not lost: it waits in its pending file for the next start.
TEST_F(ResumeTest, FlightEndedWithoutASaverWaitsInItsPendingFile) {
  // Closing the channel before the flight stands for a saver that has already stopped, so the
  // finished entry has nobody to receive it.
  rec.Completed().Close();
  script().Circuit();
  EXPECT_EQ(rec.State(), FlightState::Idle);
  EXPECT_EQ(logs.Lines("flight saver not running, flight kept for the next start").size(), 1u);
  // A closed channel and a full one are separate conditions, and only the first may be reported
  // here.
  EXPECT_TRUE(logs.Lines("completed channel full").empty());
  auto pending = logbook::listPendingFlights(dataDir());
  ASSERT_EQ(pending.size(), 1u);
  ASSERT_TRUE(pending[0].entry.has_value());
  EXPECT_EQ(pending[0].entry->DepartureICAO, "KSEA");
  EXPECT_EQ(pending[0].entry->DayLandings, 1);
  // The pending file now holds the flight. A checkpoint left beside it would bring the same flight
  // back a second time at the next start.
  EXPECT_FALSE(fsys::exists(checkpointFile()));
}

}  // namespace
}  // namespace vorna::telemetry::rectest
