/*
 * Checks the logger from the text of one line up to its output files. Pure formatting is tested
 * first: quoting, field order, local time, durations and the coloured console layout. The repeat
 * limiter is then driven with invented times, so its windows can run out without any waiting. The
 * rotation tests write real files in a temporary folder. Tests that use the logger itself redirect
 * its outputs to a file they can read and set them back to stderr before closing it, because
 * outputs, level and time zone are shared by the whole process.
 */
#include "core/log.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "core/log_file.h"
#include "core/log_repeats.h"
#include "support/process.h"

namespace vorna::log {
namespace {

using namespace std::chrono;

struct QuoteCase {
  std::string in;
  std::string out;
};

class QuoteTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteTest, BareOrQuoted) { EXPECT_EQ(quoteIfNeeded(GetParam().in), GetParam().out); }

// A space, a colon, an equals sign, a quote or a backslash each force quotes, while an empty value
// stays bare. Valid text beyond ASCII is quoted but kept readable; a byte that is not valid UTF-8
// is shown as an escape.
INSTANTIATE_TEST_SUITE_P(
    Values, QuoteTest,
    ::testing::Values(QuoteCase{"1.1.15", "1.1.15"}, QuoteCase{"a+b-c.d/e@f^g_h", "a+b-c.d/e@f^g_h"}, QuoteCase{"", ""},
                      QuoteCase{"two words", "\"two words\""}, QuoteCase{"a=b", "\"a=b\""},
                      QuoteCase{"say \"hi\"", "\"say \\\"hi\\\"\""}, QuoteCase{"back\\slash", "\"back\\\\slash\""},
                      QuoteCase{"line\nbreak\t", "\"line\\nbreak\\t\""}, QuoteCase{"bell\x07", "\"bell\\a\""},
                      QuoteCase{"ctl\x01", "\"ctl\\x01\""}, QuoteCase{"a — b", "\"a — b\""},
                      QuoteCase{"bad\xff", "\"bad\\xff\""}, QuoteCase{"10:02", "\"10:02\""}));

TEST(LogLine, KeyOrderAndSortedFields) {
  setenv("TZ", "UTC", 1);
  // The C library may keep using the previous zone until tzset reads TZ again.
  tzset();
  auto t = sys_days{year{2025} / 3 / 1} + hours{13} + minutes{2} + seconds{11};
  // The fields are given as zeta, error, attempt and must come out sorted by key after time, level
  // and msg.
  std::string line = formatLine(t, Level::Warning, "simulator not found, retrying in 10s...",
                                {{"zeta", 1}, {"error", Error("dial tcp: refused")}, {"attempt", 2}}, false);
  EXPECT_EQ(line,
            "time=\"2025-03-01T13:02:11Z\" level=warning msg=\"simulator not found, retrying in 10s...\" attempt=2 "
            "error=\"dial tcp: refused\" zeta=1\n");
}

// The offset follows the date: Berlin is at +01:00 in March and +02:00 in July. St. John's checks
// an offset that is not a whole hour: 13:02 UTC less 3:30 is 09:32.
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
  // The zone is set back to UTC so that it does not reach tests that run later.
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
  EXPECT_EQ(line,
            "time=\"2025-01-01T00:00:00Z\" level=info msg=fields b=true d=10s e= f=1.5 g=3 l=\"[a b]\" "
            "m=1.5s n=-42\n");
}

// Zero units between larger and smaller ones are kept, as in 2h0m5s. Below a second, one unit with
// a fraction is used: 1500 microseconds read as 1.5ms.
TEST(LogLine, DurationsReadLikeGo) {
  EXPECT_EQ(goDuration(seconds(0)), "0s");
  EXPECT_EQ(goDuration(seconds(90)), "1m30s");
  EXPECT_EQ(goDuration(hours(2) + seconds(5)), "2h0m5s");
  EXPECT_EQ(goDuration(milliseconds(250)), "250ms");
  EXPECT_EQ(goDuration(microseconds(1500)), "1.5ms");
  EXPECT_EQ(goDuration(nanoseconds(700)), "700ns");
  EXPECT_EQ(goDuration(-seconds(3)), "-3s");
}

