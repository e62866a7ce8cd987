/*
 * Builds the set of service addresses by starting from the compiled-in defaults and letting
 * environment variables replace them one by one.
 */
#include "http/services.h"

#include "core/system.h"

namespace vorna::http {

namespace {

std::string fromEnv(const char* name, std::string fallback) {
  const auto v = system::environmentVariable(name);
  std::string s = v && !v->empty() ? *v : std::move(fallback);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

ServiceAddresses serviceAddressesFromEnvironment() {
  ServiceAddresses a;
  a.cloudBaseURL = fromEnv("VORNALOG_CLOUD_URL", a.cloudBaseURL);
  a.simbriefBaseURL = fromEnv("VORNALOG_SIMBRIEF_URL", a.simbriefBaseURL);
  a.photosBaseURL = fromEnv("VORNALOG_PHOTOS_URL", a.photosBaseURL);
  a.airportsURL = fromEnv("VORNALOG_AIRPORTS_URL", a.airportsURL);
  return a;
}

}  // namespace vorna::http
