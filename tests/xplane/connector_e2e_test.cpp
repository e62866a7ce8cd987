// The real vorna-connect against the fakesim program's X-Plane mode on loopback. X-Plane's ports
// are moved with VORNA_XPLANE_UDP_PORT / VORNA_XPLANE_WEB_PORT so these tests run side by side.
#include <gtest/gtest.h>

#include <csignal>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "emulator_process.h"
#include "support/process.h"
#include "support/sim_ports.h"

namespace vorna::xplane::testing {
namespace {

using namespace std::chrono_literals;
using vorna::testing::Process;
using vorna::testing::ProcessOptions;
using vorna::testing::TempDir;
using vorna::testing::withOwnSimulatorPorts;

// Runs the real connector program against a simulated X-Plane process and judges it by its stderr
// log and the logbook file it writes. The EmulatorProcess has to start first, because its ports
// reach the connector through the environment. Connector then prepares a private home folder and
// launches the program. Tests wait for log lines in the order of the events, then count lines to
// show that something happened once or not at all. Each Connector is declared after its emulator,
// so it is stopped first when the test ends.
struct Connector {
  TempDir home;
  std::unique_ptr<Process> process;

  Connector(const EmulatorProcess& xp, std::vector<std::string> extra) {
    // A ready airport list, so the connector names airports without fetching one.
    std::filesystem::create_directories(home.Path() / "data");
    // The temporary stream is flushed and closed at the end of this statement, so the list is
    // complete on disk before the process starts.
    std::ofstream(home.Path() / "data" / "airports.csv")
        << "id,ident,type,name,latitude_deg,longitude_deg,elevation_ft,iso_country\n"
           "3682,KSEA,large_airport,Seattle Tacoma International Airport,47.449001,-122.308998,433,US\n";
    ProcessOptions o;
    o.args = {VORNA_CONNECT_BINARY,
              "-notray",
              "-debug",
              "-data",
              (home.Path() / "data").string(),
              "-port",
              std::to_string(vorna::testing::freePort())};
    o.args.insert(o.args.end(), extra.begin(), extra.end());
    // Home and data folder lie in the test's own temporary directory, and the two port variables
    // lead the connector to this test's emulator.
    o.env = {{"HOME", home.Path().string()},
             {"LOCALAPPDATA", std::nullopt},
             {"APPDATA", std::nullopt},
             {"VORNALOG_NOTRAY", std::nullopt},
             {"VORNA_XPLANE_UDP_PORT", std::to_string(xp.UdpPort())},
             {"VORNA_XPLANE_WEB_PORT", std::to_string(xp.WebPort())},
             {"TZ", "UTC"}};
    o.env = withOwnSimulatorPorts(std::move(o.env));
    process = std::make_unique<Process>(o);
  }
  ~Connector() {
    // Asks for an orderly exit and allows ten seconds for it. home is declared before process and
    // so outlives it.
    process->Signal(SIGTERM);
    process->Wait(10s);
  }
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout) {
    return process->WaitForErr(text, timeout);
  }
  int Count(const std::string& text) {
    std::string err = process->Err();
    int n = 0;
    // The search resumes after each match, so overlapping matches are not counted. The text must
    // not be empty, or the position would never advance.
    for (auto p = err.find(text); p != std::string::npos; p = err.find(text, p + text.size())) ++n;
    return n;
  }
};

TEST(ConnectorXPlane, DetectsXPlaneThroughTheWebAPIAndIdentifiesTheAircraft) {
  EmulatorProcess xp;
  // Without -xplane the connector has to find X-Plane itself; the other tests name a fixed host.
  Connector c(xp, {});
  ASSERT_TRUE(c.WaitFor("msg=\"X-Plane 12 detected via Web API\"", 15s)) << c.process->Err();
  ASSERT_TRUE(c.WaitFor("msg=connected simulator=XP12", 5s)) << c.process->Err();
  EXPECT_TRUE(c.WaitFor("xplane_addr=\"127.0.0.1:" + std::to_string(xp.UdpPort()) + "\"", 1s)) << c.process->Err();
  ASSERT_TRUE(
      c.WaitFor("msg=\"aircraft info from X-Plane Web API\" callsign=VNA123 "
                "description=\"Boeing 737-800 Vornalog Air\" icao=B738 tailnum=N738VA",
                10s))
      << c.process->Err();
}

TEST(ConnectorXPlane, AFixedHostWithTheTypeGuessedFromTheDescription) {
  // The type code flag is passed with nothing after the equals sign, so the C172 expected below
  // has to be worked out from the description text.
  EmulatorProcess xp({"-aircraft", "C172", "-acf-icao=", "-acf-descrip", "Cessna 172 SP Skyhawk"});
  Connector c(xp, {"-xplane", "127.0.0.1"});
  ASSERT_TRUE(c.WaitFor("msg=connected simulator=XP12", 10s)) << c.process->Err();
  ASSERT_TRUE(
      c.WaitFor("msg=\"aircraft info from X-Plane Web API\" callsign=N172VC "
                "description=\"Cessna 172 SP Skyhawk\" icao=C172 tailnum=N172VC",
                10s))
      << c.process->Err();
  EXPECT_EQ(c.Count("X-Plane 12 detected via Web API"), 0) << "a fixed host is not detected";
}

TEST(ConnectorXPlane, TwelveSecondsOfUdpSilenceGiveOneWarningAndOneResume) {
  // Silence starts at 1 s and lasts until 13 s. With the 10 s threshold the data go stale at about
  // 11 s, which leaves some two seconds before answers return.
  EmulatorProcess xp({"-udp-silent-at", "1", "-udp-silent-for", "12"});
  Connector c(xp, {"-xplane", "127.0.0.1"});
  ASSERT_TRUE(c.WaitFor("aircraft info from X-Plane Web API", 10s)) << c.process->Err();
  ASSERT_TRUE(
      c.WaitFor("level=warning msg=\"X-Plane data went stale — pausing frame emission until UDP resumes\" "
                "threshold=10s",
                15s))
      << c.process->Err();
  ASSERT_TRUE(c.WaitFor("level=info msg=\"X-Plane data resumed — emitting frames again\"", 10s)) << c.process->Err();
  // Gives a repeated warning or resume line time to appear before the counts are taken.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(c.Count("X-Plane data went stale"), 1);
  EXPECT_EQ(c.Count("X-Plane data resumed"), 1);
  EXPECT_EQ(c.Count("simulator disconnected"), 0) << "silence is not a disconnection";
}

TEST(ConnectorXPlane, XPlaneSwitchedOffAndOnIsFollowedAgain) {
  auto xp = std::make_unique<EmulatorProcess>();
  // Read before the kill: the connector got these numbers at launch, so the second emulator must
  // take over the same ports.
  const int udp = xp->UdpPort(), web = xp->WebPort();
  Connector c(*xp, {"-xplane", "127.0.0.1"});
  ASSERT_TRUE(c.WaitFor("aircraft info from X-Plane Web API", 10s)) << c.process->Err();
  xp->Kill();
  xp = std::make_unique<EmulatorProcess>(std::vector<std::string>{}, udp, web);
  // The new X-Plane knows nothing of the old subscriptions: the data stop, go stale, and the
  // connector subscribes again.
  ASSERT_TRUE(c.WaitFor("X-Plane data went stale", 15s)) << c.process->Err();
  ASSERT_TRUE(c.WaitFor("X-Plane data resumed", 10s)) << c.process->Err();
  EXPECT_EQ(c.Count("X-Plane data went stale"), 1);
}

// The stored flights' simulator, type and registration, read straight from the logbook file.
std::vector<std::string> storedFlights(const std::filesystem::path& db) {
  std::vector<std::string> rows;
  sqlite3* conn = nullptr;
  // Read-only, because the connector is still running and owns the file. This mode also does not
  // create a missing database.
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a connection even when opening fails, and it still has to be
    // closed. The empty result then fails the caller's row count.
    sqlite3_close(conn);
    return rows;
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(conn, "SELECT simulator, aircraft_type, aircraft_reg FROM flights", -1, &stmt, nullptr) ==
      SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < 3; ++i) {
        auto text = sqlite3_column_text(stmt, i);
        // A NULL column yields a null pointer, from which a std::string must not be built; it
        // becomes an empty field instead.
        row += (i ? " " : "") + std::string(text ? reinterpret_cast<const char*>(text) : "");
      }
      rows.push_back(row);
    }
  }
  // Statements must be finalized before closing, or sqlite3_close refuses with SQLITE_BUSY. After
  // a failed prepare the pointer is null and this does nothing.
  sqlite3_finalize(stmt);
  sqlite3_close(conn);
  return rows;
}

