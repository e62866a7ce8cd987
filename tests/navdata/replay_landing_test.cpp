// A circuit replayed through the real programs (fakesim -> vorna-connect -> logbook.db), once per
// simulator: the stored entry names the landing runway and carries the touchdown distance from the
// threshold and the centreline offset of the flight the emulator flew.
//
// The truth comes from the emulator's flight profile flown here in-process with the same options,
// and is measured against the runway ends of the fixture by a local flat-earth projection — not by
// the product's runway analysis.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "profiles/flight_profile.h"
#include "store/sqlite.h"
#include "support/process.h"
#include "support/sim_ports.h"

namespace vorna::testing {
namespace {

using namespace std::chrono_literals;

// KSEA 16L and its opposite end 34R as in tests/navdata/fixtures/apt.dat (public runway data; the
// emulator's airport table carries the same ends). No displaced threshold on 16L.
constexpr double kThresholdLat = 47.463799, kThresholdLon = -122.307999;
constexpr double kOppositeLat = 47.431198, kOppositeLon = -122.307999;

// Replay speed: fast enough to keep the circuit short, slow enough for the connector's detectors.
constexpr const char* kSpeedup = "8";

struct RunwayFrame {
  double alongM = 0, rightM = 0;
};

// Position of (lat, lon) along the runway from the 16L threshold and right of its centreline, on a
// plane tangent at the threshold. Over the 3.6 km of the runway the flattening errs by centimetres.
RunwayFrame projectOnto16L(double lat, double lon) {
  constexpr double kMetresPerDegree = 6371000.0 * std::numbers::pi / 180.0;
  const double cosLat = std::cos(kThresholdLat * std::numbers::pi / 180.0);
  auto east = [&](double lo) { return (lo - kThresholdLon) * kMetresPerDegree * cosLat; };
  auto north = [&](double la) { return (la - kThresholdLat) * kMetresPerDegree; };
  const double ux = east(kOppositeLon), uy = north(kOppositeLat);
  const double len = std::hypot(ux, uy);
  const double px = east(lon), py = north(lat);
  // Right of a course (ux, uy) in east/north axes is (uy, -ux).
  return {(px * ux + py * uy) / len, (px * uy - py * ux) / len};
}

fakesim::ProfileOptions circuitOptions() {
  fakesim::ProfileOptions o;
  o.from = "KSEA";
  o.route = fakesim::Route::Pattern;
  o.aircraft = "C172";
  o.parkedS = 5;
  return o;
}

struct Truth {
  RunwayFrame touchdown;  // where the wheels met the runway
  RunwayFrame later;      // where the aircraft rolled to `laterS` simulated seconds after that
};

// Flies the profile to its touchdown and on along the rollout, in steps of one emulator frame.
Truth flyTheProfile(double laterS) {
  auto profile = fakesim::FlightProfile::Create(fakesim::AirportTable::Builtin(), circuitOptions());
  EXPECT_TRUE(profile.has_value());
  if (!profile) return {};
  const double frameS = std::stod(kSpeedup) / 30.0;
  for (int i = 0; i < 200000 && profile->CurrentPhase() != fakesim::Phase::Rollout; ++i) profile->Advance(frameS);
  EXPECT_EQ(profile->CurrentPhase(), fakesim::Phase::Rollout);
  Truth t;
  t.touchdown = projectOnto16L(profile->State().touchdownLat, profile->State().touchdownLon);
  for (double s = 0; s < laterS; s += frameS) profile->Advance(frameS);
  t.later = projectOnto16L(profile->State().lat, profile->State().lon);
  return t;
}

struct Replay {
  TempDir home;
  std::filesystem::path dataDir = home.Path() / "data";

  Replay() {
    // A ready airport list, so the connector names airports without fetching one.
    std::filesystem::create_directories(dataDir);
    std::ofstream(dataDir / "airports.csv")
        << "id,ident,type,name,latitude_deg,longitude_deg,elevation_ft,iso_country\n"
           "3682,KSEA,large_airport,Seattle Tacoma International Airport,47.449001,-122.308998,433,US\n";
  }

  ProcessOptions Connector(std::vector<std::string> extraArgs,
                           std::map<std::string, std::optional<std::string>> extraEnv) {
    ProcessOptions c;
    c.args = {VORNA_CONNECT_BINARY, "-notray", "-data", dataDir.string(), "-port", std::to_string(freePort())};
    c.args.insert(c.args.end(), extraArgs.begin(), extraArgs.end());
    c.env = {{"HOME", home.Path().string()},    {"LOCALAPPDATA", std::nullopt},      {"APPDATA", std::nullopt},
             {"VORNALOG_NOTRAY", std::nullopt}, {"VORNA_XPLANE_PATH", std::nullopt}, {"TZ", "UTC"}};
    for (auto& [k, v] : extraEnv) c.env[k] = v;
    c.env = withOwnSimulatorPorts(std::move(c.env));
    return c;
  }

