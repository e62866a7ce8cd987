// The Windows installer under wine: a silent per-user install (with its one run of vorna-setup), the
// installed program starting, and the uninstaller removing the programs, the Start-menu entry and the
// start with Windows while the pilot's data folder (with its logbook) stays.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "wine.h"

namespace vorna::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WineInstaller : public wine::ProgramTest {};

// The Run value for the connector, through wine's reg.exe; empty when there is none.
std::string runValue() {
  RunResult r = run(
      wine::program("reg.exe", {"query", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "/v", "Vornalog"}),
      60s);
  return r.code == 0 ? r.out : "";
}

bool waitUntilGone(const fs::path& file, std::chrono::seconds timeout) {
  for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;) {
    if (!fs::exists(file)) return true;
    std::this_thread::sleep_for(200ms);
  }
  return !fs::exists(file);
}

// The prefix user's %LOCALAPPDATA%, where vorna-setup looks for MSFS.
fs::path localAppData() {
  for (const auto& user : fs::directory_iterator(fs::path(VORNA_WINE_PREFIX) / "drive_c" / "users")) {
    if (user.path().filename() != "Public" && fs::is_directory(user.path() / "AppData" / "Local"))
      return user.path() / "AppData" / "Local";
  }
  return {};
}

TEST_F(WineInstaller, InstallsSilentlyStartsAndUninstallsKeepingTheLogbook) {
  TempDir root;
  // /D must come last and unquoted; wine quotes an argument with spaces, so this path has none.
  const fs::path installDir = root.Path() / "Programs" / "Vornalog";
  const fs::path startMenu = fs::path(VORNA_WINE_PREFIX) / "drive_c" / "users";
  // An MSFS (Microsoft Store) for the installer's run of vorna-setup to configure.
  ASSERT_FALSE(localAppData().empty());
  const fs::path msfs = localAppData() / "Packages" / "Microsoft.Limitless_8wekyb3d8bbwe";
  fs::remove_all(msfs);
  fs::create_directories(msfs / "LocalCache");
  RunResult installed = run(wine::program(VORNA_INSTALLER, {"/S", "/D=" + wine::windowsPath(installDir)}), 120s);
  ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
  EXPECT_NE(readFile(msfs / "LocalCache" / "SimConnect.xml").find("<SimBase.Document"), std::string::npos)
      << "vorna-setup did not run";
  fs::remove_all(msfs);
  for (const char* file : {"vorna-connect.exe", "vorna-setup.exe", "Uninstall.exe"}) {
    EXPECT_TRUE(fs::exists(installDir / file)) << file;
  }
  EXPECT_EQ(readFile(installDir / "vorna-connect.exe"), readFile(VORNA_SIGNED_CONNECT_EXE));
  fs::path shortcut;
  for (const auto& entry : fs::recursive_directory_iterator(startMenu)) {
    if (entry.path().filename() == "Vornalog.lnk") shortcut = entry.path();
  }
  EXPECT_FALSE(shortcut.empty()) << "no Start-menu entry";
  EXPECT_NE(runValue().find(wine::windowsPath(installDir / "vorna-connect.exe")), std::string::npos)
      << "start with Windows is on by default";

  RunResult version = run(wine::program(installDir / "vorna-connect.exe", {"-version"}), 60s);
  EXPECT_EQ(version.code, 0) << version.err;
  EXPECT_EQ(wine::lines(version.out), std::string("vorna-connect ") + VORNA_VERSION + "\n");

  // The pilot's data: a logbook in a data folder of its own, and one kept inside the install folder.
  const fs::path dataDir = root.Path() / "Vornalog data";
  const fs::path inside = installDir / "data";
  for (const fs::path& dir : {dataDir, inside}) {
    fs::create_directories(dir);
    std::ofstream(dir / "logbook.db", std::ios::binary) << "logbook contents";
  }

  // The uninstaller copies itself away and runs from there; the copy's work shows in the folder.
  RunResult removed = run(wine::program(installDir / "Uninstall.exe", {"/S"}), 60s);
  EXPECT_EQ(removed.code, 0) << removed.out << removed.err;
  // It deletes the programs, then the shortcuts, then the Run value: each is awaited in that order.
  ASSERT_TRUE(waitUntilGone(installDir / "Uninstall.exe", 60s));
  ASSERT_TRUE(waitUntilGone(installDir / "vorna-connect.exe", 5s));
  EXPECT_FALSE(fs::exists(installDir / "vorna-setup.exe"));
  EXPECT_TRUE(waitUntilGone(shortcut, 30s)) << shortcut;
  std::string startValue = runValue();
  for (auto deadline = std::chrono::steady_clock::now() + 30s;
       !startValue.empty() && std::chrono::steady_clock::now() < deadline; startValue = runValue()) {
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(startValue, "");
  for (const fs::path& dir : {dataDir, inside}) {
    EXPECT_EQ(readFile(dir / "logbook.db"), "logbook contents") << dir;
  }
}

}  // namespace
}  // namespace vorna::testing
