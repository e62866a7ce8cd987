// vorna-connect stopped in the middle of a flight, by a kill or by a clean termination, and started
// again while the simulator flies on: the flight resumes from its checkpoint and is stored once,
// matching the same flight recorded without the interruption.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "store/sqlite.h"
#include "support/process.h"
#include "support/sim_ports.h"

namespace vorna::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// One simulator flying a circuit at Seattle, with a connector of its own following it.
class FlownCircuit {
 public:
  FlownCircuit() : dataDir_(home_.path() / "data"), simPort_(freePort()) {
    std::filesystem::create_directories(dataDir_);
    std::ofstream(dataDir_ / "airports.csv")
        << "id,ident,type,name,latitude_deg,longitude_deg,elevation_ft,iso_country\n"
           "3682,KSEA,large_airport,Seattle Tacoma International Airport,47.449001,-122.308998,433,US\n"
           "3422,KBFI,medium_airport,Boeing Field King County International Airport,47.529999,-122.302002,21,US\n";
    ProcessOptions s;
    // Four times the simulation rate, replayed twice as fast: a circuit in under two minutes.
    s.args = {VORNA_FAKESIM_BINARY, "-port", std::to_string(simPort_), "-route", "pattern", "-aircraft", "C172",
              "-rate", "4", "-speedup", "2", "-parked", "5"};
    simStart_ = Clock::now();
    sim_ = std::make_unique<Process>(s);
    startConnector();
  }
  ~FlownCircuit() {
    if (connector_) stop(SIGTERM);
    sim_->signal(SIGTERM);
    sim_->wait(5s);
  }

  void startConnector() {
    ProcessOptions c;
    c.args = {VORNA_CONNECT_BINARY, "-notray", "-data", dataDir_.string(), "-port", std::to_string(freePort()),
              "-simconnect", "127.0.0.1:" + std::to_string(simPort_)};
    const std::string closed = "http://127.0.0.1:" + std::to_string(freePort());
    c.env = {{"HOME", home_.path().string()}, {"LOCALAPPDATA", std::nullopt}, {"APPDATA", std::nullopt},
             {"VORNALOG_NOTRAY", std::nullopt}, {"TZ", "UTC"}, {"VORNALOG_CLOUD_URL", closed},
             {"VORNALOG_SIMBRIEF_URL", closed}, {"VORNALOG_AIRPORTS_URL", closed + "/airports.csv"}};
    c.env = withOwnSimulatorPorts(std::move(c.env));
    connector_ = std::make_unique<Process>(c);
  }
  // Stops the connector; returns its log.
  std::string stop(int sig) {
    connector_->signal(sig);
    EXPECT_TRUE(connector_->wait(20s));
    std::string log = connector_->err();
    connector_.reset();
    return log;
  }

  Process& connector() { return *connector_; }
  std::filesystem::path checkpoint() const { return dataDir_ / "flight.json"; }
  Clock::time_point simStart() const { return simStart_; }

