#include "core/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace vorna::log {
namespace {

using namespace std::chrono;

struct QuoteCase {
  std::string in;
  std::string out;
};

class QuoteTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteTest, BareOrQuoted) { EXPECT_EQ(quoteIfNeeded(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(Values, QuoteTest,
                         ::testing::Values(QuoteCase{"1.1.15", "1.1.15"}, QuoteCase{"a+b-c.d/e@f^g_h", "a+b-c.d/e@f^g_h"},
                                           QuoteCase{"", ""}, QuoteCase{"two words", "\"two words\""},
                                           QuoteCase{"a=b", "\"a=b\""}, QuoteCase{"say \"hi\"", "\"say \\\"hi\\\"\""},
                                           QuoteCase{"back\\slash", "\"back\\\\slash\""},
                                           QuoteCase{"line\nbreak\t", "\"line\\nbreak\\t\""},
                                           QuoteCase{"bell\x07", "\"bell\\a\""}, QuoteCase{"ctl\x01", "\"ctl\\x01\""},
                                           QuoteCase{"a — b", "\"a — b\""}, QuoteCase{"bad\xff", "\"bad\\xff\""},
                                           QuoteCase{"10:02", "\"10:02\""}));

TEST(LogLine, KeyOrderAndSortedFields) {
  setenv("TZ", "UTC", 1);
  tzset();
  auto t = sys_days{year{2025} / 3 / 1} + hours{13} + minutes{2} + seconds{11};
  std::string line = formatLine(t, Level::Warning, "simulator not found, retrying in 10s...",
                                {{"zeta", 1}, {"error", Error("dial tcp: refused")}, {"attempt", 2}}, false);
  EXPECT_EQ(line,
            "time=\"2025-03-01T13:02:11Z\" level=warning msg=\"simulator not found, retrying in 10s...\" attempt=2 "
            "error=\"dial tcp: refused\" zeta=1\n");
}

TEST(LogLine, LocalTimeCarriesOffset) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  auto t = sys_days{year{2025} / 3 / 1} + hours{13} + minutes{2} + seconds{11};
  EXPECT_EQ(localTimestamp(t), "2025-03-01T14:02:11+01:00");
  auto summer = sys_days{year{2025} / 7 / 1} + hours{10};
  EXPECT_EQ(localTimestamp(summer), "2025-07-01T12:00:00+02:00");
  setenv("TZ", "America/St_Johns", 1);
  tzset();
  EXPECT_EQ(localTimestamp(t), "2025-03-01T09:32:11-03:30");
  setenv("TZ", "UTC", 1);
  tzset();
}

TEST(LogLine, ValueForms) {
  setenv("TZ", "UTC", 1);
  tzset();
  auto t = sys_days{year{2025} / 1 / 1};
  std::string line = formatLine(t, Level::Info, "fields",
                                {{"b", true},
                                 {"d", seconds(10)},
                                 {"e", std::string()},
                                 {"f", 1.5},
                                 {"g", 3.0},
                                 {"l", std::vector<std::string>{"a", "b"}},
                                 {"m", milliseconds(1500)},
                                 {"n", -42}},
                                false);
  EXPECT_EQ(line, "time=\"2025-01-01T00:00:00Z\" level=info msg=fields b=true d=10s e= f=1.5 g=3 l=\"[a b]\" "
                  "m=1.5s n=-42\n");
}

TEST(LogLine, DurationsReadLikeGo) {
  EXPECT_EQ(goDuration(seconds(0)), "0s");
  EXPECT_EQ(goDuration(seconds(90)), "1m30s");
  EXPECT_EQ(goDuration(hours(2) + seconds(5)), "2h0m5s");
  EXPECT_EQ(goDuration(milliseconds(250)), "250ms");
  EXPECT_EQ(goDuration(microseconds(1500)), "1.5ms");
  EXPECT_EQ(goDuration(nanoseconds(700)), "700ns");
  EXPECT_EQ(goDuration(-seconds(3)), "-3s");
}

TEST(LogLine, ConsoleLayoutColoursLevelAndKeys) {
  setenv("TZ", "UTC", 1);
  tzset();
  auto t = sys_days{year{2025} / 1 / 1};
  std::string line = formatLine(t, Level::Error, "boom", {{"k", "v w"}}, true);
  EXPECT_EQ(line, "\x1b[31mERRO\x1b[0m[2025-01-01T00:00:00Z] boom                                        "
                  " \x1b[31mk\x1b[0m=\"v w\"\n");
}

TEST(LogLevels, BelowLevelIsDropped) {
  std::FILE* f = std::tmpfile();
  setOutputs({f});
  setLevel(Level::Info);
  debug("hidden");
  info("shown");
  setLevel(Level::Debug);
  debug("now shown");
  setLevel(Level::Info);
  setOutputs({stderr});
  std::rewind(f);
  char buf[1024] = {};
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::string text(buf, n);
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_NE(text.find("msg=shown"), std::string::npos);
  EXPECT_NE(text.find("msg=\"now shown\""), std::string::npos);
}

}  // namespace
}  // namespace vorna::log
