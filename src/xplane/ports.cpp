/*
 * Looks up each port in the environment on every call and uses the fallback unless the whole text
 * is a number from 1 to 65535.
 */
#include "xplane/ports.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "core/system.h"

namespace vorna::xplane {
namespace {

std::uint16_t portFromEnvironment(const char* name, std::uint16_t fallback) {
  const auto raw = system::environmentVariable(name);
  if (!raw) return fallback;
  std::string_view text(*raw);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check rejects trailing text: "8086x" parses as 8086 but stops before the x.
  if (ec != std::errc{} || end != text.data() + text.size() || value == 0 || value > 65535) return fallback;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::uint16_t udpPort() { return portFromEnvironment("VORNA_XPLANE_UDP_PORT", kDefaultUDPPort); }

std::uint16_t webAPIPort(std::uint16_t fallback) { return portFromEnvironment("VORNA_XPLANE_WEB_PORT", fallback); }

}  // namespace vorna::xplane
