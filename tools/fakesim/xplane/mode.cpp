/*
 * Turns command-line flags into emulator options, starts the emulator and waits until a signal
 * arrives or the profile quits. Flags are checked before anything is started: a bad value ends the
 * run with code 2, a failed start with 1, and both a signal and a quit with 0.
 */
#include "xplane/mode.h"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <thread>

#include "profiles/airports.h"
#include "xplane/emulator.h"

namespace vorna::fakesim::xplane {
namespace {

// A signal handler may do very little, so it only sets this flag, and the loop in runMode polls
// it.
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

// The whole text must parse: "12" and "-1" pass, "12s" and an empty text are reported. On failure
// out may already hold the leading number, so it must not be used.
bool number(const flags::FlagSet& fs, const char* name, double& out) {
  const std::string text = fs.GetString(name);
  auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
    std::fprintf(stderr, "fakesim: invalid value \"%s\" for -%s\n", text.c_str(), name);
    return false;
  }
  return true;
}

bool port(const flags::FlagSet& fs, const char* name, std::uint16_t& out) {
  // Checked before the cast to 16 bits, which would turn 70000 into 4464.
  const auto v = fs.GetInt(name);
  if (v < 0 || v > 65535) {
    std::fprintf(stderr, "fakesim: -%s out of range\n", name);
    return false;
  }
  out = static_cast<std::uint16_t>(v);
  return true;
}

}  // namespace

void addFlags(flags::FlagSet& fs) {
  fs.AddInt("udp-port", 49000, "xplane: UDP port for RREF subscriptions; 0 picks a free one");
  fs.AddInt("web-port", 8086, "xplane: Web API port; 0 picks a free one");
  fs.AddBool("no-web-api", false, "xplane: run with the Web API switched off");
  // The durations are string flags so that number() can read fractions such as 2.5.
  fs.AddString("udp-silent-at", "-1", "xplane: stop UDP answers this many seconds after the first subscription");
  fs.AddString("udp-silent-for", "12", "xplane: length of the UDP silence, seconds");
  fs.AddString("unknown-datarefs", "", "xplane: comma-separated datarefs this X-Plane lacks");
  fs.AddString("acf-icao", "auto", "xplane: acf_ICAO text (auto: the profile aircraft's type)");
  fs.AddString("acf-descrip", "auto", "xplane: acf_descrip text (auto: the profile aircraft's title)");
  fs.AddString("acf-tailnum", "auto", "xplane: acf_tailnum text (auto: the profile aircraft's registration)");
}

int runMode(const flags::FlagSet& fs, const ProfileOptions& profile, double speedup, bool repeat, bool verbose) {
  XPlaneEmulatorOptions o;
  o.host = fs.GetString("host");
  o.webAPI = !fs.GetBool("no-web-api");
  o.speedup = speedup;
  o.repeat = repeat;
  o.verbose = verbose;
  o.aircraft.icao = fs.GetString("acf-icao");
  o.aircraft.description = fs.GetString("acf-descrip");
  o.aircraft.tailNumber = fs.GetString("acf-tailnum");
  std::stringstream unknown(fs.GetString("unknown-datarefs"));
  // Empty parts are dropped, so "a,,b" gives a and b. Spaces are kept as part of a name.
  for (std::string name; std::getline(unknown, name, ',');)
    if (!name.empty()) o.unknownDatarefs.insert(name);
  bool ok = port(fs, "udp-port", o.udpPort) && port(fs, "web-port", o.webPort);
  // number() stands before "&& ok" so that it runs, and reports its own bad value, even when an
  // earlier flag was wrong.
  ok = number(fs, "udp-silent-at", o.udpSilentAtS) && ok;
  ok = number(fs, "udp-silent-for", o.udpSilentForS) && ok;
  if (!ok) return 2;

  auto emulator = XPlaneEmulator::Start(AirportTable::Builtin(), profile, o);
  if (!emulator) {
    std::fprintf(stderr, "fakesim: %s\n", emulator.error().Text().c_str());
    return 1;
  }
  // Installed only once the emulator is up; until then a signal has its default effect.
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  auto& x = **emulator;
  std::printf("fakesim: X-Plane UDP on %s:%u, Web API on %s\n", o.host.c_str(), x.UdpPort(),
              o.webAPI ? ("http://" + o.host + ":" + std::to_string(x.WebPort())).c_str() : "(off)");
  // Output to a pipe is buffered, so without the flush a script waiting for the ports would not
  // see this line yet.
  std::fflush(stdout);
  while (!gStop && !x.Quitted()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Quitted() keeps its value after Stop, so the last line can still tell a quit from a signal.
  x.Stop();
  std::printf("fakesim: %s\n", x.Quitted() ? "simulator quit" : "stopped");
  return 0;
}

}  // namespace vorna::fakesim::xplane