  std::vector<logbook::Entry> stored() const {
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

double secondsAfter(Clock::time_point start, Instant t) { return std::chrono::duration<double>(t - start).count(); }

// The interrupted flight against the reference: what the checkpoint carried over (departure,
// off-blocks, takeoff) and what was recorded after the restart (the rest of the circuit, the
// landing) both match, times to within the 30 s a checkpoint may lag behind.
void expectSameFlight(const logbook::Entry& got, Clock::time_point gotStart, const logbook::Entry& want,
                      Clock::time_point wantStart) {
  EXPECT_EQ(got.DepartureICAO, "KSEA");
  EXPECT_EQ(got.ArrivalICAO, want.ArrivalICAO);
  EXPECT_EQ(got.AircraftType, want.AircraftType);
  EXPECT_EQ(got.AircraftReg, want.AircraftReg);
  EXPECT_NEAR(secondsAfter(gotStart, got.Date), secondsAfter(wantStart, want.Date), 3);
  EXPECT_NEAR(got.RealTotalTime, want.RealTotalTime, 0.1 + 1e-9);
  EXPECT_NEAR(got.SimTotalTime, want.SimTotalTime, 0.1 + 1e-9);
  EXPECT_EQ(got.DayLandings + got.NightLandings, 1);
  EXPECT_EQ(got.FullStops, 1);
  // The rate is the vertical speed of the last airborne frame. In the flare it changes by tens of
  // feet per minute from one frame to the next at this replay speed, and which frame comes last
  // depends on timing: on a loaded machine runs of the same 180 fpm circuit gave 188 and 214.
  EXPECT_NEAR(got.TouchdownRate, want.TouchdownRate, 60);
  EXPECT_NEAR(got.TouchdownLat, want.TouchdownLat, 0.002);
  EXPECT_NEAR(got.TouchdownLon, want.TouchdownLon, 0.002);
  EXPECT_NEAR(got.RotationLat, want.RotationLat, 0.002);
  EXPECT_NEAR(got.LiftoffLat, want.LiftoffLat, 0.002);
  // The timeline: the same phases, entered at the same moments of the circuit and places; the
  // resumed detector finding the cruise again adds no record of its own.
  ASSERT_TRUE(got.Phases && want.Phases && got.PhasesRaw && want.PhasesRaw);
  EXPECT_EQ(got.PhasesRaw->size(), want.PhasesRaw->size());
  std::string gotNames, wantNames;
  for (const auto& p : *got.Phases) gotNames += p.PhaseName + " ";
  for (const auto& p : *want.Phases) wantNames += p.PhaseName + " ";
  ASSERT_EQ(gotNames, wantNames);
  for (std::size_t i = 0; i < got.Phases->size(); ++i) {
    const auto& g = (*got.Phases)[i];
    const auto& w = (*want.Phases)[i];
    EXPECT_NEAR(secondsAfter(gotStart, g.Timestamp), secondsAfter(wantStart, w.Timestamp), 3) << g.PhaseName;
    EXPECT_NEAR(g.Latitude, w.Latitude, 0.01) << g.PhaseName;
    EXPECT_NEAR(g.Longitude, w.Longitude, 0.01) << g.PhaseName;
  }
  // The detailed trail of the landing was recorded after the restart.
  ASSERT_TRUE(got.LandingTrail && !got.LandingTrail->empty());
  EXPECT_NEAR(got.LandingTrail->back().Latitude, want.LandingTrail->back().Latitude, 0.002);
  ASSERT_FALSE(got.TrailSegments.empty());
  EXPECT_EQ(got.TrailSegments.back().Type, "landing_rollout");
}

TEST(ConnectorResume, FlightSurvivesAKillAndACleanStopInCruise) {
  // Three circuits side by side: one left alone, one killed, one terminated.
  FlownCircuit reference, killed, terminated;
  for (FlownCircuit* f : {&reference, &killed, &terminated}) {
    ASSERT_TRUE(f->connector().waitForErr("msg=connected simulator=MSFS2024", 20s)) << f->connector().err();
  }
  // In cruise once the checkpoint says so (saved on every phase change), and a little later.
  for (FlownCircuit* f : {&killed, &terminated}) {
    ASSERT_TRUE(waitForFileText(f->checkpoint(), "\"phase_name\":\"Cruise\"", 150s)) << f->connector().err();
  }
  std::this_thread::sleep_for(2s);
  const std::string killedLog = killed.stop(SIGKILL);
  const std::string terminatedLog = terminated.stop(SIGTERM);
  EXPECT_EQ(count(terminatedLog, "msg=\"flight kept in checkpoint for the next start\""), 1u) << terminatedLog;
  EXPECT_EQ(count(terminatedLog, "msg=\"flight completed\""), 0u) << terminatedLog;
  EXPECT_EQ(count(killedLog, "msg=\"flight completed\""), 0u) << killedLog;
  for (FlownCircuit* f : {&killed, &terminated}) {
    ASSERT_TRUE(std::filesystem::exists(f->checkpoint()));
    f->startConnector();
    EXPECT_TRUE(f->connector().waitForErr("msg=\"flight recording resumed\"", 20s)) << f->connector().err();
  }
  for (FlownCircuit* f : {&reference, &killed, &terminated}) {
    ASSERT_TRUE(f->connector().waitForErr("msg=\"flight saved to logbook\"", 240s)) << f->connector().err();
  }
  std::this_thread::sleep_for(3s);  // parked: nothing else may follow
  std::string logs[3];
  int i = 0;
  for (FlownCircuit* f : {&reference, &killed, &terminated}) logs[i++] = f->stop(SIGTERM);
  for (const std::string& log : logs) {
    EXPECT_EQ(count(log, "msg=\"flight saved to logbook\""), 1u) << log;
    EXPECT_EQ(count(log, "msg=\"phantom flight discarded\""), 0u) << log;
  }
  EXPECT_EQ(count(logs[1], "msg=\"restoring flight from checkpoint\""), 1u) << logs[1];

  const auto want = reference.stored();
  ASSERT_EQ(want.size(), 1u);
  for (FlownCircuit* f : {&killed, &terminated}) {
    SCOPED_TRACE(f == &killed ? "killed" : "terminated");
    const auto got = f->stored();
    ASSERT_EQ(got.size(), 1u);
    expectSameFlight(got[0], f->simStart(), want[0], reference.simStart());
    EXPECT_FALSE(std::filesystem::exists(f->checkpoint()));
  }
}

}  // namespace
}  // namespace vorna::testing
