// A simulator that stops for a moment in the middle of a flight and then goes on. X-Plane's
// clock catches up in one step when it continues, while the connector went on stamping its last
// values with fresh times: an honest flight, which must not be stored as having its clock moved.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "store/sqlite.h"
#include "support/process.h"
#include "support/sim_ports.h"
#include "xplane/emulator_process.h"

namespace vorna::testing {
namespace {

using namespace std::chrono_literals;

TEST(SimStall, TwoSecondStopMidFlightIsNotAClockChange) {
  TempDir home;
  const auto dataDir = home.Path() / "data";
  std::filesystem::create_directories(dataDir);
  std::ofstream(dataDir / "airports.csv")
      << "id,ident,type,name,latitude_deg,longitude_deg,elevation_ft,iso_country\n"
         "3682,KSEA,large_airport,Seattle Tacoma International Airport,47.449001,-122.308998,433,US\n";

  // Four times the simulation rate, replayed twice as fast: a circuit in under two minutes.
  xplane::testing::EmulatorProcess sim(
      {"-route", "pattern", "-aircraft", "C172", "-rate", "4", "-speedup", "2", "-parked", "5"});
  ASSERT_GT(sim.UdpPort(), 0);

  ProcessOptions c;
  c.args = {VORNA_CONNECT_BINARY,       "-notray", "-debug",   "-data", dataDir.string(), "-port",
            std::to_string(freePort()), "-xplane", "127.0.0.1"};
  const std::string closed = "http://127.0.0.1:" + std::to_string(freePort());
  c.env = {{"HOME", home.Path().string()},
           {"LOCALAPPDATA", std::nullopt},
           {"APPDATA", std::nullopt},
           {"VORNALOG_NOTRAY", std::nullopt},
           {"TZ", "UTC"},
           {"VORNALOG_CLOUD_URL", closed},
           {"VORNALOG_SIMBRIEF_URL", closed},
           {"VORNALOG_AIRPORTS_URL", closed + "/airports.csv"},
           {"VORNA_XPLANE_UDP_PORT", std::to_string(sim.UdpPort())},
           {"VORNA_XPLANE_WEB_PORT", std::to_string(sim.WebPort())}};
  c.env = withOwnSimulatorPorts(std::move(c.env));
  Process connector(c);

  ASSERT_TRUE(connector.WaitForErr("auto-record: sustained takeoff roll, starting recording", 120s)) << connector.Err();
  std::this_thread::sleep_for(10s);  // climbing out
  sim.process().Signal(SIGSTOP);
  std::this_thread::sleep_for(2s);
  sim.process().Signal(SIGCONT);
  ASSERT_TRUE(connector.WaitForErr("msg=\"flight saved to logbook\"", 300s)) << connector.Err();
  connector.Signal(SIGTERM);
  ASSERT_TRUE(connector.Wait(20s));

  const std::string log = connector.Err();
  EXPECT_EQ(log.find("simulator clock moved"), std::string::npos) << log;
  auto db = store::SQLite::Open((dataDir / "logbook.db").string());
  ASSERT_TRUE(db.has_value()) << db.error().message;
  auto flights = (*db)->List(100, 0);
  ASSERT_TRUE(flights.has_value()) << flights.error().message;
  ASSERT_EQ(flights->size(), 1u) << log;
  EXPECT_FALSE(flights->front().WasManipulated) << log;
  EXPECT_EQ(flights->front().DepartureICAO, "KSEA");
}

}  // namespace
}  // namespace vorna::testing
