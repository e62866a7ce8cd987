// The live status object with every part of the recorder filled in, the saved-flight notice's
// 30 s window, and the X-Plane folder setting with its picker.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "served.h"

namespace vorna::web {
namespace {

using namespace std::chrono_literals;
using testing::FakeStatus;
using testing::ServedWeb;

// A recorder in mid-flight: every getter answers something that is not its zero value.
class ScriptedStatus : public FakeStatus {
 public:
  // Left at its default, this is the clock's epoch, far outside the 30 s window, so a scenario
  // that doesn't set it gets last_flight_saved as false.
  Instant savedAt{};
  std::optional<logbook::SimBriefOFP> plan;
  std::vector<std::pair<double, double>> trail;
  double touchdown = 0;
  std::int64_t countdown = 0;
  bool stale = false, autoStarted = false;
  std::pair<std::string, bool> other;
  web::NavdataStatus navdata;

  // Zero leaves unsaved_flights out of the answer altogether; a count above zero adds the key
  // right after last_flight_saved.
  std::int64_t unsaved = 0;

  // Starts from the base fake's answer and overwrites only the fields scripted here. The values
  // are read again at each call, so a test may change them between two polls without starting the
  // server again.
  LiveStatus Live(AutoRecordNotice notice) override {
    LiveStatus s = FakeStatus::Live(notice);
    s.dataStale = stale;
    std::tie(s.otherSimName, s.otherSimDismissed) = other;
    s.lastFlightSavedAt = savedAt;
    s.unsavedFlights = unsaved;
    s.trail = trail;
    s.touchdownRate = touchdown;
    s.parkedCountdown = countdown;
    s.plan = plan;
    // Only a caller that passes Take uses the notice up: std::exchange hands back the old value
    // and leaves false behind, so a first Take yields true and a second one false. With another
    // notice value the flag is read and stays set.
    s.autoRecordStarted = notice == AutoRecordNotice::Take ? std::exchange(autoStarted, false) : autoStarted;
    return s;
  }
  web::NavdataStatus NavdataStatus() override { return navdata; }
};

class Live : public ServedWeb {
 protected:
  // The default member initializer has already built scripted when this body runs. The server then
  // answers from the very object the tests hold, which is why changes made after start() show up
  // in the next poll.
  Live() { status = scripted; }
  // Each call is a real poll and therefore uses up a pending automatic-start notice. The ordered
  // JSON type keeps the keys as they were sent; the plain one would sort them and make the order
  // checks meaningless. A status other than 200 is recorded, but parsing still goes on.
  nlohmann::ordered_json live() {
    auto r = get("/api/live");
    EXPECT_EQ(r.status, 200);
    return nlohmann::ordered_json::parse(r.body);
  }
  std::vector<std::string> keys(const nlohmann::ordered_json& j) {
    std::vector<std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
    return out;
  }
  std::shared_ptr<ScriptedStatus> scripted = std::make_shared<ScriptedStatus>();
};

// The unsaved count stays at zero and the store reports no damage, so unsaved_flights and
// logbook_damaged are absent from the expected list even though everything else is filled in.
TEST_F(Live, EveryKeyInOrderWhileFlying) {
  scripted->simName = "MSFS2024";
  scripted->phase = "Cruise";
  scripted->flightState = 1;
  sim::Frame f;
  f.Latitude = 50.03;
  f.Longitude = 8.57;
  f.Altitude = 35000;
  f.AircraftType = "A320";
  f.AircraftReg = "D-AIBL";
  f.Callsign = "DLH4AB";
  f.SimRate = 1;
  scripted->frame = f;
  scripted->trail = {{50.0, 8.5}, {50.03, 8.57}};
  logbook::SimBriefOFP plan;
  plan.Origin = "EDDF";
  plan.Destination = "EGLL";
  plan.TimeBlock = 95;
  logbook::OFPWaypoint tobak;
  tobak.Ident = "TOBAK";
  tobak.Latitude = 50.1;
  tobak.Longitude = 8.0;
  tobak.FL = 240;
  plan.Waypoints = {tobak};
  scripted->plan = plan;
  // Both overrides differ from the registration and callsign in the frame, so the check on
  // reg_override can't pass by picking up the aircraft's own value.
  scripted->regOverride = "D-AIBM";
  scripted->callsignOverride = "DLH5";
  scripted->touchdown = 212;
  scripted->countdown = 17;
  scripted->remarks = "smooth";
  // Five seconds is well inside the 30 s window, so the saved notice is still current when the
  // poll arrives.
  scripted->savedAt = std::chrono::system_clock::now() - 5s;
  scripted->navdata = {true, "/xp/apt.dat", true, 12};
  scripted->autoStarted = true;
  scripted->stale = true;
  scripted->other = {"XP12", true};
  // The preferences have to exist before a field is written through them. The pilot ID is what
  // turns simbrief_configured to true; the tests that leave it out expect false.
  sync->prefs = Preferences{};
  sync->prefs->simbriefID = "pilot";
  start();

  // This poll takes the automatic-start notice, so its key belongs in the list below. The second
  // poll at the end of the test finds it gone.
  auto j = live();
  EXPECT_THAT(keys(j),
              ::testing::ElementsAre("connected", "flight_state", "phase", "sim_name", "lat", "lon", "alt", "hdg", "gs",
                                     "ias", "vs", "on_ground", "is_paused", "sim_rate", "aircraft_type", "aircraft_reg",
                                     "callsign", "trail", "simbrief_configured", "ofp", "reg_override",
                                     "callsign_override", "touchdown_rate", "flight_rules", "parked_countdown",
                                     "remarks", "last_flight_saved", "navdata", "auto_record_started", "data_stale",
                                     "other_sim_available", "other_sim_name", "other_sim_dismissed"));
  EXPECT_EQ(j["trail"].dump(), "[[50.0,8.5],[50.03,8.57]]");
  EXPECT_EQ(j["ofp"].dump(),
            R"({"origin":"EDDF","destination":"EGLL","flight":"","route":"","block_time":95,"flight_time":0,)"
            R"("waypoints":[{"ident":"TOBAK","lat":50.1,"lon":8.0,"fl":240}]})");
  EXPECT_EQ(j["navdata"].dump(),
            R"({"xplane_avail":true,"xplane_path":"/xp/apt.dat","msfs_avail":true,"msfs_cache_len":12})");
  EXPECT_EQ(j["reg_override"], "D-AIBM");
  EXPECT_EQ(j["parked_countdown"], 17);
  EXPECT_EQ(j["other_sim_name"], "XP12");
  EXPECT_EQ(j["simbrief_configured"], true);
  // The automatic-start notice is carried by one poll only.
  EXPECT_FALSE(live().contains("auto_record_started"));
}

// The whole text, for a flight whose numbers are whole and whose remark needs escaping for a page
// script: doubles keep their ".0", the trail sits between the aircraft and the flight.
TEST_F(Live, TheAnswerIsPinnedToTheByte) {
  scripted->simName = "MSFS2024";
  scripted->phase = "Approach";
  scripted->flightState = 1;
  sim::Frame f;
  f.Latitude = 47.5;
  f.Longitude = 8.25;
  f.Altitude = 2500;
  f.Heading = 270.5;
  f.GroundSpeed = 140;
  f.IndicatedAirspeed = 135;
  f.VerticalSpeed = -700;
  f.OnGround = false;
  f.IsPaused = false;
  f.SimRate = 1;
  f.AircraftType = "A320";
  // The expected label is "A320 Airbus A320": type first, then the model without its "neo" ending.
  // A change to how models are shortened shows up in the pinned text below.
  f.AircraftModel = "Airbus A320neo";
  f.AircraftReg = "HB-JLT";
  f.Callsign = "SWR8";
  scripted->frame = f;
  scripted->trail = {{47.4, 8.2}, {47.5, 8.25}};
  scripted->touchdown = 180;
  scripted->rules = "IFR";
  scripted->remarks = "<b> & co";
  scripted->unsaved = 2;
  start();

  auto r = get("/api/live");
  EXPECT_EQ(
      r.body,
      R"({"connected":true,"flight_state":1,"phase":"Approach","sim_name":"MSFS2024","lat":47.5,"lon":8.25,)"
      R"("alt":2500.0,"hdg":270.5,"gs":140.0,"ias":135.0,"vs":-700.0,"on_ground":false,"is_paused":false,)"
      R"("sim_rate":1.0,"aircraft_type":"A320 Airbus A320","aircraft_reg":"HB-JLT","callsign":"SWR8",)"
      R"("trail":[[47.4,8.2],[47.5,8.25]],"simbrief_configured":false,"touchdown_rate":180.0,)"
      R"("flight_rules":"IFR","parked_countdown":0,"remarks":"\u003cb\u003e \u0026 co","last_flight_saved":false,)"
      R"("unsaved_flights":2,"navdata":{"xplane_avail":false,"msfs_avail":false,"msfs_cache_len":0},)"
      R"("data_stale":false,"other_sim_available":false})"
      "\n");
}

// Without a frame the position and aircraft keys are still sent, with empty values such as "" for
// the type. Only keys that depend on something being there drop out: the trail, the plan, the
// overrides, the touchdown rate and the notices.
TEST_F(Live, NoSimulatorLeavesOutEveryOptionalKey) {
  start();
  auto j = live();
  EXPECT_THAT(keys(j),
              ::testing::ElementsAre("connected", "flight_state", "phase", "sim_name", "lat", "lon", "alt", "hdg", "gs",
                                     "ias", "vs", "on_ground", "is_paused", "sim_rate", "aircraft_type", "aircraft_reg",
                                     "callsign", "simbrief_configured", "flight_rules", "parked_countdown", "remarks",
                                     "last_flight_saved", "navdata", "data_stale", "other_sim_available"));
  EXPECT_EQ(j["connected"], false);
  EXPECT_EQ(j["sim_name"], "");
  EXPECT_EQ(j["aircraft_type"], "");
}

TEST_F(Live, ADamagedLogbookIsReportedByTheStatusAndOnEveryPage) {
  // The text carries angle brackets and an ampersand on purpose: the status must return it
  // unchanged, while the pages must show it escaped for HTML.
  store->damage =
      "logbook /d/logbook.db is damaged (page 7: <btree> & more); restore it from the newest good "
      "backup /d/logbook.20250302-140309.db.bak";
  start();
  auto j = live();
  // This has to stop the test on failure, because reading a missing key with [] on a JSON object
  // that isn't const would insert a null instead of reporting it.
  ASSERT_TRUE(j.contains("logbook_damaged"));
  EXPECT_EQ(j["logbook_damaged"], store->damage);
  const auto k = keys(j);
  const auto at = std::find(k.begin(), k.end(), "logbook_damaged");
  // Guards the step back to the previous key below, which would be undefined if the damage key
  // came first.
  ASSERT_NE(at, k.begin());
  EXPECT_EQ(*(at - 1), "last_flight_saved");
  for (const char* page : {"/", "/logbook", "/settings"}) {
    auto r = get(page);
    EXPECT_EQ(r.status, 200) << page;
    EXPECT_NE(r.body.find("id=\"logbook-damage\""), std::string::npos) << page;
    EXPECT_NE(r.body.find("page 7: &lt;btree&gt; &amp; more"), std::string::npos) << page << ": not escaped";
    EXPECT_NE(r.body.find("/d/logbook.20250302-140309.db.bak"), std::string::npos) << page;
  }
  // The damage is looked up for each request, so clearing it on the running server removes both
  // the status key and the notice on the page.
  store->damage.clear();
  EXPECT_FALSE(live().contains("logbook_damaged"));
  EXPECT_EQ(get("/logbook").body.find("id=\"logbook-damage\""), std::string::npos);
}

TEST_F(Live, OtherSimulatorNotDismissedLeavesOutTheFlag) {
  scripted->simName = "XP12";
  scripted->other = {"MSFS2024", false};
  start();
  auto j = live();
  EXPECT_EQ(j["other_sim_available"], true);
  EXPECT_EQ(j["other_sim_name"], "MSFS2024");
  EXPECT_FALSE(j.contains("other_sim_dismissed"));
}

TEST_F(Live, TrailFollowsGrowthAndANewFlight) {
  scripted->simName = "XP12";
  // A text that looks like the key the trail is placed before.
  scripted->frame = sim::Frame{};
  scripted->frame->Callsign = ",\"simbrief_configured\":";
  start();
  // The polls run in this order against one server, so any text kept from an earlier poll would
  // surface. The trail grows from one point to two, repeats, grows to three, vanishes, returns
  // with the same first point but another second one, and finally shrinks to a single new point.
  struct {
    std::vector<std::pair<double, double>> trail;
    const char* json;  // empty: no trail key
  } polls[] = {
      {{{47.1, 8.1}}, "[[47.1,8.1]]"},
      {{{47.1, 8.1}, {47.2, 8.25}}, "[[47.1,8.1],[47.2,8.25]]"},
      {{{47.1, 8.1}, {47.2, 8.25}}, "[[47.1,8.1],[47.2,8.25]]"},
      {{{47.1, 8.1}, {47.2, 8.25}, {47.3, 8.3}}, "[[47.1,8.1],[47.2,8.25],[47.3,8.3]]"},
      {{}, ""},
      // A new flight that starts where the last one did, then a shorter one.
      {{{47.1, 8.1}, {51.5, -0.45}}, "[[47.1,8.1],[51.5,-0.45]]"},
      {{{-33.9, 151.2}}, "[[-33.9,151.2]]"},
  };
  for (const auto& p : polls) {
    scripted->trail = p.trail;
    auto r = get("/api/live");
    auto j = nlohmann::ordered_json::parse(r.body);
    // An empty string stands for "no trail". The check must not fall through to j["trail"], which
    // would add the key it is meant to find missing.
    if (*p.json == '\0') {
      EXPECT_FALSE(j.contains("trail"));
      continue;
    }
    EXPECT_EQ(j["trail"].dump(), p.json);
    EXPECT_EQ(std::next(j.find("trail")).key(), "simbrief_configured");
    EXPECT_EQ(j["callsign"], ",\"simbrief_configured\":");
  }
}

// The notice follows the logbook, not the recorder: a flight that ended but could not be stored
// is reported as unsaved until it is.
TEST_F(Live, SavedFlightNoticeLastsThirtySecondsAndNeverHidesAnUnsavedFlight) {
  start();
  // The first two rows sit one second either side of the 30 s limit. The third is recent enough to
  // count as saved, at 5 s, but a single unsaved flight is enough to turn the notice off.
  struct {
    std::chrono::seconds ago;
    std::int64_t unsaved;
    bool saved;
  } cases[] = {{29s, 0, true}, {31s, 0, false}, {5s, 1, false}, {31s, 2, false}};
  for (const auto& c : cases) {
    // Taken afresh for each case, so the age is measured from just before its own poll. The 29 s
    // row thus has about a second to spare for the request.
    scripted->savedAt = std::chrono::system_clock::now() - c.ago;
    scripted->unsaved = c.unsaved;
    auto j = live();
    EXPECT_EQ(j["last_flight_saved"], c.saved) << c.ago.count() << " s ago, " << c.unsaved << " unsaved";
    if (c.unsaved > 0) {
      EXPECT_EQ(std::next(j.find("last_flight_saved")).key(), "unsaved_flights");
      EXPECT_EQ(j["unsaved_flights"], c.unsaved);
    } else {
      EXPECT_FALSE(j.contains("unsaved_flights"));
    }
  }
}

TEST_F(Live, LabelNamesTheTypeUnlessTheNameIsAnAddOnStudio) {
  scripted->simName = "MSFS2024";
  start();
  // The model follows the type, as in "ZZZZ Fancy Jet", except in two situations: it contains the
  // studio's name, at either end and in either case, or it merely repeats the type. Then the type
  // stands alone.
  struct {
    const char* type;
    const char* model;
    const char* label;
  } cases[] = {{"ZZZZ", "Fancy Jet", "ZZZZ Fancy Jet"},
               {"ZZZZ", "PMDG Special", "ZZZZ"},
               {"ZZZZ", "Special by pmdg", "ZZZZ"},
               {"ZZZZ", "ZZZZ", "ZZZZ"}};
  for (const auto& c : cases) {
    sim::Frame f;
    f.AircraftType = c.type;
    f.AircraftModel = c.model;
    scripted->frame = f;
    EXPECT_EQ(live()["aircraft_type"], c.label) << c.model;
  }
}

// X-Plane folder ------------------------------------------------------------------------------

class XPlaneFolder : public ServedWeb {
 protected:
  void SetUp() override {
    // The process ID and the test name make the folder unique, so tests running at the same time
    // don't delete each other's files.
    root = std::filesystem::path(::testing::TempDir()) /
           ("xp-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process ID may have left behind.
    std::filesystem::remove_all(root);
    install = root / "X-Plane 12";
    auto apt = install / "Resources" / "default scenery" / "default apt dat" / "Earth nav data";
    std::filesystem::create_directories(apt);
    // A file stream doesn't create folders, so the directories must be there first. The temporary
    // stream closes at the end of the statement, which puts the content on disk before a test
    // looks for it.
    std::ofstream(apt / "apt.dat") << "I\n1200 Generated\n";
    std::filesystem::create_directories(install / "Resources" / "plugins" / "a" / "b" / "c" / "d");
    std::filesystem::create_directories(root / "Empty");
    std::ofstream(root / "my-apt.dat") << "I\n1200 Copied\n";
    sync->prefs = Preferences{};
  }
  // The base teardown runs first, so the folders still exist while it does its work.
  void TearDown() override {
    ServedWeb::TearDown();
    std::filesystem::remove_all(root);
  }
  ServerConfig config() {
    ServerConfig cfg{"127.0.0.1:5111 (auto)", 19870, "/tmp/logbook.db"};
    // Looks only in the one standard place below the given folder and answers an empty string when
    // no regular file is there. Climbing to parent folders is therefore left to the code under
    // test.
    cfg.findAptDatInRoot = [](const std::string& dir) {
      auto p = std::filesystem::path(dir) / "Resources" / "default scenery" / "default apt dat" / "Earth nav data" /
               "apt.dat";
      return std::filesystem::is_regular_file(p) ? p.string() : std::string();
    };
    // Captures the fixture, not a copy of the answer, so a test can swap pickerAnswer after
    // start(). The call is noted before the answer is returned, which means failed picks are
    // counted too.
    cfg.pickFolder = [this](const std::string& title, const std::string& start) -> Result<std::optional<std::string>> {
      pickerCalls.push_back(title + "|" + start);
      return pickerAnswer;
    };
    return cfg;
  }
  // This overload hides the base class's post, so the picker tests have to spell out
  // ServedWeb::post to reach other addresses.
  std::string post(const std::string& body, int expectStatus = 200) {
    auto r = ServedWeb::post("/api/xplane/settings", body);
    EXPECT_EQ(r.status, expectStatus) << body << " " << r.body;
    return r.body;
  }
  std::string bodyFor(const std::filesystem::path& p) { return nlohmann::json{{"xplane_path", p.string()}}.dump(); }

  std::filesystem::path root, install;
  std::vector<std::string> pickerCalls;
  // Three outcomes fit in here: a folder, success without a folder for a cancelled dialog, which
  // is the default, and an error for a picker that could not run.
  Result<std::optional<std::string>> pickerAnswer = std::optional<std::string>();
};

TEST_F(XPlaneFolder, PathsAreCheckedAndAFolderInsideTheInstallationStandsForIt) {
  start(config());
  const std::string noAptDat =
      "No apt.dat found at that path. Point to the X-Plane 12 install folder (e.g. E:\\X-Plane 12).\n";
  auto aptFile = install / "Resources" / "default scenery" / "default apt dat" / "Earth nav data" / "apt.dat";
  // From "c" the climb passes b, a, plugins and Resources and reaches the installation as its
  // fifth step. From "d" the fifth step ends at Resources, one short, so the path is refused.
  struct {
    std::filesystem::path given;
    std::string stored;  // empty: refused
  } cases[] = {
      {install, install.string()},
      {install / "Resources", install.string()},
      {install / "Resources" / "", install.string()},
      // Five levels up reach the installation; six do not.
      {install / "Resources" / "plugins" / "a" / "b" / "c", install.string()},
      {install / "Resources" / "plugins" / "a" / "b" / "c" / "d", ""},
      // The file in its standard place lies five levels under the installation, which is found first.
      {aptFile, install.string()},
      {root / "my-apt.dat", (root / "my-apt.dat").string()},
      {root / "Empty", ""},
      {root / "missing", ""},
  };
  for (const auto& c : cases) {
    // A marker value tells the outcomes apart: a refused path must leave it standing, an accepted
    // one must replace it.
    sync->prefs->xplanePath = "before";
    if (c.stored.empty()) {
      EXPECT_EQ(post(bodyFor(c.given), 400), noAptDat) << c.given;
      EXPECT_EQ(sync->prefs->xplanePath, "before") << c.given;
    } else {
      EXPECT_EQ(post(bodyFor(c.given)), R"({"ok":true})") << c.given;
      EXPECT_EQ(sync->prefs->xplanePath, c.stored) << c.given;
    }
  }
  // An empty path skips the search for apt.dat and clears the setting. The last case above was
  // refused and left "before" in place, so the change is visible.
  EXPECT_EQ(post(R"({"xplane_path":""})"), R"({"ok":true})");
  EXPECT_EQ(sync->prefs->xplanePath, "");
  EXPECT_EQ(post(R"({"xplane_path":7})", 400), "invalid request\n");
  EXPECT_EQ(post("[", 400), "invalid request\n");
}

TEST_F(XPlaneFolder, SettingsReadBackWithTheDiscoveredFile) {
  auto cfg = config();
  // The hook's file doesn't exist on disk; its answer is passed on as it is, separately from the
  // folder the pilot stored.
  cfg.discoverXPlaneAptDat = [] { return std::string("/opt/X-Plane 12/apt.dat"); };
  sync->prefs->xplanePath = install.string();
  start(cfg);
  auto j = nlohmann::ordered_json::parse(get("/api/xplane/settings").body);
  EXPECT_EQ(j.begin().key(), "xplane_path");
  EXPECT_EQ(j["xplane_path"], install.string());
  EXPECT_EQ(j["auto_discovered"], "/opt/X-Plane 12/apt.dat");
}

TEST_F(XPlaneFolder, PickerStartsAtTheStoredFolderAndAnswersItsOutcome) {
  sync->prefs->xplanePath =
      (install / "Resources" / "default scenery" / "default apt dat" / "Earth nav data" / "apt.dat").string();
  start(config());
  const std::string title = "Select X-Plane 12 install folder";

  auto cancelled = ServedWeb::post("/api/xplane/browse");
  EXPECT_EQ(cancelled.body, R"({"path":""})");
  EXPECT_EQ(cancelled.Header("Content-Type"), "application/json");

  pickerAnswer = std::optional<std::string>("/chosen/X-Plane 12");
  // The chosen answer ends with a newline and the cancelled one doesn't; both bodies are compared
  // whole, so the difference is part of what is pinned.
  EXPECT_EQ(ServedWeb::post("/api/xplane/browse").body, "{\"path\":\"/chosen/X-Plane 12\"}\n");

  // The picker's own error text stays out of the response, which carries a general message
  // suggesting to type the path instead.
  pickerAnswer = fail("zenity failed with exit status 5");
  auto broken = ServedWeb::post("/api/xplane/browse");
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.body, "Folder picker unavailable on this system. Type the path manually instead.\n");

