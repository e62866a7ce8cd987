// vorna-connect at start: a missing airport list is fetched from the configured address, and a
// fetch that fails leaves the connector running without airport names.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>

#include "airport/support.h"
#include "http_stand_in.h"
#include "support/process.h"
#include "support/sim_ports.h"

namespace vorna::testing {
namespace {

using namespace std::chrono_literals;

// Runs the connector on a fresh data directory until its simulator loop starts, then stops it.
void startAndStop(const TempDir& home, const std::string& airportsURL, std::string& log) {
  // The simulator and cloud addresses use ports that were just found free, so the airport address
  // is the one service a test can make answer.
  ProcessOptions c;
  c.args = {VORNA_CONNECT_BINARY,
            "-notray",
            "-data",
            (home.Path() / "data").string(),
            "-port",
            std::to_string(freePort()),
            "-simconnect",
            "127.0.0.1:" + std::to_string(freePort())};
  const std::string closed = "http://127.0.0.1:" + std::to_string(freePort());
  c.env = {{"HOME", home.Path().string()},        {"LOCALAPPDATA", std::nullopt}, {"APPDATA", std::nullopt},
           {"VORNALOG_NOTRAY", std::nullopt},     {"VORNALOG_CLOUD_URL", closed}, {"VORNALOG_SIMBRIEF_URL", closed},
           {"VORNALOG_AIRPORTS_URL", airportsURL}};
  c.env = withOwnSimulatorPorts(std::move(c.env));
  Process connector(c);
  // EXPECT rather than ASSERT: if the message never comes, the connector is still signalled and
  // its output still reaches the caller.
  EXPECT_TRUE(connector.WaitForErr("msg=\"starting simulator detection loop\"", 30s)) << connector.Err();
  connector.Signal(SIGTERM);
  EXPECT_TRUE(connector.Wait(15s));
  // Read after the wait, so the log also holds what was written during shutdown.
  log = connector.Err();
}

// Starts from an empty data directory and expects one request, a stored copy equal to the served
// body and no load warning in the log.
TEST(ConnectorAirports, MissingListIsFetchedFromTheConfiguredAddress) {
  fakeservices::HttpStandIn standIn;
  auto list = fakeservices::fileReply(aviation::airport::test::fixture("benelux.csv"));
  ASSERT_TRUE(list.has_value());
  standIn.Serve("/lists/airports.csv", *list);
  ASSERT_TRUE(standIn.Start());
  TempDir home;
  std::string log;
  startAndStop(home, standIn.Url("/lists/airports.csv"), log);
  EXPECT_EQ(standIn.Hits("/lists/airports.csv"), 1);
  EXPECT_EQ(readFile(home.Path() / "data" / "airports.csv"), list->body);
  EXPECT_EQ(log.find("failed to load airport database"), std::string::npos) << log;
}

// Covers two failures: a server that answers 503 and a port where nobody listens. In both the loop
// message must still appear, which startAndStop checks.
TEST(ConnectorAirports, FailedFetchStillStartsTheConnector) {
  fakeservices::HttpStandIn standIn;
  fakeservices::Reply down;
  down.status = 503;
  down.body = "down for maintenance";
  standIn.Serve("/airports.csv", down);
  ASSERT_TRUE(standIn.Start());
  for (const std::string& url : {standIn.Url("/airports.csv"), "http://127.0.0.1:" + std::to_string(freePort())}) {
    SCOPED_TRACE(url);
    // A new directory per address, so the second run cannot profit from anything the first left
    // behind.
    TempDir home;
    std::string log;
    startAndStop(home, url, log);
    EXPECT_NE(log.find("level=warning msg=\"failed to load airport database\" error=\"download airports: "),
              std::string::npos)
        << log;
    // The body of the 503 answer must not be stored as a list.
    EXPECT_FALSE(std::filesystem::exists(home.Path() / "data" / "airports.csv"));
  }
  // Counted over both runs: only the first address leads here, so a repeated attempt after the 503
  // would show.
  EXPECT_EQ(standIn.Hits("/airports.csv"), 1);
}

}  // namespace
}  // namespace vorna::testing
