// The real vorna-connect flying with the fakesim X-Plane mode, while the fakesim SimConnect server
// starts beside it: the live object offers MSFS, and accepting the switch connects MSFS.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "support/process.h"
#include "xplane/emulator_process.h"

namespace vorna::connect {
namespace {

using namespace std::chrono_literals;
using vorna::testing::Process;
using vorna::testing::ProcessOptions;

TEST(SimulatorSwitchEndToEnd, XPlaneFlightSeesMSFSAppearAndSwitchesToIt) {
  xplane::testing::EmulatorProcess xp({"-repeat"});
  const int simconnectPort = vorna::testing::freePort();
  const int webPort = vorna::testing::freePort();
  vorna::testing::TempDir home;

  ProcessOptions o;
  o.args = {VORNA_CONNECT_BINARY,   "-notray", "-data", (home.Path() / "data").string(), "-port",
            std::to_string(webPort)};
  o.env = {{"HOME", home.Path().string()},
           {"VORNALOG_NOTRAY", std::nullopt},
           {"VORNA_SIMCONNECT_PORT", std::to_string(simconnectPort)},
           {"VORNA_XPLANE_UDP_PORT", std::to_string(xp.UdpPort())},
           {"VORNA_XPLANE_WEB_PORT", std::to_string(xp.WebPort())},
           // Outside services at a closed loopback port: this test never reaches them.
           {"VORNALOG_CLOUD_URL", "http://127.0.0.1:9"},
           {"VORNALOG_SIMBRIEF_URL", "http://127.0.0.1:9"},
           {"VORNALOG_PHOTOS_URL", "http://127.0.0.1:9"},
           {"VORNALOG_AIRPORTS_URL", "http://127.0.0.1:9/airports.csv"}};
  Process connector(o);
  ASSERT_TRUE(connector.WaitForErr("msg=connected simulator=XP12", 20s)) << connector.Err();

  httplib::Client web("127.0.0.1", webPort);
  auto live = [&] {
    auto r = web.Get("/api/live");
    return r && r->status == 200 ? nlohmann::json::parse(r->body) : nlohmann::json::object();
  };
  EXPECT_EQ(live().value("other_sim_available", true), false);

  ProcessOptions msfsOptions;
  msfsOptions.args = {
      VORNA_FAKESIM_BINARY, "-port", std::to_string(simconnectPort), "-route", "pattern", "-from", "KSEA", "-repeat"};
  Process msfs(msfsOptions);

  // The probe runs every 5 s.
  auto deadline = std::chrono::steady_clock::now() + 8s;
  nlohmann::json j;
  while (std::chrono::steady_clock::now() < deadline) {
    j = live();
    if (j.value("other_sim_name", "") == "MSFS2024") break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_EQ(j.value("other_sim_name", ""), "MSFS2024") << j.dump() << connector.Err();
  EXPECT_EQ(j["sim_name"], "XP12");

  auto r = web.Post("/api/switch-sim", {{"Sec-Fetch-Site", "same-origin"}}, "", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"ok":true})");
  ASSERT_TRUE(connector.WaitForErr("msg=\"user accepted sim-switch prompt\" target=MSFS2024", 2s)) << connector.Err();
  // After the 5 s pause the loop connects MSFS directly, without detection.
  ASSERT_TRUE(connector.WaitForErr("msg=connected simulator=MSFS2024", 15s)) << connector.Err();
  EXPECT_EQ(connector.Err().find("SimConnect port 5111 open, attempting connection"), std::string::npos);
  EXPECT_EQ(live().value("sim_name", ""), "MSFS2024");

  connector.Signal(SIGTERM);
  EXPECT_TRUE(connector.Wait(15s));
}

}  // namespace
}  // namespace vorna::connect
