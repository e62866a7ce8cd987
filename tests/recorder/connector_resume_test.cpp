// vorna-connect stopped in the middle of a flight, by a kill or by a clean termination, and started
// again while the simulator flies on: the flight resumes from its checkpoint and is stored once,
// every stored field matching the same flight recorded without the interruption.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "logbook/entry_json.h"
#include "store/sqlite.h"
#include "support/process.h"
#include "support/sim_ports.h"

namespace vorna::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// One simulator flying a circuit at Seattle, with a connector of its own following it.
class FlownCircuit {
 public:
  FlownCircuit() : dataDir_(home_.Path() / "data"), simPort_(freePort()) {
    std::filesystem::create_directories(dataDir_);
    std::ofstream(dataDir_ / "airports.csv")
        << "id,ident,type,name,latitude_deg,longitude_deg,elevation_ft,iso_country\n"
           "3682,KSEA,large_airport,Seattle Tacoma International Airport,47.449001,-122.308998,433,US\n"
           "3422,KBFI,medium_airport,Boeing Field King County International Airport,47.529999,-122.302002,21,US\n";
    ProcessOptions s;
    // Four times the simulation rate, replayed twice as fast: a circuit in under two minutes.
    s.args = {VORNA_FAKESIM_BINARY,
              "-port",
              std::to_string(simPort_),
              "-route",
              "pattern",
              "-aircraft",
              "C172",
              "-rate",
              "4",
              "-speedup",
              "2",
              "-parked",
              "5"};
    simStart_ = Clock::now();
    sim_ = std::make_unique<Process>(s);
    StartConnector();
  }
  ~FlownCircuit() {
    if (connector_) Stop(SIGTERM);
    sim_->Signal(SIGTERM);
    sim_->Wait(5s);
  }

  void StartConnector() {
    ProcessOptions c;
    c.args = {VORNA_CONNECT_BINARY,
              "-notray",
              "-data",
              dataDir_.string(),
              "-port",
              std::to_string(freePort()),
              "-simconnect",
              "127.0.0.1:" + std::to_string(simPort_)};
    const std::string closed = "http://127.0.0.1:" + std::to_string(freePort());
    c.env = {{"HOME", home_.Path().string()},
             {"LOCALAPPDATA", std::nullopt},
             {"APPDATA", std::nullopt},
             {"VORNALOG_NOTRAY", std::nullopt},
             {"TZ", "UTC"},
             {"VORNALOG_CLOUD_URL", closed},
             {"VORNALOG_SIMBRIEF_URL", closed},
             {"VORNALOG_AIRPORTS_URL", closed + "/airports.csv"}};
    c.env = withOwnSimulatorPorts(std::move(c.env));
    connector_ = std::make_unique<Process>(c);
  }
  // Stops the connector; returns its log.
  std::string Stop(int sig) {
    connector_->Signal(sig);
    EXPECT_TRUE(connector_->Wait(20s));
    std::string log = connector_->Err();
    connector_.reset();
    return log;
  }

  Process& Connector() { return *connector_; }
  std::filesystem::path Checkpoint() const { return dataDir_ / "flight.json"; }
  Clock::time_point SimStart() const { return simStart_; }

  std::vector<logbook::Entry> Stored() const {
    auto db = store::SQLite::Open((dataDir_ / "logbook.db").string());
    EXPECT_TRUE(db.has_value());
    if (!db) return {};
    auto list = (*db)->List(100, 0);
    EXPECT_TRUE(list.has_value());
    return list ? *list : std::vector<logbook::Entry>{};
  }

 private:
  TempDir home_;
  std::filesystem::path dataDir_;
  int simPort_;
  Clock::time_point simStart_;
  std::unique_ptr<Process> sim_;
  std::unique_ptr<Process> connector_;
};

double secondsAfter(Clock::time_point start, const nlohmann::json& t) {
  auto parsed = parseRFC3339(t.get<std::string>());
  EXPECT_TRUE(parsed.has_value()) << t;
  return parsed ? std::chrono::duration<double>(*parsed - start).count() : 0;
}

