// The connectors these tests start in this process would otherwise fetch the airport list and ask
// the cloud service, the plan and photo services on the internet: every one of them is pointed at
// a closed loopback port instead, before any test runs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "support/process.h"

namespace vorna::testing {
namespace {

class ClosedServices : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string closed = "http://127.0.0.1:" + std::to_string(freePort());
    for (const char* name : {"VORNALOG_CLOUD_URL", "VORNALOG_SIMBRIEF_URL", "VORNALOG_PHOTOS_URL"}) {
      ::setenv(name, closed.c_str(), 1);
    }
    ::setenv("VORNALOG_AIRPORTS_URL", (closed + "/airports.csv").c_str(), 1);
  }
};

[[maybe_unused]] const auto* const kClosedServices = ::testing::AddGlobalTestEnvironment(new ClosedServices);

}  // namespace
}  // namespace vorna::testing