TEST(ConnectorXPlane, ACircuitIsRecordedWithTheTypeAndRegistrationFromXPlane) {
  // Sped up so that a whole circuit, from takeoff roll to saved flight, fits into the waits below.
  EmulatorProcess xp({"-route", "pattern", "-aircraft", "C172", "-speedup", "6", "-parked", "5"});
  Connector c(xp, {"-xplane", "127.0.0.1"});
  ASSERT_TRUE(c.WaitFor("msg=connected simulator=XP12", 10s)) << c.process->Err();
  ASSERT_TRUE(c.WaitFor("auto-record: sustained takeoff roll, starting recording", 120s)) << c.process->Err();
  ASSERT_TRUE(c.WaitFor("msg=\"flight saved to logbook\"", 300s)) << c.process->Err();
  EXPECT_EQ(c.Count("msg=\"flight saved to logbook\""), 1);
  // The surrounding spaces make this match the whole value, not the start of a longer one.
  EXPECT_NE(c.process->Err().find(" aircraft=C172 "), std::string::npos);
  // Opened only after the log reports the save, so the row should already be there.
  auto rows = storedFlights(c.home.Path() / "data" / "logbook.db");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], "XP12 C172 N172VC");
}

}  // namespace
}  // namespace vorna::xplane::testing
