// The cross-built vorna-setup.exe under wine: the Win32 side (FindFirstFileW listing, wide paths,
// CreateProcessW with a quoted command line for netsh from the system folder, output to a pipe,
// the closing prompt read from standard input) doing the same job the native tests check.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "setup/child_process.h"
#include "setup/expected_texts.h"

namespace fs = std::filesystem;

namespace vorna::test {
namespace {

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Wine shows the whole Linux file system as drive Z:.
std::string windowsPath(const fs::path& path) {
  std::string text = "Z:" + path.string();
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

// For wine's own background processes (its server, the services it starts with a prefix): they would
// inherit and hold open the output pipes of whatever run started them, so they get /dev/null.
int runQuietly(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  std::vector<std::string> argStorage = argv, envStorage = environment;
  std::vector<char*> args, envs;
  for (auto& a : argStorage) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : envStorage) envs.push_back(e.data());
  envs.push_back(nullptr);
  pid_t pid = 0;
  int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envs.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Wine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string_view(VORNA_WINE).empty()) GTEST_SKIP() << "wine or mingw-w64 is not installed";
    std::string pattern = (fs::temp_directory_path() / "vorna-setup-wine-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    environment_ = environmentWith({{"WINEPREFIX", VORNA_WINE_PREFIX},
                                    {"WINEDEBUG", "-all"},
                                    // No Mono or Gecko prompts; our netsh.exe rather than wine's own.
                                    {"WINEDLLOVERRIDES", "mscoree,mshtml=;netsh.exe=n"},
                                    {"DISPLAY", std::nullopt},
                                    {"WAYLAND_DISPLAY", std::nullopt},
                                    {"FAKE_NETSH_LOG", windowsPath(root_ / "netsh.log")}});
    // One server for the whole test (it ends itself shortly after the last program if the test dies),
    // and a first program that brings up wine's services and, on the very first run, creates the
    // prefix in the build folder.
    runQuietly({VORNA_WINESERVER, "-p10"}, environment_);
    runQuietly({VORNA_WINE, "cmd.exe", "/c", "exit"}, environment_);
    const fs::path system32 = fs::path(VORNA_WINE_PREFIX) / "drive_c" / "windows" / "system32";
    ASSERT_TRUE(fs::is_directory(system32)) << "wine could not create its prefix";
    fs::copy_file(VORNA_FAKE_NETSH_EXE, system32 / "netsh.exe", fs::copy_options::overwrite_existing);
  }

  void TearDown() override {
    if (root_.empty()) return;
    // Wine keeps a server per prefix running for a while; it is ours, so it goes now.
    runQuietly({VORNA_WINESERVER, "-k"}, environment_);
    fs::remove_all(root_);
  }

  // LOCALAPPDATA and APPDATA are set inside wine, which otherwise fills them from its own profile.
  ProgramRun setup(const std::string& args, std::string_view input = "\n") {
    std::string command = "set LOCALAPPDATA=" + windowsPath(root_ / "Local") +
                          "&&set APPDATA=" + windowsPath(root_ / "Roaming") + "&&" + windowsPath(VORNA_SETUP_EXE) +
                          (args.empty() ? "" : " " + args);
    return runProgram({VORNA_WINE, "cmd.exe", "/c", command}, environment_, input);
  }

  fs::path root_;
  std::vector<std::string> environment_;
};

TEST_F(Wine, InstallsBacksUpAddsTheRuleOnceAndUninstalls) {
  const fs::path cache = root_ / "Local" / "Packages" / "Microsoft.Limitless_8wekyb3d8bbwe" / "LocalCache";
  const fs::path steam = root_ / "Roaming" / "Microsoft Flight Simulator 2024";
  fs::create_directories(cache);
  fs::create_directories(steam);
  fs::create_directories(root_ / "Local" / "Packages" / "Microsoft.Limitless_nocache");
  const std::string winCache = windowsPath(cache), winSteam = windowsPath(steam);
  const std::string detected = std::string(kBanner) + "  Detected MSFS 2024:\n    [MS Store] " + winCache +
                               "\n    [Steam] " + winSteam + "\n\n";

  ProgramRun first = setup("-remote");
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.out, detected +
                           "  Configuring SimConnect on port 5111 ...\n\n"
                           "    OK: " +
                           winCache +
                           "\\SimConnect.xml\n"
                           "    OK: " +
                           winSteam +
                           "\\SimConnect.xml\n"
                           "\n  Adding firewall rule for remote access...\n"
                           "    OK: TCP port 5111 opened\n" +
                           std::string(kInstallEnd));
  EXPECT_EQ(readText(cache / "SimConnect.xml"), kGlobalDocument);
  EXPECT_EQ(readText(steam / "SimConnect.xml"), kGlobalDocument);
  EXPECT_EQ(readText(root_ / "netsh.log"), std::string(kShowCall) + std::string(kAddCall));

  ProgramRun second = setup("-remote");
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(second.out, detected +
                            "  Configuring SimConnect on port 5111 ...\n\n"
                            "    Backed up existing config\n"
                            "    OK: " +
                            winCache +
                            "\\SimConnect.xml\n"
                            "    Backed up existing config\n"
                            "    OK: " +
                            winSteam +
                            "\\SimConnect.xml\n"
                            "\n  Adding firewall rule for remote access...\n"
                            "    OK: TCP port 5111 opened\n" +
                            std::string(kInstallEnd));
  EXPECT_EQ(readText(cache / "SimConnect.xml.bak"), kGlobalDocument);
  EXPECT_EQ(readText(root_ / "netsh.log"), std::string(kShowCall) + std::string(kAddCall) + std::string(kShowCall));

  ProgramRun removed = setup("-uninstall");
  EXPECT_EQ(removed.exitCode, 0) << removed.err;
  EXPECT_EQ(removed.out, detected +
                             "  Removing Vornalog SimConnect config...\n\n"
                             "    Removed: " +
                             winCache +
                             "\\SimConnect.xml\n"
                             "    Removed: " +
                             winSteam +
                             "\\SimConnect.xml\n"
                             "\n  Done. Restart MSFS for changes to take effect.\n"
                             "\n  Press Enter to close...\n");
  EXPECT_FALSE(fs::exists(cache / "SimConnect.xml"));
  EXPECT_TRUE(fs::exists(cache / "SimConnect.xml.bak"));
  EXPECT_TRUE(readText(root_ / "netsh.log").ends_with(kDeleteCall));

  ProgramRun silent = setup("-silent -remote", "");
  EXPECT_EQ(silent.exitCode, 0) << silent.err;
  EXPECT_EQ(silent.out, "");
  EXPECT_EQ(readText(steam / "SimConnect.xml"), kLocalDocument);
  EXPECT_TRUE(readText(root_ / "netsh.log").ends_with(kDeleteCall)) << "silent runs leave the firewall alone";

  EXPECT_EQ(setup("-bogus").exitCode, 2);
}

}  // namespace
}  // namespace vorna::test
