// The real vorna-connect against the real fakesim program: frames arrive at the paced rate, and
// the connector reconnects after the simulator went away and came back.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "support/process.h"
#include "support/sim_ports.h"

namespace vorna::testing {
namespace {

using namespace std::chrono_literals;

ProcessOptions fakesim(int port) {
  ProcessOptions o;
  o.args = {VORNA_FAKESIM_BINARY, "-port", std::to_string(port), "-route", "parked", "-fps", "30"};
  return o;
}

TEST(ConnectorWithFakesim, ReceivesFramesAndReconnectsAfterRestart) {
  TempDir home;
  const int simPort = freePort();
  auto sim = std::make_unique<Process>(fakesim(simPort));
  ProcessOptions c;
  c.args = {VORNA_CONNECT_BINARY,
            "-notray",
            "-debug",
            "-data",
            (home.Path() / "data").string(),
            "-port",
            std::to_string(freePort()),
            "-simconnect",
            "127.0.0.1:" + std::to_string(simPort)};
  c.env = {{"HOME", home.Path().string()},
           {"LOCALAPPDATA", std::nullopt},
           {"APPDATA", std::nullopt},
           {"VORNALOG_NOTRAY", std::nullopt},
           {"TZ", "UTC"}};
  c.env = withOwnSimulatorPorts(std::move(c.env));
  Process connector(c);

  ASSERT_TRUE(connector.WaitForErr("msg=\"connected to SimConnect\" server_app=fakesim", 15s)) << connector.Err();
  // Parked on the ground: the forwarder moves from 1 to 10 frames per second after its first tick.
  ASSERT_TRUE(connector.WaitForErr("msg=\"MSFS telemetry rate changed\" agl_ft=0 new_hz=10 old_hz=1", 10s))
      << connector.Err();

  sim->Signal(SIGKILL);
  ASSERT_TRUE(sim->Wait(5s));
  ASSERT_TRUE(connector.WaitForErr("msg=\"SimConnect disconnected\"", 10s)) << connector.Err();
  ASSERT_TRUE(connector.WaitForErr("simulator disconnected, reconnecting in 5s...", 5s)) << connector.Err();
  sim = std::make_unique<Process>(fakesim(simPort));  // back within the 5 s pause

  auto deadline = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < deadline && count(connector.Err(), "telemetry rate changed") < 2)
    std::this_thread::sleep_for(100ms);
  const std::string log = connector.Err();
  EXPECT_EQ(count(log, "msg=\"connected to SimConnect\""), 2u) << log;
  EXPECT_EQ(count(log, "MSFS telemetry rate changed"), 2u) << log;
  EXPECT_EQ(count(log, "msg=connected simulator=MSFS2024"), 2u) << log;

  connector.Signal(SIGTERM);
  EXPECT_TRUE(connector.Wait(10s));
}

}  // namespace
}  // namespace vorna::testing