  // A stored file starts the picker in its folder; a stored folder that has gone, at home.
  sync->prefs->xplanePath = (root / "gone").string();
  // The picker still fails here, but only the starting folder matters. This is the fourth call, so
  // its record is pickerCalls[3].
  ServedWeb::post("/api/xplane/browse");
  auto fileFolder = install / "Resources" / "default scenery" / "default apt dat" / "Earth nav data";
  ASSERT_EQ(pickerCalls.size(), 4u);
  EXPECT_EQ(pickerCalls[0], title + "|" + fileFolder.string());
  // The home folder differs between machines, so only the title in front is checked, and below it
  // that the vanished folder was not used.
  EXPECT_EQ(pickerCalls[3].rfind(title + "|", 0), 0u);
  EXPECT_NE(pickerCalls[3], title + "|" + (root / "gone").string());
  // Nothing is stored by choosing.
  EXPECT_EQ(sync->prefs->xplanePath, (root / "gone").string());
  EXPECT_EQ(ServedWeb::get("/api/xplane/browse").status, 405);
}

TEST_F(XPlaneFolder, WithoutAPickerTheAnswerSaysSo) {
  // Started without config(), so this fixture's picker is not installed. The page gets the same
  // status and text as for a picker that failed.
  start();
  auto r = ServedWeb::post("/api/xplane/browse");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "Folder picker unavailable on this system. Type the path manually instead.\n");
}

}  // namespace
}  // namespace vorna::web
