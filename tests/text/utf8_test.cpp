// UTF-8 checks and cuts on the malformed input that outside text brings.
#include "text/utf8.h"

#include <gtest/gtest.h>

namespace vorna::text {
namespace {

TEST(Utf8, SequenceLengthAcceptsOnlyWellFormedSequences) {
  const std::pair<std::string_view, std::size_t> cases[] = {
      {"A", 1},
      {"\xC3\xA9", 2},          // é
      {"\xE2\x80\x94", 3},      // em dash
      {"\xF0\x9F\x9B\xAB", 4},  // U+1F6EB
      {"\xF4\x8F\xBF\xBF", 4},  // U+10FFFF, the last code point
      {"\x80", 0},              // stray continuation byte
      {"\xC0\xAF", 0},          // overlong '/'
      {"\xC1\xBF", 0},          // overlong
      {"\xE0\x80\xAF", 0},      // overlong three-byte form
      {"\xF0\x80\x80\xAF", 0},  // overlong four-byte form
      {"\xED\xA0\x80", 0},      // surrogate half U+D800
      {"\xF4\x90\x80\x80", 0},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 0},  // lead byte that never starts a sequence
      {"\xC3", 0},              // cut off by the end
      {"\xE2\x80", 0},
      {"\xF0\x9F\x9B", 0},
      {"\xC3(", 0},  // continuation missing
  };
  for (auto [bytes, want] : cases) {
    EXPECT_EQ(utf8SequenceLength(bytes, 0), want) << ::testing::PrintToString(bytes);
    EXPECT_EQ(isValidUtf8(bytes), want == bytes.size()) << ::testing::PrintToString(bytes);
  }
  EXPECT_EQ(utf8SequenceLength("A", 1), 0u);  // past the end
}

TEST(Utf8, DecodeGivesTheCodePoint) {
  EXPECT_EQ(decodeUtf8("\xC3\xA9", 0).cp, U'\u00E9');
  EXPECT_EQ(decodeUtf8("\xE2\x80\x94", 0).cp, U'\u2014');
  EXPECT_EQ(decodeUtf8("\xF0\x9F\x9B\xAB", 0).cp, U'\U0001F6EB');
  EXPECT_EQ(decodeUtf8("x\xE2\x80\xA8", 1).cp, U'\u2028');
  EXPECT_EQ(decodeUtf8("\xED\xA0\x80", 0).length, 0u);
}

TEST(Utf8, ToValidReplacesEachBadByte) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Z\xC3\xBCrich", "Z\xC3\xBCrich"},
      {"Z\xFCrich", "Z\xEF\xBF\xBDrich"},              // Latin-1 ü
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},        // overlong: two bad bytes
      {"end\xE2\x80", "end\xEF\xBF\xBD\xEF\xBF\xBD"},  // cut off
      {"", ""},
  };
  for (auto [in, want] : cases) EXPECT_EQ(toValidUtf8(in), want) << ::testing::PrintToString(in);
}

TEST(Utf8, CutNeverSplitsACharacter) {
  const std::tuple<std::string_view, std::size_t, std::string_view> cases[] = {
      {"abc", 5, "abc"},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"ab\xC3\xA9", 3, "ab"},  // é would need bytes 3 and 4
      {"ab\xC3\xA9", 4, "ab\xC3\xA9"},
      {"a\xF0\x9F\x9B\xAB", 4, "a"},  // four-byte character, cut inside
      {"\xF0\x9F\x9B\xAB", 2, ""},
      {"abc", 0, ""},
  };
  for (auto [in, max, want] : cases) EXPECT_EQ(cutUtf8(in, max), want) << ::testing::PrintToString(in) << " " << max;
}

}  // namespace
}  // namespace vorna::text