// How one stored field of the interrupted flight must match the reference. Fields not named here
// must be equal; a field added to the entry is so compared without a word here.
enum class Match {
  Ignore,    // the row's identity, different for every flight by design
  Near,      // numbers within the tolerance; presence must agree
  Moment,    // an instant, seconds after the simulator started, within the tolerance
  Timeline,  // phase records: same phases in order, each entered at the same moment and place
  Samples,   // a sampled list: as long within the tolerance (a fraction), same first and last place
  Segments,  // named stretches of the detailed trail: the same names in order
  Shape,     // an analysis: present in both or neither, with the same members
};

struct FieldRule {
  Match match;
  double tolerance = 0;
};

const std::map<std::string, FieldRule>& fieldRules() {
  // Times to within the 0.1 h they are stored in; places to about 200 m. The touchdown rate is
  // the vertical speed of the last airborne frame, which in the flare changes by tens of feet per
  // minute from one frame to the next at this replay speed: runs of the same 180 fpm circuit on a
  // loaded machine gave 188 and 214.
  static const std::map<std::string, FieldRule> rules = {
      {"id", {Match::Ignore}},
      {"created_at", {Match::Ignore}},
      {"updated_at", {Match::Ignore}},
      {"date", {Match::Moment, 3}},
      {"real_total_time", {Match::Near, 0.1 + 1e-9}},
      {"sim_total_time", {Match::Near, 0.1 + 1e-9}},
      {"pic_time", {Match::Near, 0.1 + 1e-9}},
      {"taxi_out_time", {Match::Near, 0.02 + 1e-9}},
      {"paused_time", {Match::Near, 0.1 + 1e-9}},
      {"touchdown_rate", {Match::Near, 60}},
      // The peak load factor of the frames around the touchdown, which depend on timing as well.
      {"touchdown_gforce", {Match::Near, 0.5}},
      {"touchdown_lat", {Match::Near, 0.002}},
      {"touchdown_lon", {Match::Near, 0.002}},
      {"touchdown_heading", {Match::Near, 3}},
      {"touchdown_pitch", {Match::Near, 2}},
      {"touchdown_bank", {Match::Near, 2}},
      {"centerline_dev_m", {Match::Near, 10}},
      {"rotation_lat", {Match::Near, 0.002}},
      {"rotation_lon", {Match::Near, 0.002}},
      {"rotation_heading", {Match::Near, 3}},
      {"liftoff_lat", {Match::Near, 0.002}},
      {"liftoff_lon", {Match::Near, 0.002}},
      {"liftoff_heading", {Match::Near, 3}},
      {"phases", {Match::Timeline, 3}},
      {"phases_raw", {Match::Timeline, 3}},
      {"telemetry", {Match::Samples, 0.15}},
      {"landing_trail", {Match::Samples, 0.15}},
      {"trail_segments", {Match::Segments}},
      {"landing_analysis", {Match::Shape}},
      {"takeoff_analysis", {Match::Shape}},
      {"approach_stability", {Match::Shape}},
      {"landing_quality", {Match::Shape}},
      {"landing_trajectory", {Match::Shape}},
      {"takeoff_trajectory", {Match::Shape}},
  };
  return rules;
}

bool present(const nlohmann::json& v) { return !v.is_null(); }

void expectTimeline(const nlohmann::json& got, Clock::time_point gotStart, const nlohmann::json& want,
                    Clock::time_point wantStart, double tolerance) {
  ASSERT_EQ(present(got), present(want));
  if (!present(want)) return;
  std::string gotNames, wantNames;
  for (const auto& p : got) gotNames += p["phase_name"].get<std::string>() + " ";
  for (const auto& p : want) wantNames += p["phase_name"].get<std::string>() + " ";
  ASSERT_EQ(gotNames, wantNames);
  for (std::size_t i = 0; i < got.size(); ++i) {
    const std::string name = got[i]["phase_name"];
    EXPECT_NEAR(secondsAfter(gotStart, got[i]["timestamp"]), secondsAfter(wantStart, want[i]["timestamp"]), tolerance)
        << name;
    EXPECT_NEAR(got[i]["latitude"].get<double>(), want[i]["latitude"].get<double>(), 0.01) << name;
    EXPECT_NEAR(got[i]["longitude"].get<double>(), want[i]["longitude"].get<double>(), 0.01) << name;
  }
}

