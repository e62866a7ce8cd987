#pragma once
// X-Plane 12 stand-in: the UDP dataref interface (RREF subscriptions answered per dataref at the
// requested frequency, 0 cancels) and the local Web API (capabilities, dataref lookup by name,
// values by id, byte arrays as Base64), both replaying a flight profile. Switches make it go
// silent on UDP for a while, quit, or lack some datarefs.

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"
#include "profiles/airports.h"
#include "profiles/flight_profile.h"
#include "xplane/world.h"

namespace vorna::fakesim::xplane {

struct XPlaneEmulatorOptions {
  std::string host = "127.0.0.1";
  std::uint16_t udpPort = 49000;  // 0: any free port (see UdpPort())
  std::uint16_t webPort = 8086;   // 0: any free port (see WebPort())
  bool webAPI = true;             // X-Plane can run with its Web API switched off
  double speedup = 1;             // the profile runs this many times faster than the wall clock
  bool repeat = false;            // start the profile again once it has finished
  bool verbose = false;           // one line per request on stderr
  // UDP answers stop this many wall seconds after the first subscription, for this long
  // (negative: never). The Web API keeps answering, as it does while X-Plane loads scenery.
  double udpSilentAtS = -1;
  double udpSilentForS = 0;
  std::set<std::string, std::less<>> unknownDatarefs;  // datarefs this X-Plane lacks
  AircraftTexts aircraft;
};

// One live subscription, as a test sees it.
struct RrefSubscription {
  std::string client;  // "ip:port" the answers go to
  std::int32_t index = 0;
  std::int32_t frequency = 0;
  std::string path;
};

class XPlaneEmulator {
 public:
  static Result<std::unique_ptr<XPlaneEmulator>> Start(const AirportTable& airports, ProfileOptions profile,
                                                       XPlaneEmulatorOptions options);
  ~XPlaneEmulator();
  XPlaneEmulator(const XPlaneEmulator&) = delete;
  XPlaneEmulator& operator=(const XPlaneEmulator&) = delete;

  std::uint16_t UdpPort() const;
  std::uint16_t WebPort() const;  // 0 when the Web API is off
  void Stop();
  // True once the profile's quit happened: both interfaces have gone away.
  bool Quitted() const;

  void SetUdpSilent(bool silent);
  std::vector<RrefSubscription> Subscriptions() const;
  std::size_t AnswersSent() const;
  SimState State() const;

  struct Impl;

 private:
  explicit XPlaneEmulator(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorna::fakesim::xplane
