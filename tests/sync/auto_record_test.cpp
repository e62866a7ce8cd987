// The synced preference that switches automatic recording off: only the exact text "false" does.
#include <gtest/gtest.h>

#include "sync/state.h"

namespace vorna::sync {
namespace {

TEST(AutoRecordPreference, OffOnlyForExactlyFalse) {
  EXPECT_TRUE(autoRecordEnabled(std::nullopt));  // signed out: no preferences at all
  const struct {
    const char* stored;
    bool enabled;
  } cases[] = {{"", true},      {"true", true}, {"false", false}, {"False", true},
               {"FALSE", true}, {"0", true},    {"false ", true}, {"no", true}};
  for (const auto& c : cases) {
    AuthState state;
    state.DeviceToken = "token";
    state.AutoRecord = c.stored;
    EXPECT_EQ(autoRecordEnabled(state), c.enabled) << '"' << c.stored << '"';
  }
}

}  // namespace
}  // namespace vorna::sync
