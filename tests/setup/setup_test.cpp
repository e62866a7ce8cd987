// vorna-setup as the user and the product installer meet it: the real program, run with LOCALAPPDATA
// and APPDATA pointing at folders made per test and a stand-in netsh first on PATH that records its
// arguments (tab-separated, one call per line) and remembers whether the rule exists.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "setup/child_process.h"
#include "setup/expected_texts.h"

namespace fs = std::filesystem;

namespace vorna::test {
namespace {

// The option list as the program prints it, with a line of just spaces and a tab under each name.
// usage() puts the line with the program's path in front of it.
constexpr std::string_view kUsageListing =
    "  -remote\n"
    "    \t\n"
    "  -silent\n"
    "    \t\n"
    "  -uninstall\n"
    "    \t\n";

// The third argument is the verb, as in the calls the tests expect. The call is joined with tabs
// in a subshell, so the changed IFS does not reach the rest of the script. The file beside the log
// is the whole state: add creates it, delete removes it, and show succeeds while it exists.
// FAKE_NETSH_REFUSE makes add fail before it creates the file.
constexpr std::string_view kFakeNetsh = R"(#!/bin/sh
log="$FAKE_NETSH_LOG"
rule="$log.rule"
(IFS='	'; printf '%s\n' "$*") >> "$log"
case "$3" in
  show)
    if [ -e "$rule" ]; then
      printf '\nRule Name:                            Vorna SimConnect TCP\n----------\nEnabled:                              Yes\n\nOk.\n\n'
      exit 0
    fi
    printf '\nNo rules match the specified criteria.\n\n'
    exit 1 ;;
  add)
    if [ -n "$FAKE_NETSH_REFUSE" ]; then
      printf '\nThe requested operation requires elevation (Run as administrator).\n\n'
      exit 1
    fi
    : > "$rule"
    printf 'Ok.\n\n' ;;
  delete)
    if [ -e "$rule" ]; then
      rm -f "$rule"
      printf '\nDeleted 1 rule(s).\nOk.\n\n'
      exit 0
    fi
    printf '\nNo rules match the specified criteria.\n\n'
    exit 1 ;;
esac
)";

// A file that does not exist reads as an empty text, so a missing document shows up as a failed
// comparison and not as an exception.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

