/*
 * Checks that instants are written as RFC 3339 text and read back correctly. Three tables cover
 * writing with and without the fraction, reading valid text, and refusing malformed or
 * out-of-range text with an Invalid error. A seeded random test then joins both directions and
 * demands the same instant to the nanosecond.
 */
#include "core/instant.h"

#include <gtest/gtest.h>

#include <random>

namespace vorna {
namespace {

using namespace std::chrono;

// The day's distance from 1970 plus the time of day gives the instant, so at(kMay1) alone is
// midnight UTC.
Instant at(sys_days day, nanoseconds since = {}) { return Instant{day.time_since_epoch() + since}; }

struct FormatCase {
  Instant t;
  std::string full;
  std::string seconds;
};

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, JsonAndDatabaseForms) {
  EXPECT_EQ(formatRFC3339(GetParam().t), GetParam().full);
  EXPECT_EQ(formatRFC3339Seconds(GetParam().t), GetParam().seconds);
}

constexpr auto kMay1 = sys_days{year{2024} / May / 1};

// A default Instant is written as the start of year 1, while one built from a duration counts from
// 1970. Trailing zeros of the fraction are dropped, so 120us gives .00012, and the seconds form
// cuts the fraction off.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatTest,
    ::testing::Values(FormatCase{Instant{}, "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
                      FormatCase{at(kMay1, 10h), "2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z"},
                      FormatCase{at(kMay1, 10h + 500ms), "2024-05-01T10:00:00.5Z", "2024-05-01T10:00:00Z"},
                      FormatCase{at(kMay1, 23h + 59min + 59s + 123456789ns), "2024-05-01T23:59:59.123456789Z",
                                 "2024-05-01T23:59:59Z"},
                      FormatCase{at(kMay1, 1ns), "2024-05-01T00:00:00.000000001Z", "2024-05-01T00:00:00Z"},
                      FormatCase{at(kMay1, 120us), "2024-05-01T00:00:00.00012Z", "2024-05-01T00:00:00Z"},
                      // Before the clock's epoch the fraction still counts forward from the whole second.
                      FormatCase{Instant{-500ms}, "1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59Z"},
                      FormatCase{at(sys_days{year{2024} / February / 29}), "2024-02-29T00:00:00Z",
                                 "2024-02-29T00:00:00Z"}));

struct ParseCase {
  std::string text;
  Instant want;
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, ReadsTheInstant) {
  auto got = parseRFC3339(GetParam().text);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(*got, GetParam().want);
}

// The offset is subtracted to reach UTC: 12:30 at +02:30 is 10:00, and 23:00 on 30 April at -11:00
// is 10:00 on 1 May. Digits past the ninth are cut, not rounded.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseTest,
    ::testing::Values(ParseCase{"2024-05-01T10:00:00Z", at(kMay1, 10h)},
                      ParseCase{"2024-05-01T12:30:00+02:30", at(kMay1, 10h)},
                      ParseCase{"2024-04-30T23:00:00-11:00", at(kMay1, 10h)},
                      ParseCase{"2024-05-01t10:00:00z", at(kMay1, 10h)},
                      ParseCase{"2024-05-01T10:00:00.25Z", at(kMay1, 10h + 250ms)},
                      ParseCase{"2024-05-01T10:00:00.1234567891234Z", at(kMay1, 10h + 123456789ns)},
                      ParseCase{"0001-01-01T00:00:00Z", Instant{}}, ParseCase{"0001-01-01T01:00:00+01:00", Instant{}}));

class ParseErrorTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ParseErrorTest, Rejected) {
  auto got = parseRFC3339(GetParam());
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(ErrorKind::Invalid));
  // The message must quote the refused text.
  EXPECT_NE(got.error().message.find(GetParam()), std::string::npos) << got.error().message;
}

// The years 1600 and 3000 are well formed but out of range. The start of year 1 is accepted as the
// default Instant, yet half a second later is refused.
INSTANTIATE_TEST_SUITE_P(Table, ParseErrorTest,
                         ::testing::Values("", "2024-05-01", "2024-05-01 10:00:00Z", "2024-05-01T10:00:00",
                                           "2024-05-01T10:00:00Zx", "2024-05-01T10:00:00.Z", "2024-02-30T10:00:00Z",
                                           "2023-02-29T10:00:00Z", "2024-13-01T10:00:00Z", "2024-05-01T24:00:00Z",
                                           "2024-05-01T10:60:00Z", "2024-05-01T10:00:60Z", "2024-05-01T10:00:00+24:00",
                                           "2024-05-01T10:00:00+0200", "3000-01-01T00:00:00Z", "1600-01-01T00:00:00Z",
                                           "0001-01-01T00:00:00.5Z", "2024-05-01T10:00:00\xff"));

TEST(InstantRoundTrip, FormatThenParseGivesTheSameInstant) {
  // The fixed seed gives the same instants on each run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  // 1900 to 2200, every resolution from whole seconds to nanoseconds.
  std::uniform_int_distribution<std::int64_t> dist(-2'208'988'800'000'000'000, 7'258'118'400'000'000'000);
  for (int i = 0; i < 2000; ++i) {
    Instant t{nanoseconds{dist(rng)}};
    // Every third value loses its digits below the millisecond, so shorter fractions are tested
    // too. floor also rounds instants before 1970 towards the past.
    if (i % 3 == 0) t = floor<milliseconds>(t);
    auto back = parseRFC3339(formatRFC3339(t));
    ASSERT_TRUE(back.has_value()) << formatRFC3339(t);
    EXPECT_EQ(*back, t) << formatRFC3339(t);
  }
}

}  // namespace
}  // namespace vorna
