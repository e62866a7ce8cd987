// fakesim: a flight simulator stand-in for trying the connector without a simulator and for the
// integration tests. It speaks the simulator's side of a protocol on a local port and replays a
// flight profile at real airports.
//
//   fakesim -port 5111 -route pattern -from KSEA -sink 180
//   fakesim -port 0 -route cruise -from KSEA -to KPDX -rate 4      (prints the port it took)
//   fakesim -open reject                                           (answers the open with VERSION_MISMATCH)

#include <charconv>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "core/flags.h"
#include "profiles/airports.h"
#include "profiles/flight_profile.h"
#include "simconnect/server.h"
#include "xplane/mode.h"

using namespace vorna;
using namespace vorna::fakesim;

namespace {

volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

bool parseNumber(const std::string& name, const std::string& text, double& out) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
    std::fprintf(stderr, "fakesim: invalid value \"%s\" for -%s\n", text.c_str(), name.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  flags::FlagSet fs("fakesim");
  fs.addString("mode", "simconnect", "protocol to emulate (simconnect, xplane)");
  xplane::AddFlags(fs);
  fs.addString("host", "127.0.0.1", "address to listen on");
  fs.addInt("port", 5111, "port to listen on; 0 picks a free one");
  fs.addString("fps", "30", "visual frames per second (data packets per second and request)");
  fs.addString("open", "accept",
               "answer to the open packet: accept, reject, silent, garbage, oversized, close-mid-packet");
  fs.addInt("reject-code", 5, "exception code sent with -open reject (5 = VERSION_MISMATCH)");
  fs.addString("speedup", "1", "replay the profile this many times faster than real time");
  fs.addBool("repeat", false, "fly the profile again once it has finished");
  fs.addBool("verbose", false, "log every request on stderr");
  fs.addString("route", "pattern", "flight: parked, pattern or cruise");
  fs.addString("from", "KSEA", "departure airport");
  fs.addString("to", "", "arrival airport for -route cruise");
  fs.addString("runway", "", "departure runway end, e.g. 16R (default: the longest runway)");
  fs.addString("arrival-runway", "", "arrival runway end for -route cruise");
  fs.addString("aircraft", "B738", "aircraft: B738 or C172");
  fs.addString("cruise-alt", "11000", "cruise altitude, feet");
  fs.addString("pattern-agl", "1500", "circuit height above the airport, feet");
  fs.addString("sink", "180", "sink rate at touchdown, feet per minute");
  fs.addString("touch-and-goes", "0", "touch-and-goes before the full-stop landing, each followed by another circuit");
  fs.addString("go-around-agl", "0",
               "abandon the first approach at this height above the ground, feet (0: no go-around)");
  fs.addString("rate", "1", "simulation rate (also reported to clients)");
  fs.addString("parked", "10", "seconds parked before the engines start");
  fs.addString("menu", "0", "seconds in the menus before the flight runs");
  fs.addString("pause-at", "-1", "pause at this many flight seconds");
  fs.addString("pause-for", "5", "length of the pause, seconds");
  fs.addString("crash-at", "-1", "crash at this many flight seconds");
  fs.addString("jump-at", "-1", "jump the aircraft forward at this many flight seconds");
  fs.addString("jump-nm", "20", "length of the jump, nautical miles");
  fs.addString("quit-at", "-1", "quit the simulator at this many flight seconds");
  fs.addString("start-zulu", "50400", "simulator time of day at start, seconds after midnight UTC");

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto parsed = fs.parse(args);
  if (parsed.outcome == flags::Outcome::Help) {
    std::fputs(fs.usage().c_str(), stderr);
    return 0;
  }
  if (parsed.outcome == flags::Outcome::Error) {
    std::fprintf(stderr, "%s\n%s", parsed.error.c_str(), fs.usage().c_str());
    return 2;
  }
  if (fs.getString("mode") != "simconnect" && fs.getString("mode") != "xplane") {
    std::fprintf(stderr, "fakesim: unknown mode \"%s\" (this build emulates: simconnect, xplane)\n",
                 fs.getString("mode").c_str());
    return 2;
  }

  ProfileOptions profile;
  SimConnectServerOptions server;
  bool ok = true;
  auto number = [&](const char* name, double& out) { ok = parseNumber(name, fs.getString(name), out) && ok; };
  profile.from = fs.getString("from");
  profile.to = fs.getString("to");
  profile.departureRunway = fs.getString("runway");
  profile.arrivalRunway = fs.getString("arrival-runway");
  profile.aircraft = fs.getString("aircraft");
  number("cruise-alt", profile.cruiseAltFt);
  number("pattern-agl", profile.patternAglFt);
  number("sink", profile.touchdownFpm);
  double touchAndGos = 0;
  number("touch-and-goes", touchAndGos);
  profile.touchAndGos = static_cast<int>(touchAndGos);
  number("go-around-agl", profile.goAroundAglFt);
  number("rate", profile.simRate);
  number("parked", profile.parkedS);
  number("menu", profile.menuS);
  number("pause-at", profile.pauseAtS);
  number("pause-for", profile.pauseForS);
  number("crash-at", profile.crashAtS);
  number("jump-at", profile.jumpAtS);
  number("jump-nm", profile.jumpNM);
  number("quit-at", profile.quitAtS);
  number("start-zulu", profile.startZuluS);
  number("fps", server.fps);
  number("speedup", server.speedup);
  if (!ok) return 2;
  auto route = ParseRoute(fs.getString("route"));
  auto open = ParseOpenMode(fs.getString("open"));
  const auto port = fs.getInt("port");
  if (!route || !open || port < 0 || port > 65535) {
    std::fprintf(stderr, "fakesim: %s\n",
                 !route  ? route.error().text().c_str()
                 : !open ? open.error().text().c_str()
                         : "port out of range");
    return 2;
  }
  profile.route = *route;
  server.openMode = *open;
  server.host = fs.getString("host");
  server.port = static_cast<std::uint16_t>(port);
  server.rejectCode = static_cast<std::uint32_t>(fs.getInt("reject-code"));
  server.repeat = fs.getBool("repeat");
  server.verbose = fs.getBool("verbose");
  if (fs.getString("mode") == "xplane")
    return xplane::RunMode(fs, profile, server.speedup, server.repeat, server.verbose);

  auto srv = SimConnectServer::Start(AirportTable::Builtin(), profile, server);
  if (!srv) {
    std::fprintf(stderr, "fakesim: %s\n", srv.error().text().c_str());
    return 1;
  }
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  // Scripts and tests read this line to learn the port.
  std::printf("fakesim: SimConnect server listening on %s:%u\n", server.host.c_str(), (*srv)->Port());
  std::fflush(stdout);
  while (!gStop && !(*srv)->Quitted()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  (*srv)->Stop();
  std::printf("fakesim: %s\n", (*srv)->Quitted() ? "simulator quit" : "stopped");
  return 0;
}
