// vorna-connect.exe under wine against the native simulator emulator on loopback: its options, a
// circuit recorded into a data folder whose path has spaces and accented letters (beside the native
// connector recording the same circuit, for reference), a hard kill in flight, and the X-Plane link.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "wine.h"

namespace vorna::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using wine::offlineServices;
using wine::startCircuit;
using wine::writeAirports;

class WineConnector : public wine::ProgramTest {};

struct OptionCase {
  std::vector<std::string> args;
  int exitCode;
  std::string out;  // empty: not checked
};

// A rejected option must end the program with exit code 2; its message is not compared, since the
// wording is not what this test pins down.
TEST_F(WineConnector, PrintsItsVersionAndRejectsABadOption) {
  const OptionCase cases[] = {
      {{"-version"}, 0, std::string("vorna-connect ") + VORNA_VERSION + "\n"},
      {{"-no-such-option"}, 2, ""},
      {{"-port", "not-a-number"}, 2, ""},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.args[0]);
    RunResult r = run(wine::program(VORNA_CONNECT_EXE, c.args), 60s);
    EXPECT_EQ(r.code, c.exitCode) << r.out << r.err;
    // The expected text ends in a bare LF while the Windows program may write CR LF, so the output
    // is normalised before comparing.
    if (!c.out.empty()) {
      EXPECT_EQ(wine::lines(r.out), c.out) << r.err;
    }
  }
}

// The data folder is passed as a Z: path because the program sees Windows paths, while the
// simulator address needs no translation: wine programs share the host's loopback.
std::unique_ptr<Process> startWineConnector(const fs::path& dataDir, int webPort, int simPort) {
  return std::make_unique<Process>(
      wine::program(VORNA_CONNECT_EXE,
                    {"-notray", "-no-browser", "-data", wine::windowsPath(dataDir), "-port", std::to_string(webPort),
                     "-simconnect", "127.0.0.1:" + std::to_string(simPort)},
                    offlineServices()));
}

// The reference recorder. It gets the same offline services and simulator option as the wine one,
// so differences in the stored flight point at the Windows build.
std::unique_ptr<Process> startNativeConnector(const fs::path& home, const fs::path& dataDir, int simPort) {
  ProcessOptions c;
  c.args = {VORNA_CONNECT_BINARY,
            "-notray",
            "-no-browser",
            "-data",
            dataDir.string(),
            "-port",
            std::to_string(freePort()),
            "-simconnect",
            "127.0.0.1:" + std::to_string(simPort)};
  c.env = offlineServices();
  // HOME moves into the test's folder and the two Windows-style variables are unset, which keeps
  // the developer's own account out of the run. TZ matches the value wine programs get.
  c.env["HOME"] = home.string();
  c.env["LOCALAPPDATA"] = std::nullopt;
  c.env["APPDATA"] = std::nullopt;
  c.env["TZ"] = "UTC";
  return std::make_unique<Process>(c);
}

struct StoredFlight {
  std::string departure, arrival, landingRunway, simulator, aircraft;
  double touchdownLat = 0, touchdownLon = 0;
};

// Reads all rows of the flights table, in no set order. Failures are reported without ending the
// test and give an empty vector, so callers must assert the size before indexing.
std::vector<StoredFlight> storedFlights(const fs::path& db) {
  std::vector<StoredFlight> rows;
  sqlite3* conn = nullptr;
  // Read-only without the create flag: a missing logbook is an error here rather than a new empty
  // database.
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << db << ": " << sqlite3_errmsg(conn);
    // SQLite usually hands back a handle even when opening fails, and it must still be closed.
    sqlite3_close(conn);
    return rows;
  }
  sqlite3_stmt* stmt = nullptr;
  const char* sql =
      "SELECT departure_icao, arrival_icao, landing_runway_ident, simulator, aircraft_type, touchdown_lat, "
      "touchdown_lon FROM flights";
  // On failure stmt stays null, so the loop below is skipped and sqlite3_finalize does nothing.
  if (sqlite3_prepare_v2(conn, sql, -1, &stmt, nullptr) != SQLITE_OK) ADD_FAILURE() << sqlite3_errmsg(conn);
  auto text = [&](int i) {
    // A NULL column yields a null pointer, which becomes an empty string; constructing std::string
    // from it directly would be undefined.
    auto t = sqlite3_column_text(stmt, i);
    return std::string(t ? reinterpret_cast<const char*>(t) : "");
  };
  while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
    // Filled by position: the SELECT list, these indexes and the member order of StoredFlight have
    // to change together. A NULL coordinate reads as 0.
    rows.push_back(
        {text(0), text(1), text(2), text(3), text(4), sqlite3_column_double(stmt, 5), sqlite3_column_double(stmt, 6)});
  }
  sqlite3_finalize(stmt);
  sqlite3_close(conn);
  return rows;
}

