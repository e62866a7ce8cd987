// Go's strconv.Quote form, byte for byte.
#include "text/quote.h"

#include <gtest/gtest.h>

namespace vorna::text {
namespace {

TEST(GoQuote, EscapesAsGoDoes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", R"("")"},
      {"plain words", R"("plain words")"},
      {"say \"hi\" \\ there", R"("say \"hi\" \\ there")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("nul\0", 4), R"("nul\x00")"},
      {"\x1b[0m\x7f", R"("\x1b[0m\x7f")"},
      {"Z\xC3\xBCrich \xE2\x80\x94 \xF0\x9F\x9B\xAB", "\"Z\xC3\xBCrich \xE2\x80\x94 \xF0\x9F\x9B\xAB\""},
      {"\xC2\x85", R"("\u0085")"},  // C1 control
      {"a\xE2\x80\xA8"
       "b",
       R"("a\u2028b")"},                        // line separator
      {"\xEF\xBB\xBFhead", R"("\ufeffhead")"},  // byte order mark
      {"bad\xff", R"("bad\xff")"},
      {"\xC0\xAF", R"("\xc0\xaf")"},          // overlong: each byte on its own
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},  // surrogate half
      {"\xF4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"cut\xE2\x80", R"("cut\xe2\x80")"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(goQuote(in), want) << ::testing::PrintToString(in);
}

}  // namespace
}  // namespace vorna::text