// The last argument of formatLine selects this layout. The level is cut to four letters and a
// short message is padded before the fields; values are quoted as in the plain layout.
TEST(LogLine, ConsoleLayoutColoursLevelAndKeys) {
  setenv("TZ", "UTC", 1);
  tzset();
  auto t = sys_days{year{2025} / 1 / 1};
  std::string line = formatLine(t, Level::Error, "boom", {{"k", "v w"}}, true);
  EXPECT_EQ(line,
            "\x1b[31mERRO\x1b[0m[2025-01-01T00:00:00Z] boom                                        "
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
  // The outputs must leave f before it is closed, or the logger would go on writing to a closed
  // stream.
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

// Flushes and rewinds first, because reading directly after writing on the same stream is not
// allowed. The stream stays open for the caller to close.
std::string readAll(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) text.append(buf, n);
  return text;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The search resumes one character after each hit, so overlapping matches count too.
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Repeats -----------------------------------------------------------------------------------------

struct RepeatCase {
  const char* name;
  // Seconds after the start at which the same message comes.
  std::vector<double> at;
  int written;
  std::vector<std::uint64_t> reported;  // counts reported by the last Due, at the last time + 10 s
};

class RepeatTest : public ::testing::TestWithParam<RepeatCase> {};

// Each case runs on times computed from t0, so 25 seconds of flood take no real time. Counts from
// every Due call are gathered in order, not just those of the final one.
TEST_P(RepeatTest, WritesABurstAndCountsTheRest) {
  const RepeatCase& c = GetParam();
  RepeatLimiter limiter;
  const auto t0 = RepeatLimiter::Clock::time_point{} + hours(1);
  auto when = [&](double s) { return t0 + duration_cast<RepeatLimiter::Clock::duration>(duration<double>(s)); };
  int written = 0;
  std::vector<std::uint64_t> reported;
  for (double s : c.at) {
    // Due comes before Admit at each moment, so the count of a window that has just ended is
    // collected before the message starts a new one.
    for (const Suppressed& d : limiter.Due(when(s))) reported.push_back(d.count);
    if (limiter.Admit(1, "same", when(s))) ++written;
  }
  // Ten seconds after the last message its window is over, so anything still held back is reported
  // now.
  for (const Suppressed& d : limiter.Due(when(c.at.back() + 10))) reported.push_back(d.count);
  EXPECT_EQ(written, c.written);
  EXPECT_EQ(reported, c.reported);
}

std::vector<double> every(double step, int n, double from = 0) {
  std::vector<double> out;
  // Each time is computed from the index rather than by repeated adding, so rounding errors do not
  // build up over thousands of steps.
  for (int i = 0; i < n; ++i) out.push_back(from + step * i);
  return out;
}

std::vector<double> joined(std::vector<double> a, const std::vector<double>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr int kBurst = RepeatLimiter::kBurst;

// The window is 10 seconds. In long_flood 2500 messages at 100 a second fill two windows with 1000
// each and a third with 500; each writes kBurst and counts the rest. In flood_then_quiet 2 *
// kBurst messages leave kBurst counted, and the two late ones at 30 and 31 are written again.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepeatTest,
    ::testing::Values(RepeatCase{"few", every(1, 5), 5, {}},
                      RepeatCase{"exactly_a_burst", every(0.01, kBurst), kBurst, {}},
                      RepeatCase{"flood", every(0.001, 5000), kBurst, {5000 - kBurst}},
                      // A flood over 25 s (100 a second): a burst and one count per window.
                      RepeatCase{
                          "long_flood", every(0.01, 2500), 3 * kBurst, {1000 - kBurst, 1000 - kBurst, 500 - kBurst}},
                      // Quiet after a flood: the message is written again once its window is over.
                      RepeatCase{"flood_then_quiet", joined(every(0.01, 2 * kBurst), {30, 31}), kBurst + 2, {kBurst}},
                      RepeatCase{"slow_steady", every(2, 30), 30, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Level and message together identify a repeat, so three combinations each get a full burst of
// their own and each hold back 10.
TEST(Repeats, DifferentMessagesAndLevelsAreCountedApart) {
  RepeatLimiter limiter;
  const auto t = RepeatLimiter::Clock::time_point{} + hours(1);
  int written = 0;
  for (int i = 0; i < kBurst + 10; ++i) {
    written += limiter.Admit(1, "a", t);
    written += limiter.Admit(1, "b", t);
    written += limiter.Admit(2, "a", t);
  }
  EXPECT_EQ(written, 3 * kBurst);
  // No time has passed, so no window has ended; the second argument asks for the pending counts
  // anyway.
  auto due = limiter.Due(t, true);
  ASSERT_EQ(due.size(), 3u);
  for (const auto& d : due) EXPECT_EQ(d.count, 10u) << d.message;
}

TEST(Repeats, ManyDistinctMessagesKeepTheirCounts) {
  RepeatLimiter limiter;
  const auto t = RepeatLimiter::Clock::time_point{} + hours(1);
  for (int i = 0; i < kBurst + 1; ++i) limiter.Admit(1, "first", t);  // one counted
  std::uint64_t total = 0;
  // More messages than the limiter keeps, each sent once and so adding no count of its own. The
  // total must still be the 1 held back from "first".
  for (std::size_t m = 0; m < RepeatLimiter::kMaxMessages + 10; ++m)
    limiter.Admit(1, "m" + std::to_string(m), t + seconds(1));
  for (const auto& d : limiter.Due(t + seconds(1), true)) total += d.count;
  EXPECT_EQ(total, 1u) << "a forgotten message still reports what it counted";
}

TEST(Repeats, LoggerCountsAFloodAndReportsIt) {
  std::FILE* f = std::tmpfile();
  setOutputs({f});
  // The id differs on each line, yet all of them count as one message: fields play no part in the
  // comparison.
  for (int i = 0; i < 1000; ++i) warning("simconnect exception", {{"id", i}});
  info("something else");
  setOutputs({stderr});
  const std::string text = readAll(f);
  std::fclose(f);
  // Searching for msg= leaves out the summary line, which carries the same text under message=.
  EXPECT_EQ(occurrences(text, "msg=\"simconnect exception\""), static_cast<std::size_t>(kBurst)) << text;
  EXPECT_NE(text.find("msg=\"something else\""), std::string::npos) << text;
  EXPECT_NE(text.find("level=warning msg=\"repeated log message suppressed\" count=" + std::to_string(1000 - kBurst) +
                      " message=\"simconnect exception\""),
            std::string::npos)
      << text;
}

// Rotation ----------------------------------------------------------------------------------------

std::string fileText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each line is 50 bytes, so 1000 bytes hold at most 20 and 100 lines need several rotations. With
// two old files kept, .1 is the newer and .2 the older, and .3 must not appear.
TEST(LogFile, RotatesBySizeKeepingAFewOldFiles) {
  testing::TempDir dir;
  const auto path = dir.Path() / "vorna.log";
  auto f = RotatingFile::Open(path, {.maxBytes = 1000, .keep = 2});
  ASSERT_TRUE(f) << f.error().message;
  for (int i = 0; i < 100; ++i) (*f)->Write(fmt::format("line {:03} {}\n", i, std::string(40, 'x')));
  const std::filesystem::path one = path.string() + ".1", two = path.string() + ".2", three = path.string() + ".3";
  EXPECT_FALSE(std::filesystem::exists(three));
  for (const auto& p : {path, one, two}) {
    ASSERT_TRUE(std::filesystem::exists(p)) << p;
    EXPECT_LE(std::filesystem::file_size(p), 1000u) << p;
  }
  // Whole lines, in order, across the kept files, ending with the last one written.
  const std::string kept = fileText(two) + fileText(one) + fileText(path);
  EXPECT_TRUE(kept.ends_with(fmt::format("line 099 {}\n", std::string(40, 'x'))));
  // The number starts at offset 5, after "line ". If the oldest kept line is number 40, the files
  // must hold exactly 60 lines, or 3000 bytes; any other size means a lost or split line.
  const auto first = std::stoi(kept.substr(5, 3));
  EXPECT_EQ(kept.size(), static_cast<std::size_t>(100 - first) * 50) << "lines lost or cut inside the kept files";
  EXPECT_GT(first, 0);
}

TEST(LogFile, ContinuesAnExistingFileAndWritesAnOversizedLineWhole) {
  testing::TempDir dir;
  const auto path = dir.Path() / "vorna.log";
  // The temporary stream closes at the end of this statement, so all 901 bytes are in the file
  // before it is opened for logging.
  std::ofstream(path) << std::string(900, 'a') << "\n";
  auto f = RotatingFile::Open(path, {.maxBytes = 1000, .keep = 1});
  ASSERT_TRUE(f);
  (*f)->Write("short\n");
  EXPECT_EQ(fileText(path).size(), 907u) << "appended to the existing file";
  const std::string big(3000, 'b');
  (*f)->Write(big + "\n");
  // 907 and 3001 bytes do not fit together, so the old content moves to .1 first. The long line
  // then goes whole into the new file, even though it alone exceeds the limit, and the next write
  // rotates again.
  EXPECT_EQ(fileText(path), big + "\n");
  EXPECT_EQ(fileText(path.string() + ".1").size(), 907u);
  (*f)->Write("next\n");
  EXPECT_EQ(fileText(path), "next\n");
}

// Open does not create the parent folder, and the error must name the path.
TEST(LogFile, UnwritableFolderIsAnError) {
  testing::TempDir dir;
  auto f = RotatingFile::Open(dir.Path() / "missing" / "vorna.log");
  ASSERT_FALSE(f);
  EXPECT_NE(f.error().message.find("missing/vorna.log"), std::string::npos) << f.error().message;
}

TEST(LogFile, LoggerWritesToTheFileAfterTheOtherOutputs) {
  testing::TempDir dir;
  auto f = RotatingFile::Open(dir.Path() / "vorna.log");
  ASSERT_TRUE(f);
  std::FILE* other = std::tmpfile();
  // The file is moved out of f into the shared pointer the logger holds, so f must not be used
  // afterwards.
  setOutputs({other}, std::shared_ptr<RotatingFile>(std::move(*f)));
  info("to both");
  setOutputs({stderr});
  EXPECT_NE(readAll(other).find("msg=\"to both\""), std::string::npos);
  std::fclose(other);
  EXPECT_NE(fileText(dir.Path() / "vorna.log").find("msg=\"to both\""), std::string::npos);
}

}  // namespace
}  // namespace vorna::log