// The airports are also checked against a fixed value, because two recorders that both stored
// nothing would otherwise agree with each other.
void expectSameFlight(const StoredFlight& got, const StoredFlight& want) {
  EXPECT_EQ(got.departure, "KSEA");
  EXPECT_EQ(got.arrival, "KSEA");
  EXPECT_EQ(got.departure, want.departure);
  EXPECT_EQ(got.arrival, want.arrival);
  EXPECT_EQ(got.landingRunway, want.landingRunway);
  EXPECT_EQ(got.simulator, want.simulator);
  EXPECT_EQ(got.aircraft, want.aircraft);
  // 0.002 degrees is about 220 m north to south and, at Seattle's latitude, about 150 m east to
  // west. The two runs sample separate emulators, so exact equality cannot be expected.
  EXPECT_NEAR(got.touchdownLat, want.touchdownLat, 0.002);
  EXPECT_NEAR(got.touchdownLon, want.touchdownLon, 0.002);
}

// Each connector has its own emulator flying the same circuit, so neither recording depends on the
// other's connection. The wine logbook is then compared with the native one.
TEST_F(WineConnector, RecordsACircuitIntoADataFolderWithSpacesAndAccentsAndServesTheWebUI) {
  TempDir root;
  const fs::path dataDir = root.Path() / "Flugbuch Daten – Zürich été";
  const fs::path referenceDir = root.Path() / "reference";
  writeAirports(dataDir);
  writeAirports(referenceDir);
  const int simPort = freePort(), referencePort = freePort(), webPort = freePort();
  auto sim = startCircuit(simPort);
  auto referenceSim = startCircuit(referencePort);
  auto connector = startWineConnector(dataDir, webPort, simPort);
  auto reference = startNativeConnector(root.Path(), referenceDir, referencePort);

  // The web UI answers a client on Linux.
  httplib::Client web("127.0.0.1", webPort);
  web.set_connection_timeout(1s);
  int status = 0;
  std::string page;
  // Connections fail while wine is still loading the program, so the request repeats until the
  // first response, whatever its status. If none comes in 60 seconds, status stays 0 and the check
  // below fails.
  for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
    if (auto r = web.Get("/")) {
      status = r->status;
      page = r->body;
      break;
    }
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(status, 200) << connector->Err();
  EXPECT_NE(page.find("<html"), std::string::npos);

  ASSERT_TRUE(connector->WaitForErr("msg=connected simulator=MSFS2024", 60s)) << connector->Err();
  ASSERT_TRUE(connector->WaitForErr("msg=\"flight saved to logbook\"", 240s)) << connector->Err();
  // The reference started at nearly the same moment and has been flying during the long wait
  // above, so a shorter limit is enough.
  ASSERT_TRUE(reference->WaitForErr("msg=\"flight saved to logbook\"", 60s)) << reference->Err();
  std::this_thread::sleep_for(2s);  // parked: nothing else may follow
  EXPECT_EQ(count(connector->Err(), "msg=\"flight saved to logbook\""), 1u) << connector->Err();
  connector.reset();
  reference.reset();

  const auto got = storedFlights(dataDir / "logbook.db");
  const auto want = storedFlights(referenceDir / "logbook.db");
  // Fatal checks, since the next step indexes both vectors and a failed read returns them empty.
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(want.size(), 1u);
  expectSameFlight(got[0], want[0]);
}

