// ASCII case and white space on the codes, hashes and parameters that come from outside: only
// ASCII letters and ASCII white space count, whatever else the bytes hold.
#include "text/case.h"

#include <gtest/gtest.h>

namespace vorna::text {
namespace {

TEST(AsciiCase, EqualityIgnoresTheCaseOfAsciiLettersOnly) {
  const struct {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"zstd", "ZSTD", true},
      {"AbC1-x", "aBc1-X", true},
      {"zstd", "zstd ", false},                           // lengths differ
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\xA9", false},  // É and é differ: not ASCII
      {"[", "{", false},                                  // 0x5B and 0x7B are 32 apart but no letters
      {"@", "`", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(equalsIgnoringAsciiCase(c.a, c.b), c.equal);
    EXPECT_EQ(equalsIgnoringAsciiCase(c.b, c.a), c.equal);
  }
}

TEST(AsciiCase, TrimRemovesAsciiWhiteSpaceAtBothEndsOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  EDDF\r\n", "EDDF"},
      {"a b", "a b"},                              // inside stays
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // no-break space is not ASCII
      {"\tx", "x"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(std::string(in));
    EXPECT_EQ(trimAsciiSpace(in), want);
  }
}

}  // namespace
}  // namespace vorna::text