void expectSamples(const nlohmann::json& got, const nlohmann::json& want, double fraction) {
  ASSERT_EQ(present(got) && !got.empty(), present(want) && !want.empty());
  if (!present(want) || want.empty()) return;
  // What the simulator flew while the connector was stopped cannot have been sampled: the list may
  // be that much shorter (a restart on a loaded machine takes over ten seconds), never longer.
  const double n = static_cast<double>(want.size());
  EXPECT_LE(static_cast<double>(got.size()), n + 3 + fraction * n);
  EXPECT_GE(static_cast<double>(got.size()), n * 0.6 - 3);
  // Both ends: what the checkpoint carried over and what was recorded after the restart.
  for (const auto* end : {&got.front(), &got.back()}) {
    const auto& w = end == &got.front() ? want.front() : want.back();
    EXPECT_NEAR((*end)["latitude"].get<double>(), w["latitude"].get<double>(), 0.002) << end->dump();
    EXPECT_NEAR((*end)["longitude"].get<double>(), w["longitude"].get<double>(), 0.002) << end->dump();
  }
}

// Every stored field of the interrupted flight against the reference flight.
void expectSameFlight(const logbook::Entry& gotEntry, Clock::time_point gotStart, const logbook::Entry& wantEntry,
                      Clock::time_point wantStart) {
  const auto got = nlohmann::json::parse(logbook::entryToJSON(gotEntry));
  const auto want = nlohmann::json::parse(logbook::entryToJSON(wantEntry));
  EXPECT_EQ(got.size(), want.size());
  for (const auto& [key, w] : want.items()) {
    SCOPED_TRACE(key);
    if (!got.contains(key)) {
      ADD_FAILURE() << "missing; segments: " << got["trail_segments"].dump() << " / " << want["trail_segments"].dump()
                    << ", detailed points: " << got["landing_trail"].size() << " / " << want["landing_trail"].size();
      continue;
    }
    const nlohmann::json& g = got[key];
    const auto rule = fieldRules().find(key);
    const FieldRule r = rule == fieldRules().end() ? FieldRule{Match::Near, 0} : rule->second;
    switch (r.match) {
      case Match::Ignore:
        break;
      case Match::Near:
        if (w.is_number() && g.is_number()) {
          EXPECT_NEAR(g.get<double>(), w.get<double>(), r.tolerance);
        } else {
          EXPECT_EQ(g, w);
        }
        break;
      case Match::Moment:
        EXPECT_NEAR(secondsAfter(gotStart, g), secondsAfter(wantStart, w), r.tolerance);
        break;
      case Match::Timeline:
        expectTimeline(g, gotStart, w, wantStart, r.tolerance);
        break;
      case Match::Samples:
        expectSamples(g, w, r.tolerance);
        break;
      case Match::Segments: {
        std::vector<std::string> gotTypes, wantTypes;
        for (const auto& seg : g) gotTypes.push_back(seg["type"]);
        for (const auto& seg : w) wantTypes.push_back(seg["type"]);
        EXPECT_EQ(gotTypes, wantTypes);
        break;
      }
      case Match::Shape: {
        ASSERT_EQ(present(g), present(w)) << g.dump() << " / " << w.dump();
        if (!w.is_object()) break;
        std::vector<std::string> gotKeys, wantKeys;
        for (const auto& [k, v] : g.items()) gotKeys.push_back(k);
        for (const auto& [k, v] : w.items()) wantKeys.push_back(k);
        EXPECT_EQ(gotKeys, wantKeys);
        break;
      }
    }
  }
  // The circuit itself, so that a flight lost on both sides cannot pass as equal.
  EXPECT_EQ(gotEntry.DepartureICAO, "KSEA");
  EXPECT_EQ(gotEntry.DayLandings + gotEntry.NightLandings, 1);
  EXPECT_TRUE(gotEntry.TaxiOutTime.has_value());
  EXPECT_GT(gotEntry.TouchdownRate, 0);
  EXPECT_NE(gotEntry.TouchdownLat, 0);
}

