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

// The type the language lets a signal handler write; the loop at the end of main polls it.
volatile std::sig_atomic_t gStop = 0;
// Only sets the flag, because printing, locking or stopping the server is not allowed inside a
// signal handler.
void onSignal(int) { gStop = 1; }

// Accepts the text only if all of it is a number: "12x" stops at the x and is refused, and so is
// an empty text. out may already hold 12 by then, so use it only when the result is true.
// std::from_chars ignores the locale and takes no leading space or plus sign.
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
  fs.AddString("mode", "simconnect", "protocol to emulate (simconnect, xplane)");
  // Added before Parse and whatever the mode, since the mode is itself one of the flags being
  // parsed.
  xplane::addFlags(fs);
  fs.AddString("host", "127.0.0.1", "address to listen on");
  fs.AddInt("port", 5111, "port to listen on; 0 picks a free one");
  // Flags that may hold fractions are declared as text and converted by parseNumber further down;
  // their defaults take the same path.
  fs.AddString("fps", "30", "visual frames per second (data packets per second and request)");
  fs.AddString("open", "accept",
               "answer to the open packet: accept, reject, silent, garbage, oversized, close-mid-packet");
  fs.AddInt("reject-code", 5, "exception code sent with -open reject (5 = VERSION_MISMATCH)");
  fs.AddString("speedup", "1", "replay the profile this many times faster than real time");
  fs.AddBool("repeat", false, "fly the profile again once it has finished");
  fs.AddBool("verbose", false, "log every request on stderr");
  fs.AddString("route", "pattern", "flight: parked, pattern or cruise");
  fs.AddString("from", "KSEA", "departure airport");
  fs.AddString("to", "", "arrival airport for -route cruise");
  fs.AddString("runway", "", "departure runway end, e.g. 16R (default: the longest runway)");
  fs.AddString("arrival-runway", "", "arrival runway end for -route cruise");
  fs.AddString("aircraft", "B738", "aircraft: B738 or C172");
  fs.AddString("cruise-alt", "11000", "cruise altitude, feet");
  fs.AddString("pattern-agl", "1500", "circuit height above the airport, feet");
  fs.AddString("sink", "180", "sink rate at touchdown, feet per minute");
  fs.AddString("touch-and-goes", "0", "touch-and-goes before the full-stop landing, each followed by another circuit");
  fs.AddString("go-around-agl", "0",
               "abandon the first approach at this height above the ground, feet (0: no go-around)");
  fs.AddString("rate", "1", "simulation rate (also reported to clients)");
  fs.AddString("parked", "10", "seconds parked before the engines start");
  fs.AddString("menu", "0", "seconds in the menus before the flight runs");
  fs.AddString("pause-at", "-1", "pause at this many flight seconds");
  fs.AddString("pause-for", "5", "length of the pause, seconds");
  fs.AddString("crash-at", "-1", "crash at this many flight seconds");
  fs.AddString("jump-at", "-1", "jump the aircraft forward at this many flight seconds");
  fs.AddString("jump-nm", "20", "length of the jump, nautical miles");
  fs.AddString("quit-at", "-1", "quit the simulator at this many flight seconds");
  // 50400 seconds is 14 × 3600, so the default start is 14:00 UTC.
  fs.AddString("start-zulu", "50400", "simulator time of day at start, seconds after midnight UTC");

  // Skips the program name. If argc is 0 the range starts at argv itself and stays empty instead
  // of beginning past its end.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto parsed = fs.Parse(args);
  if (parsed.outcome == flags::Outcome::Help) {
    std::fputs(fs.Usage().c_str(), stderr);
    return 0;
  }
  // Exit codes: 2 for a bad command line, 1 when the server cannot start, 0 for help and for a
  // normal end.
  if (parsed.outcome == flags::Outcome::Error) {
    std::fprintf(stderr, "%s\n%s", parsed.error.c_str(), fs.Usage().c_str());
    return 2;
  }
  if (fs.GetString("mode") != "simconnect" && fs.GetString("mode") != "xplane") {
    std::fprintf(stderr, "fakesim: unknown mode \"%s\" (this build emulates: simconnect, xplane)\n",
                 fs.GetString("mode").c_str());
    return 2;
  }

  ProfileOptions profile;
  SimConnectServerOptions server;
  bool ok = true;
  // parseNumber stands before "&& ok" so that it runs even after a failure. Bad values for both
  // -sink and -fps are thus reported in one run, and the check after the last number ends the
  // program.
  auto number = [&](const char* name, double& out) { ok = parseNumber(name, fs.GetString(name), out) && ok; };
  profile.from = fs.GetString("from");
  profile.to = fs.GetString("to");
  profile.departureRunway = fs.GetString("runway");
  profile.arrivalRunway = fs.GetString("arrival-runway");
  profile.aircraft = fs.GetString("aircraft");
  number("cruise-alt", profile.cruiseAltFt);
  number("pattern-agl", profile.patternAglFt);
  number("sink", profile.touchdownFpm);
  // number() writes doubles, so the count goes through a temporary; the cast drops any fraction,
  // turning 2.9 into 2.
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
  auto route = parseRoute(fs.GetString("route"));
  auto open = parseOpenMode(fs.GetString("open"));
  const auto port = fs.GetInt("port");
  // The port is checked while it still has its full width: cast to 16 bits first, 70000 would
  // become 4464 and pass. If several of these values are wrong, the message names the route first,
  // then the open mode, then the port.
  if (!route || !open || port < 0 || port > 65535) {
    std::fprintf(stderr, "fakesim: %s\n",
                 !route  ? route.error().Text().c_str()
                 : !open ? open.error().Text().c_str()
                         : "port out of range");
    return 2;
  }
  profile.route = *route;
  server.openMode = *open;
  server.host = fs.GetString("host");
  server.port = static_cast<std::uint16_t>(port);
  server.rejectCode = static_cast<std::uint32_t>(fs.GetInt("reject-code"));
  server.repeat = fs.GetBool("repeat");
  server.verbose = fs.GetBool("verbose");
  // Branches off after the shared checks, so a bad -open or -port is refused in this mode too. Of
  // the server options only speedup, repeat and verbose are handed on, and the signal handlers
  // below are not installed on this path.
  if (fs.GetString("mode") == "xplane")
    return xplane::runMode(fs, profile, server.speedup, server.repeat, server.verbose);

  // Start gets the finished options, so everything in profile and server has to be set before this
  // call.
  auto srv = SimConnectServer::Start(AirportTable::Builtin(), profile, server);
  if (!srv) {
    std::fprintf(stderr, "fakesim: %s\n", srv.error().Text().c_str());
    return 1;
  }
  // Installed before the listening line is printed, so a script that reads that line and then
  // sends SIGTERM gets the orderly stop below.
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  // Scripts and tests read this line to learn the port.
  std::printf("fakesim: SimConnect server listening on %s:%u\n", server.host.c_str(), (*srv)->Port());
  // Output to a pipe is buffered in blocks; without the flush a waiting script might not see the
  // line while the server runs.
  std::fflush(stdout);
  while (!gStop && !(*srv)->Quitted()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  (*srv)->Stop();
  // A signal and a simulated quit both exit with 0, so this text is what tells them apart.
  std::printf("fakesim: %s\n", (*srv)->Quitted() ? "simulator quit" : "stopped");
  return 0;
}
