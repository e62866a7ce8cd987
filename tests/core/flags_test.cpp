/*
 * Checks the parsing of command-line arguments against a small set of four flags, and the usage
 * text made from that set. sample() builds the set afresh for each test, so a value parsed in one
 * case cannot carry over into the next. A table of argument lists drives one parameterized test,
 * which parses them and then reads the values back from the same FlagSet.
 */
#include "core/flags.h"

#include <gtest/gtest.h>

namespace vorna::flags {
namespace {

FlagSet sample() {
  FlagSet fs("prog");
  fs.AddString("data", "", "Data directory");
  fs.AddInt("port", 19870, "Local web UI port");
  fs.AddBool("notray", false, "Run without system tray");
  fs.AddString("lang", "en", "Language");
  return fs;
}

// Outcome and error are compared in each case, but data, port, notray and rest only when the
// outcome is Ok. The help and error rows therefore carry a port of 0, not the default 19870.
struct ParseCase {
  std::vector<std::string> args;
  Outcome outcome;
  std::string data;
  std::int64_t port;
  bool notray;
  std::vector<std::string> rest;
  std::string error;
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, Parses) {
  const auto& c = GetParam();
  FlagSet fs = sample();
  auto r = fs.Parse(c.args);
  EXPECT_EQ(r.outcome, c.outcome);
  EXPECT_EQ(r.error, c.error);
  if (c.outcome == Outcome::Ok) {
    EXPECT_EQ(fs.GetString("data"), c.data);
    EXPECT_EQ(fs.GetInt("port"), c.port);
    EXPECT_EQ(fs.GetBool("notray"), c.notray);
    EXPECT_EQ(r.rest, c.rest);
  }
}

// 0x10 is read as 16, so integers may be given in hexadecimal. The first argument that is not a
// flag ends the parsing: "stray" and a lone "-" stay in rest, while "--" is dropped and only what
// follows it is kept. "-data=" sets an empty string, whereas "-data" with nothing after it is an
// error.
INSTANTIATE_TEST_SUITE_P(
    Syntax, ParseTest,
    ::testing::Values(
        ParseCase{{}, Outcome::Ok, "", 19870, false, {}, ""},
        ParseCase{{"-data", "/x", "--port=5"}, Outcome::Ok, "/x", 5, false, {}, ""},
        ParseCase{{"--data=/y", "-port", "0x10"}, Outcome::Ok, "/y", 16, false, {}, ""},
        ParseCase{{"-notray"}, Outcome::Ok, "", 19870, true, {}, ""},
        ParseCase{{"-notray=false"}, Outcome::Ok, "", 19870, false, {}, ""},
        ParseCase{{"--notray=T"}, Outcome::Ok, "", 19870, true, {}, ""},
        // A boolean never takes the next argument as its value, and parsing stops at it.
        ParseCase{{"-notray", "false", "-port", "1"}, Outcome::Ok, "", 19870, true, {"false", "-port", "1"}, ""},
        ParseCase{{"stray", "-notray"}, Outcome::Ok, "", 19870, false, {"stray", "-notray"}, ""},
        ParseCase{{"--", "-notray"}, Outcome::Ok, "", 19870, false, {"-notray"}, ""},
        ParseCase{{"-", "-notray"}, Outcome::Ok, "", 19870, false, {"-", "-notray"}, ""},
        ParseCase{{"-data="}, Outcome::Ok, "", 19870, false, {}, ""},
        ParseCase{{"-h"}, Outcome::Help, "", 0, false, {}, ""},
        ParseCase{{"--help"}, Outcome::Help, "", 0, false, {}, ""},
        ParseCase{{"-bogus"}, Outcome::Error, "", 0, false, {}, "flag provided but not defined: -bogus"},
        ParseCase{
            {"-port", "abc"}, Outcome::Error, "", 0, false, {}, "invalid value \"abc\" for flag -port: parse error"},
        ParseCase{{"-port", "99999999999999999999"},
                  Outcome::Error,
                  "",
                  0,
                  false,
                  {},
                  "invalid value \"99999999999999999999\" for flag -port: parse error"},
        ParseCase{{"-notray=maybe"},
                  Outcome::Error,
                  "",
                  0,
                  false,
                  {},
                  "invalid boolean value \"maybe\" for -notray: parse error"},
        ParseCase{{"-data"}, Outcome::Error, "", 0, false, {}, "flag needs an argument: -data"},
        ParseCase{{"---data"}, Outcome::Error, "", 0, false, {}, "bad flag syntax: ---data"},
        ParseCase{{"-=x"}, Outcome::Error, "", 0, false, {}, "bad flag syntax: -=x"}));

// The flags come out by name, not in the order sample() adds them. An empty string or a false
// default is not mentioned; "en" is shown in quotes and 19870 without.
TEST(Usage, ListsEveryOptionSortedWithDefaults) {
  EXPECT_EQ(sample().Usage(),
            "Usage of prog:\n"
            "  -data string\n    \tData directory\n"
            "  -lang string\n    \tLanguage (default \"en\")\n"
            "  -notray\n    \tRun without system tray\n"
            "  -port int\n    \tLocal web UI port (default 19870)\n");
}

}  // namespace
}  // namespace vorna::flags
