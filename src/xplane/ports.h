#pragma once
// X-Plane listens on fixed ports. Tests run several X-Plane emulators side by side, so both ports
// can be moved with an environment variable; when it is unset (or not a port number) the real
// ports apply:
//   VORNA_XPLANE_UDP_PORT  the RREF port (default 49000)
//   VORNA_XPLANE_WEB_PORT  the Web API port (default 8086)

#include <cstdint>

namespace vorna::xplane {

inline constexpr std::uint16_t kDefaultUDPPort = 49000;
inline constexpr std::uint16_t kDefaultWebAPIPort = 8086;

std::uint16_t udpPort();
// `fallback` is what the caller would use without an override.
std::uint16_t webAPIPort(std::uint16_t fallback = kDefaultWebAPIPort);

}  // namespace vorna::xplane