// Kills the connector in cruise and starts another on the same data folder while the emulator
// flies on. The second process has to pick the flight up from flight.json and store it once.
TEST_F(WineConnector, FlightSurvivesAHardKillOfTheProgramAndIsStoredOnce) {
  TempDir root;
  const fs::path dataDir = root.Path() / "Données de vol";
  writeAirports(dataDir);
  const int simPort = freePort();
  auto sim = startCircuit(simPort);
  auto connector = startWineConnector(dataDir, freePort(), simPort);
  ASSERT_TRUE(connector->WaitForErr("msg=connected simulator=MSFS2024", 60s)) << connector->Err();
  // Polling the checkpoint for the cruise phase, rather than sleeping, ties the kill to a point
  // where a flight is under way and already on disk.
  ASSERT_TRUE(waitForFileText(dataDir / "flight.json", "\"phase_name\":\"Cruise\"", 180s)) << connector->Err();
  std::this_thread::sleep_for(2s);
  // The wine process is the Windows process: SIGKILL ends it without any of its own shutdown.
  connector->Signal(SIGKILL);
  ASSERT_TRUE(connector->Wait(20s));
  // Confirms that the kill came before the flight ended; otherwise the restart would have nothing
  // to resume and the test would prove little.
  EXPECT_EQ(count(connector->Err(), "msg=\"flight completed\""), 0u) << connector->Err();
  ASSERT_TRUE(fs::exists(dataDir / "flight.json"));
  connector.reset();

  // The emulator is not restarted, so this connector joins in mid-air. Being a new Process, it has
  // its own log, and the counts below cover the second run alone.
  connector = startWineConnector(dataDir, freePort(), simPort);
  ASSERT_TRUE(connector->WaitForErr("msg=\"flight recording resumed\"", 60s)) << connector->Err();
  ASSERT_TRUE(connector->WaitForErr("msg=\"flight saved to logbook\"", 240s)) << connector->Err();
  std::this_thread::sleep_for(2s);
  const std::string log = connector->Err();
  EXPECT_EQ(count(log, "msg=\"restoring flight from checkpoint\""), 1u) << log;
  EXPECT_EQ(count(log, "msg=\"flight saved to logbook\""), 1u) << log;
  connector.reset();

  const auto got = storedFlights(dataDir / "logbook.db");
  ASSERT_EQ(got.size(), 1u);
  // The departure took place before the kill, so the second process did not see it for itself:
  // this value shows that the earlier part of the flight was carried over.
  EXPECT_EQ(got[0].departure, "KSEA");
  EXPECT_EQ(got[0].arrival, "KSEA");
  // The checkpoint must be gone once the flight is stored, or a further start could restore the
  // same flight again.
  EXPECT_FALSE(fs::exists(dataDir / "flight.json"));
}

TEST_F(WineConnector, FollowsXPlaneOverUdpAndTheWebAPI) {
  TempDir root;
  writeAirports(root.Path() / "data");
  ProcessOptions x;
  // Port 0 lets the system choose free ports, so the real numbers have to be read from the
  // emulator's output.
  x.args = {VORNA_FAKESIM_BINARY, "-mode", "xplane",   "-udp-port", "0",       "-web-port", "0", "-route", "pattern",
            "-aircraft",          "C172",  "-speedup", "6",         "-parked", "5"};
  Process xp(x);
  int udp = 0, webApi = 0;
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    // Matching begins at the first character of the output, so this announcement must come first.
    // A result of 2 means that both ports were read.
    if (std::sscanf(xp.Out().c_str(), "fakesim: X-Plane UDP on 127.0.0.1:%d, Web API on http://127.0.0.1:%d", &udp,
                    &webApi) == 2)
      break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GT(udp, 0) << xp.Out() << xp.Err();
  auto env = offlineServices();
  // Replaces any port set by offlineServices, pointing the connector at this emulator.
  env["VORNA_XPLANE_UDP_PORT"] = std::to_string(udp);
  env["VORNA_XPLANE_WEB_PORT"] = std::to_string(webApi);
  Process connector(wine::program(VORNA_CONNECT_EXE,
                                  {"-notray", "-no-browser", "-data", wine::windowsPath(root.Path() / "data"), "-port",
                                   std::to_string(freePort()), "-xplane", "127.0.0.1"},
                                  env));
  ASSERT_TRUE(connector.WaitForErr("msg=connected simulator=XP12", 60s)) << connector.Err();
  // The aircraft comes from the Web API, the flight from the UDP datarefs.
  EXPECT_TRUE(connector.WaitForErr("msg=\"aircraft info from X-Plane Web API\" callsign=N172VC", 30s))
      << connector.Err();
  ASSERT_TRUE(connector.WaitForErr("msg=\"flight saved to logbook\"", 240s)) << connector.Err();
  // The saved message has already been seen, so a hard kill is enough here; waiting lets the
  // process end before its logbook is opened.
  connector.Signal(SIGKILL);
  connector.Wait(20s);
  const auto rows = storedFlights(root.Path() / "data" / "logbook.db");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].simulator, "XP12");
  EXPECT_EQ(rows[0].aircraft, "C172");
  EXPECT_EQ(rows[0].departure, "KSEA");
}

}  // namespace
}  // namespace vorna::testing