  std::vector<logbook::Entry> Stored() const {
    auto db = store::SQLite::Open((dataDir / "logbook.db").string());
    EXPECT_TRUE(db.has_value());
    if (!db) return {};
    auto list = (*db)->List(10, 0);
    EXPECT_TRUE(list.has_value());
    return list ? *list : std::vector<logbook::Entry>{};
  }
};

const logbook::Entry* onlyEntryWithLanding(const std::vector<logbook::Entry>& entries) {
  EXPECT_EQ(entries.size(), 1u);
  if (entries.size() != 1) return nullptr;
  const auto& e = entries[0];
  EXPECT_TRUE(e.LandingAnalysis.has_value()) << "no landing analysis stored";
  if (!e.LandingAnalysis) return nullptr;
  EXPECT_EQ(e.LandingAnalysis->RunwayIdent, "16L");
  // The stored figures describe the stored touchdown point, measured the independent way.
  const auto at = projectOnto16L(e.TouchdownLat, e.TouchdownLon);
  EXPECT_NEAR(static_cast<double>(e.LandingAnalysis->TouchdownDistM), at.alongM, 1.5);
  EXPECT_NEAR(e.LandingAnalysis->CenterlineDevM, at.rightM, 0.3);
  EXPECT_DOUBLE_EQ(e.CenterlineDeviationM, e.LandingAnalysis->CenterlineDevM);
  return &e;
}

// Waits for the circuit to be stored, then stops both programs.
::testing::AssertionResult waitForTheFlightSaved(Process& connector, Process& sim, const std::string& simulator) {
  const bool connected = connector.WaitForErr("msg=connected simulator=" + simulator, 20s);
  const bool saved = connected && connector.WaitForErr("msg=\"flight saved to logbook\"", 300s);
  connector.Signal(SIGTERM);
  connector.Wait(15s);
  sim.Signal(SIGTERM);
  sim.Wait(5s);
  if (saved) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << (connected ? "no flight saved: " : "never connected: ") << connector.Err();
}

std::vector<std::string> circuitArgs() {
  return {"-route", "pattern", "-from", "KSEA", "-aircraft", "C172", "-parked", "5", "-speedup", kSpeedup};
}

// MSFS reports the touchdown position itself, so the stored point is the profile's own up to the
// emulator's frame timing (wall-clock jitter moves where its fixed sub-steps fall; replays in
// steps from 0.25 to 0.31 s land within 0.5 m along and 0.05 m across) and the stored rounding
// (whole metres cut, tenths): 3 m along, 0.3 m across.
TEST(ReplayedLanding, MsfsCircuitStoresTheRunwayTouchdownDistanceAndCentrelineOffset) {
  Replay r;
  const int simPort = freePort();
  ProcessOptions s;
  s.args = {VORNA_FAKESIM_BINARY, "-port", std::to_string(simPort)};
  for (auto& a : circuitArgs()) s.args.push_back(a);
  Process sim(s);
  Process connector(r.Connector({"-simconnect", "127.0.0.1:" + std::to_string(simPort)}, {}));

  ASSERT_TRUE(waitForTheFlightSaved(connector, sim, "MSFS2024"));
  const auto entries = r.Stored();
  const auto* e = onlyEntryWithLanding(entries);
  ASSERT_NE(e, nullptr);
  const auto truth = flyTheProfile(0).touchdown;
  EXPECT_NEAR(static_cast<double>(e->LandingAnalysis->TouchdownDistM), truth.alongM, 3);
  EXPECT_NEAR(e->LandingAnalysis->CenterlineDevM, truth.rightM, 0.3);
}

// X-Plane has no touchdown position: the connector takes the first frame on the ground. X-Plane
// sends its values once per simulated second (the connector subscribes at 1 Hz) and the connector
// forwards ten frames a second near the ground, so the stored point lies between the true
// touchdown and where the aircraft rolled to about two simulated seconds later; three are allowed
// for scheduling on a loaded machine. The rollout keeps it converging on the centreline.
TEST(ReplayedLanding, XPlaneCircuitStoresTheRunwayTouchdownDistanceAndCentrelineOffset) {
  Replay r;
  // X-Plane's airport file, found through VORNA_XPLANE_PATH at the root of a stand-in installation.
  const auto root = r.home.Path() / "X-Plane 12";
  const auto aptDir = root / "Global Scenery" / "Global Airports" / "Earth nav data";
  std::filesystem::create_directories(aptDir);
  std::filesystem::copy_file(VORNA_APT_DAT_FIXTURE, aptDir / "apt.dat");

  const int udpPort = freePort(), webPort = freePort();
  ProcessOptions s;
  s.args = {VORNA_FAKESIM_BINARY,   "-mode", "xplane", "-udp-port", std::to_string(udpPort), "-web-port",
            std::to_string(webPort)};
  for (auto& a : circuitArgs()) s.args.push_back(a);
  Process sim(s);
  Process connector(r.Connector({"-xplane", "127.0.0.1"}, {{"VORNA_XPLANE_PATH", root.string()},
                                                           {"VORNA_XPLANE_UDP_PORT", std::to_string(udpPort)},
                                                           {"VORNA_XPLANE_WEB_PORT", std::to_string(webPort)}}));

  ASSERT_TRUE(waitForTheFlightSaved(connector, sim, "XP12"));
  const auto entries = r.Stored();
  const auto* e = onlyEntryWithLanding(entries);
  ASSERT_NE(e, nullptr);
  const auto truth = flyTheProfile(3);
  const double along = static_cast<double>(e->LandingAnalysis->TouchdownDistM);
  EXPECT_GE(along, truth.touchdown.alongM - 5);
  EXPECT_LE(along, truth.later.alongM + 5);
  const double dev = e->LandingAnalysis->CenterlineDevM;
  EXPECT_GE(dev, std::min(truth.touchdown.rightM, truth.later.rightM) - 1.0);
  EXPECT_LE(dev, std::max(truth.touchdown.rightM, truth.later.rightM) + 1.0);
}

}  // namespace
}  // namespace vorna::testing