std::string replaced(std::string text, std::string_view from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that itself contains the
  // placeholder is not replaced again. The placeholder must not be empty.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The program names itself by the path it was started with, and run() passes this same path as the
// first argument.
std::string usage() { return "Usage of " + std::string(VORNA_SETUP_BINARY) + ":\n" + std::string(kUsageListing); }

class SetupTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the X characters in place, so it needs a mutable string,
    // and root_ is taken from it afterwards.
    std::string pattern = (fs::temp_directory_path() / "vorna-setup-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    local_ = root_ / "Local";
    roaming_ = root_ / "Roaming";
    fs::create_directories(local_ / "Packages");
    fs::create_directories(roaming_);
    fs::create_directories(root_ / "bin");
    // Used as the whole PATH by the test that needs netsh to be missing.
    fs::create_directories(root_ / "empty-bin");
    writeText(root_ / "bin" / "netsh", kFakeNetsh);
    // The script has to be executable, or the search through PATH would pass over it.
    fs::permissions(root_ / "bin" / "netsh", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }

  void TearDown() override { fs::remove_all(root_); }

  // Returns the LocalCache path in either case; with withCache false that folder does not exist,
  // just the package around it.
  fs::path storePackage(const std::string& name, bool withCache = true) {
    fs::path package = local_ / "Packages" / name;
    fs::create_directories(withCache ? package / "LocalCache" : package);
    return package / "LocalCache";
  }

  fs::path steamFolder(const std::string& name) {
    fs::create_directories(roaming_ / name);
    return roaming_ / name;
  }

  // The default input is one Enter, which answers the closing prompt of an interactive run.
  ProgramRun run(std::vector<std::string> args, std::string_view input = "\n",
                 std::map<std::string, std::optional<std::string>> environment = {}) {
    // try_emplace keeps an entry the caller has already given, so a test can replace or remove a
    // single variable and get the defaults for the rest.
    environment.try_emplace("LOCALAPPDATA", local_.string());
    environment.try_emplace("APPDATA", roaming_.string());
    const char* path = std::getenv("PATH");
    environment.try_emplace("PATH", (root_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
    environment.try_emplace("FAKE_NETSH_LOG", netshLog().string());
    // Removes the variable, in case the environment of the test run has it set. A test that wants
    // a refusal passes its own value.
    environment.try_emplace("FAKE_NETSH_REFUSE", std::nullopt);
    args.insert(args.begin(), VORNA_SETUP_BINARY);
    return runProgram(args, environmentWith(environment), input);
  }

  fs::path netshLog() const { return root_ / "netsh.log"; }
  // Empty as long as netsh has not been called.
  std::string netshCalls() const { return readText(netshLog()); }

  // Expected texts name the test's folders as {L} (LOCALAPPDATA) and {R} (APPDATA).
  std::string expand(std::string_view text) const {
    // Turns a text written with placeholders into the one the program prints for this test's
    // folders.
    return replaced(replaced(std::string(text), "{L}", local_.string()), "{R}", roaming_.string());
  }

  fs::path root_, local_, roaming_;
};

TEST_F(SetupTool, NothingFoundInteractivelyExplainsWhereItLookedAndExitsWithOne) {
  // No input at all: the end of input also ends the closing prompt.
  ProgramRun result = run({}, "");
  EXPECT_EQ(result.exitCode, 1);
  // The two places are printed with their variable names and not with the real folders, so this
  // text needs no expand().
  EXPECT_EQ(result.out, std::string(kBanner) +
                            "  MSFS 2024 not detected!\n"
                            "\n"
                            "  Make sure MSFS 2024 has been launched at least once.\n"
                            "\n"
                            "  Looked in:\n"
                            "    %LOCALAPPDATA%\\Packages\\Microsoft.Limitless*\n"
                            "    %APPDATA%\\Microsoft Flight Simulator 2024\n"
                            "  Press Enter to close...\n");
  EXPECT_EQ(result.err, "");
}

TEST_F(SetupTool, NothingFoundSilentlyDoesNothingAndSucceeds) {
  // Uninstalling with nothing installed is treated the same way as installing with nothing to
  // configure.
  for (auto args : {std::vector<std::string>{"-silent"}, {"-silent", "-uninstall"}}) {
    ProgramRun result = run(args);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
  }
  EXPECT_FALSE(fs::exists(netshLog()));
}

TEST_F(SetupTool, ClosingPromptWaitsForEnter) {
  // run() would send the input and wait for the end at once. This test has to look at the program
  // while it sits at the prompt, so it handles the child itself.
  ChildProcess child({VORNA_SETUP_BINARY},
                     environmentWith({{"LOCALAPPDATA", local_.string()}, {"APPDATA", roaming_.string()}}));
  ASSERT_TRUE(child.ReadOutputUntil("  Press Enter to close...\n"));
  // Gives a program that does not wait the time to end, so that the check below can notice it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(child.Running()) << "ended without waiting for Enter";
  child.Send("\n");
  // The exit code is 1 because no simulator folder was found; pressing Enter does not change that.
  EXPECT_EQ(child.Wait().exitCode, 1);
}

// One arrangement of folders and the lines the program should print for it. layout is a plain
// function pointer, so the lambdas in the table cannot capture anything and get the fixture as an
// argument.
struct DetectionCase {
  const char* name;
  void (*layout)(SetupTool& test);
  const char* detected;  // the "Detected MSFS 2024" block; {L} and {R} stand for the two folders
};

// GoogleTest calls this to show the parameter in its messages; otherwise it would print the bytes
// of the struct.
void PrintTo(const DetectionCase& c, std::ostream* os) { *os << c.name; }

// Combines the fixture with the table's parameter. The helpers are protected in SetupTool, so they
// are made public here for the lambdas, which are not members.
class Detection : public SetupTool, public ::testing::WithParamInterface<DetectionCase> {
 public:
  // The fixture's helpers, for the layout functions of the table.
  using SetupTool::steamFolder;
  using SetupTool::storePackage;
  fs::path Local() const { return local_; }
};

TEST_P(Detection, FindsFoldersInOrderAndWritesEachOne) {
  // The folders have to exist before the program starts, as it looks for them during its run.
  GetParam().layout(*this);
  ProgramRun result = run({});
  std::string expected = std::string(kBanner) + "  Detected MSFS 2024:\n" + GetParam().detected + "\n" +
                         "  Configuring SimConnect on port 5111 ...\n\n";
  std::istringstream lines(GetParam().detected);
  for (std::string line; std::getline(lines, line);) {
    // Takes the folder from the line itself: from "    [Steam] {R}/X" it keeps "{R}/X". The order
    // of the lines in detected is thereby also the order in which the OK lines are expected.
    auto folder = line.substr(line.find("] ") + 2);
    expected += "    OK: " + folder + "/SimConnect.xml\n";
    EXPECT_EQ(readText(expand(folder) + "/SimConnect.xml"), kLocalDocument) << folder;
  }
  expected += kInstallEnd;
  // Compares the whole output, so an extra folder, a missing one or a different order fails the
  // test.
  EXPECT_EQ(result.out, expand(expected));
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_FALSE(fs::exists(netshLog())) << "a local install touches no firewall rule";
}

// In the first case only two of the six entries count. The others have no LocalCache, have another
// name prefix, are a file instead of a folder, or have a file in place of LocalCache. Beta comes
// first because 'B' sorts before '_'. In the second case the folder ending in 2020 is not
// detected, and the one ending in 2024 is listed first although it was created later.
const DetectionCase kDetectionCases[] = {
    {"TwoStorePackagesSortedByName",
     [](SetupTool& t) {
       // The cast is valid because Detection's own test is what calls the layout, and it passes
       // itself.
       auto& test = static_cast<Detection&>(t);
       test.storePackage("Microsoft.Limitless_8wekyb3d8bbwe");
       test.storePackage("Microsoft.LimitlessBeta_8wekyb3d8bbwe");
       test.storePackage("Microsoft.Limitless_nocache", false);
       test.storePackage("Microsoft.FlightSimulator_8wekyb3d8bbwe");
       writeText(test.Local() / "Packages" / "Microsoft.Limitless.txt", "not a package");
       fs::create_directories(test.Local() / "Packages" / "Microsoft.Limitless_cachefile");
       writeText(test.Local() / "Packages" / "Microsoft.Limitless_cachefile" / "LocalCache", "a file");
     },
     "    [MS Store] {L}/Packages/Microsoft.LimitlessBeta_8wekyb3d8bbwe/LocalCache\n"
     "    [MS Store] {L}/Packages/Microsoft.Limitless_8wekyb3d8bbwe/LocalCache\n"},
    {"BothSteamFoldersNewestFirst",
     [](SetupTool& t) {
       auto& test = static_cast<Detection&>(t);
       test.steamFolder("Microsoft Flight Simulator");
       test.steamFolder("Microsoft Flight Simulator 2024");
       test.steamFolder("Microsoft Flight Simulator 2020");
     },
     "    [Steam] {R}/Microsoft Flight Simulator 2024\n"
     "    [Steam] {R}/Microsoft Flight Simulator\n"},
    {"StoreBeforeSteam",
     [](SetupTool& t) {
       // Creates the Steam folder first, so the expected order cannot come from the order of
       // creation.
       auto& test = static_cast<Detection&>(t);
       test.steamFolder("Microsoft Flight Simulator 2024");
       test.storePackage("Microsoft.Limitless_8wekyb3d8bbwe");
     },
     "    [MS Store] {L}/Packages/Microsoft.Limitless_8wekyb3d8bbwe/LocalCache\n"
     "    [Steam] {R}/Microsoft Flight Simulator 2024\n"},
};

INSTANTIATE_TEST_SUITE_P(Layouts, Detection, ::testing::ValuesIn(kDetectionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupTool, EmptyOrMissingVariablesAreNotSearched) {
  // Joined to an empty value, "Packages" and the Steam folder names would be looked up in the
  // current folder; these must stay untouched.
  const fs::path storeCache = root_ / "Packages" / "Microsoft.Limitless_x" / "LocalCache";
  const fs::path steam = root_ / "Microsoft Flight Simulator 2024";
  fs::create_directories(storeCache);
  fs::create_directories(steam);
  // The current folder belongs to the whole process and is inherited by the child. It is set back
  // after the runs, before TearDown removes root_ and before other tests start.
  const fs::path previous = fs::current_path();
  fs::current_path(root_);
  // Runs once with both variables set to an empty value and once with both removed. A silent run
  // that finds nothing ends with 0.
  for (const std::optional<std::string>& value : {std::optional<std::string>(""), std::optional<std::string>()}) {
    ProgramRun result = run({"-silent"}, "", {{"LOCALAPPDATA", value}, {"APPDATA", value}});
    EXPECT_EQ(result.exitCode, 0);
  }
  fs::current_path(previous);
  EXPECT_FALSE(fs::exists(storeCache / "SimConnect.xml"));
  EXPECT_FALSE(fs::exists(steam / "SimConnect.xml"));
}

TEST_F(SetupTool, InstallWritesTheDocumentWithMode0644AndBacksUpThePreviousOne) {
  fs::path cache = storePackage("Microsoft.Limitless_8wekyb3d8bbwe");
  // A config that was there before the first install, which has to survive as the backup.
  writeText(cache / "SimConnect.xml", "<the user's own config/>");

  ProgramRun first = run({});
  ASSERT_EQ(first.exitCode, 0) << first.out;
  EXPECT_EQ(readText(cache / "SimConnect.xml.bak"), "<the user's own config/>");
  EXPECT_EQ(readText(cache / "SimConnect.xml"), kLocalDocument);
  struct stat st {};
  ASSERT_EQ(::stat((cache / "SimConnect.xml").c_str(), &st), 0);
  // The mask drops the file type but keeps the special bits as well as the permissions, so the
  // mode has to be exactly 0644.
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // Running again with -remote makes the new document differ from the old one, so a backup with
  // the wrong content would be noticed.
  ProgramRun second = run({"-remote"});
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.out, expand(std::string(kBanner) +
                               "  Detected MSFS 2024:\n"
                               "    [MS Store] {L}/Packages/Microsoft.Limitless_8wekyb3d8bbwe/LocalCache\n"
                               "\n"
                               "  Configuring SimConnect on port 5111 ...\n"
                               "\n"
                               "    Backed up existing config\n"
                               "    OK: {L}/Packages/Microsoft.Limitless_8wekyb3d8bbwe/LocalCache/SimConnect.xml\n"
                               "\n"
                               "  Adding firewall rule for remote access...\n"
                               "    OK: TCP port 5111 opened\n" +
                               std::string(kInstallEnd)));
  EXPECT_EQ(readText(cache / "SimConnect.xml.bak"), kLocalDocument) << "the backup holds the previous run's document";
  EXPECT_EQ(readText(cache / "SimConnect.xml"), kGlobalDocument);
  // Nothing else is left in the folder (no temporary files).
  EXPECT_EQ(std::distance(fs::directory_iterator(cache), fs::directory_iterator()), 2);
}

// The log and the rule file live as long as the test, so the second run meets the rule that the
// first one added.
TEST_F(SetupTool, RemoteAddsTheFirewallRuleOnlyOnce) {
  steamFolder("Microsoft Flight Simulator 2024");
  ASSERT_EQ(run({"-remote"}).exitCode, 0);
  EXPECT_EQ(netshCalls(), std::string(kShowCall) + std::string(kAddCall));

  // Two dashes are accepted just like one. The run reports the port as opened although it adds
  // nothing, and the log grows by the show call alone.
  ProgramRun second = run({"--remote"});
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_NE(second.out.find("    OK: TCP port 5111 opened\n"), std::string::npos) << second.out;
  EXPECT_EQ(netshCalls(), std::string(kShowCall) + std::string(kAddCall) + std::string(kShowCall))
      << "the second run finds the rule and adds none";
}

// One way in which adding the rule can fail, with the text expected after the word WARNING.
struct FirewallFailure {
  const char* name;
  bool refused;  // netsh answers the add with an error
  bool missing;  // no netsh on PATH at all
  const char* warning;
};

void PrintTo(const FirewallFailure& c, std::ostream* os) { *os << c.name; }

class FirewallFailures : public SetupTool, public ::testing::WithParamInterface<FirewallFailure> {};

TEST_P(FirewallFailures, AreWarningsAndTheDocumentStaysWritten) {
  steamFolder("Microsoft Flight Simulator 2024");
  std::map<std::string, std::optional<std::string>> environment;
  if (GetParam().refused) environment["FAKE_NETSH_REFUSE"] = "1";
  if (GetParam().missing) environment["PATH"] = (root_ / "empty-bin").string();
  ProgramRun result = run({"-remote"}, "\n", environment);
  // A failed firewall rule does not fail the install: the exit code stays 0 and the document for
  // remote access is written anyway.
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, expand(std::string(kBanner) +
                               "  Detected MSFS 2024:\n"
                               "    [Steam] {R}/Microsoft Flight Simulator 2024\n"
                               "\n"
                               "  Configuring SimConnect on port 5111 ...\n"
                               "\n"
                               "    OK: {R}/Microsoft Flight Simulator 2024/SimConnect.xml\n"
                               "\n"
                               "  Adding firewall rule for remote access...\n"
                               "    WARNING: " +
                               GetParam().warning + "\n" + std::string(kInstallEnd)));
  EXPECT_EQ(readText(roaming_ / "Microsoft Flight Simulator 2024" / "SimConnect.xml"), kGlobalDocument);
}

// The warning holds the error and, in parentheses, what netsh printed without the blank lines
// around it. When netsh cannot be started there is no output, so the parentheses are empty.
INSTANTIATE_TEST_SUITE_P(
    Netsh, FirewallFailures,
    ::testing::Values(
        FirewallFailure{"Refused", true, false,
                        "exit status 1 (The requested operation requires elevation (Run as administrator).)"},
        FirewallFailure{"Missing", false, true, "exec: \"netsh\": executable file not found in $PATH ()"}),
    [](const auto& info) { return std::string(info.param.name); });

// With -silent, the -remote option has no effect: both folders get the local document and netsh is
// not called.
TEST_F(SetupTool, SilentRemoteWritesTheLocalDocumentWithoutBackupOrFirewall) {
  fs::path cache = storePackage("Microsoft.Limitless_8wekyb3d8bbwe");
  fs::path steam = steamFolder("Microsoft Flight Simulator 2024");
  // An existing file is replaced without a copy in this mode, so the old text is gone after the
  // run.
  writeText(steam / "SimConnect.xml", "old");
  ProgramRun result = run({"-silent", "-remote"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(readText(cache / "SimConnect.xml"), kLocalDocument);
  EXPECT_EQ(readText(steam / "SimConnect.xml"), kLocalDocument);
  EXPECT_FALSE(fs::exists(steam / "SimConnect.xml.bak"));
  EXPECT_FALSE(fs::exists(netshLog()));
}

TEST_F(SetupTool, InteractiveUninstallRemovesFilesAndRuleButKeepsBackups) {
  fs::path cache = storePackage("Microsoft.Limitless_8wekyb3d8bbwe");
  fs::path steam = steamFolder("Microsoft Flight Simulator");
  ASSERT_EQ(run({"-remote"}).exitCode, 0);
  // This run finds the document of the first one in both folders and backs it up. Both runs use
  // -remote, so the backups hold the global document.
  ASSERT_EQ(run({"-remote"}).exitCode, 0);  // leaves backups
  fs::remove(steam / "SimConnect.xml");     // a folder without the file is passed over quietly

  ProgramRun result = run({"-uninstall"});
  EXPECT_EQ(result.exitCode, 0);
  // Just the Store folder gets a Removed line. The Steam folder is still listed as detected, but
  // its file was deleted above.
  EXPECT_EQ(result.out, expand(std::string(kBanner) +
                               "  Detected MSFS 2024:\n"
                               "    [MS Store] {L}/Packages/Microsoft.Limitless_8wekyb3d8bbwe/LocalCache\n"
                               "    [Steam] {R}/Microsoft Flight Simulator\n"
                               "\n"
                               "  Removing Vornalog SimConnect config...\n"
                               "\n"
                               "    Removed: {L}/Packages/Microsoft.Limitless_8wekyb3d8bbwe/LocalCache/SimConnect.xml\n"
                               "\n"
                               "  Done. Restart MSFS for changes to take effect.\n"
                               "\n"
                               "  Press Enter to close...\n"));
  EXPECT_FALSE(fs::exists(cache / "SimConnect.xml"));
  EXPECT_EQ(readText(cache / "SimConnect.xml.bak"), kGlobalDocument) << "backups are neither removed nor restored";
  EXPECT_TRUE(fs::exists(steam / "SimConnect.xml.bak"));
  // The earlier calls of the two installs are in the log as well, so just its end is compared.
  EXPECT_TRUE(netshCalls().ends_with(kDeleteCall)) << netshCalls();
  EXPECT_FALSE(fs::exists(netshLog().string() + ".rule"));
}

TEST_F(SetupTool, SilentUninstallRemovesFilesButLeavesTheRule) {
  fs::path cache = storePackage("Microsoft.Limitless_8wekyb3d8bbwe");
  fs::path steam = steamFolder("Microsoft Flight Simulator 2024");
  ASSERT_EQ(run({"-remote"}).exitCode, 0);
  // Kept for comparison, since the install itself has already called netsh.
  const std::string callsBefore = netshCalls();

  ProgramRun result = run({"-silent", "-uninstall"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(fs::exists(cache / "SimConnect.xml"));
  EXPECT_FALSE(fs::exists(steam / "SimConnect.xml"));
  // An unchanged log shows that the silent run did not even ask whether the rule exists.
  EXPECT_EQ(netshCalls(), callsBefore);
  EXPECT_TRUE(fs::exists(netshLog().string() + ".rule"));
}

// A folder named SimConnect.xml stands in for a file that cannot be written; unlike permissions it
// also fails for root.
TEST_F(SetupTool, InteractiveWriteFailureIsReportedForThatFolderOnly) {
  fs::path cache = storePackage("Microsoft.Limitless_8wekyb3d8bbwe");
  fs::path steam = steamFolder("Microsoft Flight Simulator 2024");
  // Blocks the Store folder, which is handled first, so the OK line for the Steam folder shows
  // that the run goes on after an error.
  fs::create_directories(cache / "SimConnect.xml");

  ProgramRun result = run({});
  // An interactive run reports the failure in its text and still ends with 0, unlike a silent run.
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out,
            expand(std::string(kBanner) +
                   "  Detected MSFS 2024:\n"
                   "    [MS Store] {L}/Packages/Microsoft.Limitless_8wekyb3d8bbwe/LocalCache\n"
                   "    [Steam] {R}/Microsoft Flight Simulator 2024\n"
                   "\n"
                   "  Configuring SimConnect on port 5111 ...\n"
                   "\n"
                   "    ERROR: write {L}/Packages/Microsoft.Limitless_8wekyb3d8bbwe/LocalCache/SimConnect.xml: "
                   "Is a directory\n"
                   "    OK: {R}/Microsoft Flight Simulator 2024/SimConnect.xml\n" +
                   std::string(kInstallEnd)));
  EXPECT_EQ(readText(steam / "SimConnect.xml"), kLocalDocument);
  // The one entry is the blocking folder itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(cache), fs::directory_iterator()), 1) << "no temporary file left";
}

// Says which of the two folders cannot be written. The Store folder is handled before the Steam
// folder, so it is the first.
struct SilentWriteFailure {
  const char* name;
  bool firstFails;
};

void PrintTo(const SilentWriteFailure& c, std::ostream* os) { *os << c.name; }

class SilentWriteFailures : public SetupTool, public ::testing::WithParamInterface<SilentWriteFailure> {};

// A silent run prints nothing on standard output, so the exit code has to carry the failure. It
// stops at the first folder that fails.
TEST_P(SilentWriteFailures, EndWithOneAndWriteNothingAfterTheFailure) {
  fs::path first = storePackage("Microsoft.Limitless_8wekyb3d8bbwe");
  fs::path second = steamFolder("Microsoft Flight Simulator 2024");
  fs::create_directories((GetParam().firstFails ? first : second) / "SimConnect.xml");

  ProgramRun result = run({"-silent"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  if (GetParam().firstFails) {
    EXPECT_FALSE(fs::exists(second / "SimConnect.xml"));
  } else {
    // A document written before the failure stays; the run does not take it back.
    EXPECT_EQ(readText(first / "SimConnect.xml"), kLocalDocument);
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, SilentWriteFailures,
                         ::testing::Values(SilentWriteFailure{"FirstFolder", true},
                                           SilentWriteFailure{"SecondFolder", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupTool, FailedBackupLeavesTheExistingConfigUntouched) {
  fs::path cache = storePackage("Microsoft.Limitless_8wekyb3d8bbwe");
  writeText(cache / "SimConnect.xml", "<the user's own config/>");
  // A folder in place of the backup file makes the copy fail, while SimConnect.xml itself could
  // still be written.
  fs::create_directories(cache / "SimConnect.xml.bak");

  ProgramRun result = run({});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, expand(std::string(kBanner) +
                               "  Detected MSFS 2024:\n"
                               "    [MS Store] {L}/Packages/Microsoft.Limitless_8wekyb3d8bbwe/LocalCache\n"
                               "\n"
                               "  Configuring SimConnect on port 5111 ...\n"
                               "\n"
                               "    ERROR: back up existing config: write "
                               "{L}/Packages/Microsoft.Limitless_8wekyb3d8bbwe/LocalCache/SimConnect.xml.bak: "
                               "Is a directory\n" +
                               std::string(kInstallEnd)));
  // The document is not written when the backup fails, because that would destroy the one copy of
  // the user's config.
  EXPECT_EQ(readText(cache / "SimConnect.xml"), "<the user's own config/>");
}

TEST_F(SetupTool, UninstallReportsAFileThatCouldNotBeRemoved) {
  fs::path cache = storePackage("Microsoft.Limitless_8wekyb3d8bbwe");
  // The inner folder matters: an empty folder could simply be removed, and then there would be no
  // failure to report.
  fs::create_directories(cache / "SimConnect.xml" / "inside");

  ProgramRun result = run({"-uninstall"});
  EXPECT_EQ(result.exitCode, 0);
  // The text runs on to Done, which shows that the uninstall finishes normally after the error.
  EXPECT_NE(result.out.find(expand("\n    ERROR: remove {L}/Packages/Microsoft.Limitless_8wekyb3d8bbwe/LocalCache/"
                                   "SimConnect.xml: Is a directory\n\n  Done.")),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("Removed:"), std::string::npos) << "a file still there is never reported as removed";

  EXPECT_EQ(run({"-silent", "-uninstall"}).exitCode, 0) << "silent uninstall ignores the failure";
}

// One command line with the exit code and the error output it should give. The arguments leave out
// the program, which run() puts in front.
struct CommandLineCase {
  const char* name;
  std::vector<std::string> args;
  int exitCode;
  std::string err;
  bool interactive;  // whether the run went on to print the banner
};

void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public SetupTool, public ::testing::WithParamInterface<CommandLineCase> {};

// Nothing is installed here, so an interactive run ends with 1 and a silent one with 0.
TEST_P(CommandLine, ParsesOrRefusesTheOptions) {
  ProgramRun result = run(GetParam().args);
  EXPECT_EQ(result.exitCode, GetParam().exitCode);
  EXPECT_EQ(result.err, GetParam().err);
  EXPECT_EQ(result.out.starts_with(kBanner), GetParam().interactive) << result.out;
  // Refused options, help and silent runs leave standard output empty; messages and usage go to
  // standard error.
  if (!GetParam().interactive) {
    EXPECT_EQ(result.out, "");
  }
}

// A refused command line ends with 2 and prints the reason before the usage, while asking for help
// prints the usage alone and ends with 0. Names are reported with one dash, so --force appears as
// -force. Parsing ends at the first argument that is no option and at a bare double dash, so the
// -bogus behind them is not refused. With -silent=false the run is interactive again and ends with
// 1.
INSTANTIATE_TEST_SUITE_P(
    Options, CommandLine,
    ::testing::Values(
        CommandLineCase{"Unknown", {"-bogus"}, 2, "flag provided but not defined: -bogus\n" + usage(), false},
        CommandLineCase{
            "UnknownAfterKnown", {"-silent", "--force"}, 2, "flag provided but not defined: -force\n" + usage(), false},
        CommandLineCase{"BadBoolean",
                        {"-remote=maybe"},
                        2,
                        "invalid boolean value \"maybe\" for -remote: parse error\n" + usage(),
                        false},
        CommandLineCase{
            "EmptyBoolean", {"-silent="}, 2, "invalid boolean value \"\" for -silent: parse error\n" + usage(), false},
        CommandLineCase{"ThreeDashes", {"---silent"}, 2, "bad flag syntax: ---silent\n" + usage(), false},
        CommandLineCase{"Help", {"-h"}, 0, usage(), false}, CommandLineCase{"LongHelp", {"--help"}, 0, usage(), false},
        CommandLineCase{"DoubleDash", {"--silent", "--uninstall=true"}, 0, "", false},
        CommandLineCase{"ExplicitFalse", {"-silent=false"}, 1, "", true},
        CommandLineCase{"StopsAtFirstNonOption", {"-silent", "stray", "-bogus"}, 0, "", false},
        CommandLineCase{"StopsAtDoubleDash", {"--", "-bogus"}, 1, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorna::test
