// The real vorna-connect following the real fakesim program through a whole circuit: exactly one
// flight, from and to the right airport, completed and stored.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <regex>
#include <thread>

#include "support/process.h"
#include "support/sim_ports.h"

namespace vorna::testing {
namespace {

using namespace std::chrono_literals;

// Returns the first line that contains `what`, without its newline, or an empty string if there is
// none, in which case the field checks made on the result fail too. With "a\nb x\nc" and "x", p is
// 4, start 1 and end 5: three characters from index 2, "b x".
std::string lineWith(const std::string& text, const std::string& what) {
  auto p = text.find(what);
  if (p == std::string::npos) return "";
  auto start = text.rfind('\n', p);
  auto end = text.find('\n', p);
  // On the first line of the text start is npos, the largest unsigned value, so end - start - 1
  // wraps round to end, which is the right length.
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end == std::string::npos ? std::string::npos : end - start - 1);
}

// A fresh airport list in the data directory, so the connector loads it without fetching.
void writeAirportList(const std::filesystem::path& dataDir) {
  // Must come first: an ofstream creates no directories, and its failure to open would go
  // unnoticed here.
  std::filesystem::create_directories(dataDir);
  // The stream is a temporary, closed at the end of this statement, so the list is complete on
  // disk before the connector starts.
  std::ofstream(dataDir / "airports.csv")
      << "id,ident,type,name,latitude_deg,longitude_deg,elevation_ft,iso_country\n"
         "3682,KSEA,large_airport,Seattle Tacoma International Airport,47.449001,-122.308998,433,US\n"
         "3422,KBFI,medium_airport,Boeing Field King County International Airport,47.529999,-122.302002,21,US\n"
         "3832,KRNT,medium_airport,Renton Municipal Airport,47.4930992126,-122.216003418,32,US\n";
}

TEST(ConnectorFlight, CircuitBecomesExactlyOneStoredFlight) {
  // Declared before both processes and so destroyed after them: the connector's data directory
  // lies inside it.
  TempDir home;
  const auto dataDir = home.Path() / "data";
  writeAirportList(dataDir);
  const int simPort = freePort();
  ProcessOptions s;
  s.args = {VORNA_FAKESIM_BINARY,
            "-port",
            std::to_string(simPort),
            "-route",
            "pattern",
            "-aircraft",
            "C172",
            "-speedup",
            "6",
            "-parked",
            "5"};
  Process sim(s);

  ProcessOptions c;
  c.args = {VORNA_CONNECT_BINARY,
            "-notray",
            "-data",
            dataDir.string(),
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

  // The waits follow the order of the flight, and the first one that runs out ends the test with
  // the log so far.
  ASSERT_TRUE(connector.WaitForErr("msg=connected simulator=MSFS2024", 20s)) << connector.Err();
  ASSERT_TRUE(connector.WaitForErr("auto-record: sustained takeoff roll, starting recording", 120s)) << connector.Err();
  ASSERT_TRUE(connector.WaitForErr("msg=\"flight saved to logbook\"", 300s)) << connector.Err();
  // The simulator stays parked: no second flight may follow.
  std::this_thread::sleep_for(5s);
  // One copy taken after the pause, so that the counts and the lines below all judge the same
  // text.
  const std::string log = connector.Err();
  EXPECT_EQ(count(log, "msg=\"flight starting\""), 1u) << log;
  EXPECT_EQ(count(log, "msg=\"flight completed\""), 1u) << log;
  EXPECT_EQ(count(log, "msg=\"flight saved to logbook\""), 1u) << log;
  const std::string completed = lineWith(log, "msg=\"flight completed\"");
  // The spaces on both sides make the whole field match, not just the start of a longer value.
  EXPECT_NE(completed.find(" from=KSEA "), std::string::npos) << completed;
  EXPECT_NE(completed.find(" to=KSEA "), std::string::npos) << completed;
  EXPECT_NE(completed.find(" aircraft=C172 "), std::string::npos) << completed;
  // Day or night depends on when the test runs: the recorder judges by the wall clock.
  std::smatch m;
  // Asserted, because the groups are read next; they point into `completed`, which must outlive
  // them.
  ASSERT_TRUE(std::regex_search(completed, m, std::regex(" day_ldg=(\\d+) .* night_ldg=(\\d+) "))) << completed;
  // One landing in total: 1 + 0 by day, 0 + 1 by night.
  EXPECT_EQ(std::stoi(m[1]) + std::stoi(m[2]), 1) << completed;
  EXPECT_NE(completed.find(" touch_go=0 "), std::string::npos) << completed;
  const std::string saved = lineWith(log, "msg=\"flight saved to logbook\"");
  EXPECT_NE(saved.find(" from=KSEA "), std::string::npos) << saved;
  // No space after the value, so this also holds where the field ends the line.
  EXPECT_NE(saved.find(" to=KSEA"), std::string::npos) << saved;

  // The connector goes first, while its simulator still runs; only its exit is checked.
  connector.Signal(SIGTERM);
  EXPECT_TRUE(connector.Wait(15s));
  sim.Signal(SIGTERM);
  sim.Wait(5s);
}

}  // namespace
}  // namespace vorna::testing
