/*
 * Checks that environmentVariable tells an unset variable, which gives no value, from a set one,
 * whose bytes come back unchanged, including backslashes and the two-byte UTF-8 form of ü.
 */
#include "core/system.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vorna::system {
namespace {

TEST(Environment, UnsetEmptyAndUtf8Values) {
  const char* name = "VORNA_SYSTEM_TEST_VARIABLE";
  ::unsetenv(name);
  EXPECT_FALSE(environmentVariable(name).has_value());
  ::setenv(name, "", 1);
  EXPECT_EQ(environmentVariable(name), std::optional<std::string>(""));
  ::setenv(name, "C:\\Users\\J\xc3\xbcrgen \xc3\x98", 1);
  EXPECT_EQ(environmentVariable(name), std::optional<std::string>("C:\\Users\\J\xc3\xbcrgen \xc3\x98"));
  ::unsetenv(name);
}

}  // namespace
}  // namespace vorna::system
