#pragma once
// Where the outside services live. Each address is a setting with a default; the environment can
// point the connector at another deployment (a staging service, or the local stand-ins the
// integration tests start), so no address is written anywhere else in the code.

#include <string>

namespace vorna::http {

inline constexpr const char* kDefaultCloudBaseURL = "https://cloud.vornalog.app";
inline constexpr const char* kDefaultSimBriefBaseURL = "https://www.simbrief.com";
inline constexpr const char* kDefaultPhotosBaseURL = "https://api.planespotters.net";
inline constexpr const char* kDefaultAirportsURL = "https://davidmegginson.github.io/ourairports-data/airports.csv";

struct ServiceAddresses {
  std::string cloudBaseURL = kDefaultCloudBaseURL;        // sign-in, synchronisation, releases
  std::string simbriefBaseURL = kDefaultSimBriefBaseURL;  // flight plans
  std::string photosBaseURL = kDefaultPhotosBaseURL;      // aircraft photos by registration
  std::string airportsURL = kDefaultAirportsURL;          // the world airport list (a whole file)
};

// The defaults, each replaced by VORNALOG_CLOUD_URL, VORNALOG_SIMBRIEF_URL, VORNALOG_PHOTOS_URL or
// VORNALOG_AIRPORTS_URL when set and non-empty. A trailing "/" is dropped so paths can be appended as they are.
ServiceAddresses serviceAddressesFromEnvironment();

}  // namespace vorna::http