TEST(ConnectorResume, FlightSurvivesAKillAndACleanStopInCruiseAndAKillAfterTouchdown) {
  // Four circuits side by side: one left alone, one killed and one terminated in cruise, one
  // killed on the runway after its touchdown.
  FlownCircuit reference, killed, terminated, landed;
  for (FlownCircuit* f : {&reference, &killed, &terminated, &landed}) {
    ASSERT_TRUE(f->Connector().WaitForErr("msg=connected simulator=MSFS2024", 20s)) << f->Connector().Err();
  }
  // In cruise once the checkpoint says so (saved on every phase change), and a little later; each
  // started again at once, so that it is back long before its aircraft descends.
  for (FlownCircuit* f : {&killed, &terminated}) {
    ASSERT_TRUE(waitForFileText(f->Checkpoint(), "\"phase_name\":\"Cruise\"", 150s)) << f->Connector().Err();
  }
  std::this_thread::sleep_for(2s);
  const std::string killedLog = killed.Stop(SIGKILL);
  const std::string terminatedLog = terminated.Stop(SIGTERM);
  EXPECT_EQ(count(terminatedLog, "msg=\"flight kept in checkpoint for the next start\""), 1u) << terminatedLog;
  EXPECT_EQ(count(terminatedLog, "msg=\"flight completed\""), 0u) << terminatedLog;
  EXPECT_EQ(count(killedLog, "msg=\"flight completed\""), 0u) << killedLog;
  auto restart = [](FlownCircuit& f) {
    ASSERT_TRUE(std::filesystem::exists(f.Checkpoint()));
    f.StartConnector();
    EXPECT_TRUE(f.Connector().WaitForErr("msg=\"flight recording resumed\"", 20s)) << f.Connector().Err();
  };
  restart(killed);
  restart(terminated);
  // Killed once the checkpoint holds the touchdown and the rollout (saved at the phase change that
  // ends it), so that nothing of the landing happens while the connector is away.
  ASSERT_TRUE(waitForFileText(landed.Checkpoint(), "\"type\":\"landing_rollout\"", 150s)) << landed.Connector().Err();
  const std::string landedLog = landed.Stop(SIGKILL);
  EXPECT_EQ(count(landedLog, "msg=\"touchdown recorded\""), 1u) << landedLog;
  EXPECT_EQ(count(landedLog, "msg=\"flight completed\""), 0u) << landedLog;
  restart(landed);
  for (FlownCircuit* f : {&reference, &killed, &terminated, &landed}) {
    ASSERT_TRUE(f->Connector().WaitForErr("msg=\"flight saved to logbook\"", 240s)) << f->Connector().Err();
  }
  std::this_thread::sleep_for(3s);  // parked: nothing else may follow
  std::string logs[4];
  int i = 0;
  for (FlownCircuit* f : {&reference, &killed, &terminated, &landed}) logs[i++] = f->Stop(SIGTERM);
  for (const std::string& log : logs) {
    EXPECT_EQ(count(log, "msg=\"flight saved to logbook\""), 1u) << log;
    EXPECT_EQ(count(log, "msg=\"phantom flight discarded\""), 0u) << log;
  }
  EXPECT_EQ(count(logs[1], "msg=\"restoring flight from checkpoint\""), 1u) << logs[1];

  const auto want = reference.Stored();
  ASSERT_EQ(want.size(), 1u);
  // The touchdown was recorded before the kill and is not recorded again.
  EXPECT_EQ(count(logs[3], "msg=\"touchdown recorded\""), 0u) << logs[3];
  for (FlownCircuit* f : {&killed, &terminated, &landed}) {
    SCOPED_TRACE(f == &killed ? "killed" : f == &terminated ? "terminated" : "killed after touchdown");
    const auto got = f->Stored();
    ASSERT_EQ(got.size(), 1u);
    expectSameFlight(got[0], f->SimStart(), want[0], reference.SimStart());
    EXPECT_FALSE(std::filesystem::exists(f->Checkpoint()));
  }
}

}  // namespace
}  // namespace vorna::testing
