// vorna-connect.exe under wine when what is around it fails: a data folder that cannot be made or
// written, a second start on the same folder, a logbook another program holds without sharing,
// and the end of the Windows session during a flight.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <linux/fs.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <thread>

#include "wine.h"

namespace vorna::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WineFaults : public wine::ProgramTest {};

// What wine and its debugger print when a Windows program crashes.
bool crashed(const std::string& output) {
  return output.find("Unhandled exception") != std::string::npos ||
         output.find("Unhandled page fault") != std::string::npos || output.find("wine: ") != std::string::npos;
}

std::string bytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// A drive letter the test prefix does not map: wine knows drives by their links in dosdevices.
std::optional<char> unmappedDrive() {
  const fs::path devices = fs::path(VORNA_WINE_PREFIX) / "dosdevices";
  for (char letter = 'q'; letter <= 'y'; ++letter) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(devices / (std::string(1, letter) + ":"), ec))) return letter;
  }
  return std::nullopt;
}

// A folder nothing may be created in, as wine sees it. Mode 0555 is enough for an ordinary user;
// root (which the tests run as) passes permission bits, so the folder is also made immutable
// (chattr +i), which binds root as well. Where that is not allowed, `made` is false.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(fs::path path) : path_(std::move(path)) {
    fs::create_directories(path_);
    fs::permissions(path_, fs::perms(0555));
    made_ = ::geteuid() != 0 || setImmutable(true);
  }
  ~ReadOnlyFolder() {
    if (immutable_) setImmutable(false);
    std::error_code ec;
    fs::permissions(path_, fs::perms(0755), ec);
  }
  bool Made() const { return made_; }
  const fs::path& Path() const { return path_; }

 private:
  bool setImmutable(bool on) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    if (ok) immutable_ = on;
    return ok;
  }
  fs::path path_;
  bool made_ = false, immutable_ = false;
};

ProcessOptions headlessConnector(const std::string& dataFolder) {
  return wine::program(VORNA_CONNECT_EXE,
                       {"-notray", "-no-browser", "-data", dataFolder, "-port", std::to_string(freePort()),
                        "-simconnect", "127.0.0.1:" + std::to_string(freePort())},
                       wine::offlineServices());
}

struct UnusableFolder {
  std::string name;
  std::string folder;   // as given to -data
  std::string message;  // standard error starts with this
};

TEST_F(WineFaults, ADataFolderThatCannotBeMadeOrWrittenIsNamedAndTheStartFails) {
  TempDir root;
  std::ofstream(root.Path() / "plainfile") << "x";
  const std::string plainfile = wine::windowsPath(root.Path() / "plainfile");
  std::vector<UnusableFolder> cases = {
      {"parent is a file", plainfile + "\\sub",
       "cannot create data directory " + plainfile + "\\sub: mkdir " + plainfile + ": not a directory\n"},
  };
  if (auto drive = unmappedDrive()) {
    const std::string folder = std::string(1, static_cast<char>(*drive - 'a' + 'A')) + ":\\Vornalog\\data";
    cases.push_back({"missing drive", folder, "cannot create data directory " + folder + ": mkdir "});
  } else {
    ADD_FAILURE() << "every drive letter from Q: to Y: is mapped in " << VORNA_WINE_PREFIX;
  }
  ReadOnlyFolder readOnly(root.Path() / "read-only");
  if (readOnly.Made()) {
    const std::string folder = wine::windowsPath(readOnly.Path());
    cases.push_back({"read-only folder", folder, "Failed to create instance lock: open " + folder + "\\vorna.lock: "});
  } else {
    std::printf(
        "[  NOTE    ] read-only folder not covered: running as root and the folder cannot be made "
        "immutable here (FS_IOC_SETFLAGS refused)\n");
  }

  for (const UnusableFolder& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = run(headlessConnector(c.folder), 60s);
    const std::string err = wine::lines(r.err);
    EXPECT_EQ(r.code, 1) << err;
    EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line, nothing else: " << err;
    EXPECT_FALSE(crashed(err + r.out)) << err << r.out;
  }
  EXPECT_TRUE(fs::is_empty(readOnly.Path()));
}

// A logbook in write-ahead-log mode with one row, as the connector leaves it.
void writeLogbook(const fs::path& file) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA journal_mode=WAL; CREATE TABLE flights (id TEXT PRIMARY KEY, departure_icao TEXT);"
                         "INSERT INTO flights VALUES ('f1', 'KSEA');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
}

TEST_F(WineFaults, ALogbookHeldByAnotherProgramIsReportedAndLeftUntouched) {
  TempDir root;
  const fs::path data = root.Path() / "data";
  wine::writeAirports(data);
  const fs::path logbook = data / "logbook.db";
  writeLogbook(logbook);
  const std::string before = bytesOf(logbook);
  const std::set<std::string> namesBefore = namesIn(data);

  // "Another program": the probe opens the file with share mode 0 and keeps it open.
  Process holder(wine::program(VORNA_PROBE_EXE, {"hold", wine::windowsPath(logbook)}));
  for (auto deadline = std::chrono::steady_clock::now() + 30s;
       holder.Out().find("hold") == std::string::npos && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(50ms);
  ASSERT_EQ(wine::lines(holder.Out()), "holding\n") << holder.Err();

  RunResult r = run(headlessConnector(wine::windowsPath(data)), 60s);
  const std::string err = wine::lines(r.err);
  EXPECT_EQ(r.code, 1) << err;
  // The log quotes the path, doubling its backslashes.
  std::string quoted;
  for (char c : wine::windowsPath(logbook)) quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
  EXPECT_NE(err.find("level=error msg=\"connector init failed; exiting\" error=\"open logbook database: logbook " +
                     quoted + " cannot be opened: sharing violation; it was left as it is\""),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("damaged"), std::string::npos) << "held is not damaged: " << err;
  EXPECT_EQ(err.find("back up"), std::string::npos) << "nothing to copy from: " << err;
  EXPECT_FALSE(crashed(err + r.out)) << err << r.out;
  holder.Signal(SIGKILL);
  holder.Wait(10s);

  EXPECT_EQ(bytesOf(logbook), before) << "the logbook's bytes are as they were";
  std::set<std::string> namesAfter = namesIn(data);
  namesAfter.erase("vorna.lock");  // the instance lock and the log come before the logbook
  namesAfter.erase("vorna.log");
  EXPECT_EQ(namesAfter, namesBefore) << "no backup, no write-ahead log, nothing new beside the logbook";
}

// Wine gives windows a driver only on a desktop that has one; with no display the default desktop
// has none and a program's windows cannot be made at all. A desktop of wine's null driver, made by
// explorer for this test alone, holds the connector's hidden tray window. It has no notification
// area, so the icon cannot be shown there: the window must live on all the same.
std::vector<std::string> onDesktop(const std::string& desktop, std::vector<std::string> command) {
  command.insert(command.begin(), "/desktop=" + desktop + ",640x480,null");
  return command;
}

// Wine programs started for a test and left behind when it fails: those whose command line
// holds `text` (a folder of the test's own), ended by their process ids.
struct EndLeftovers {
  std::string text;
  ~EndLeftovers() {
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == ::getpid()) continue;
      std::string cmdline = readFile(e.path() / "cmdline");
      std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
      if (cmdline.find(text) != std::string::npos) ::kill(std::stoi(name), SIGKILL);
    }
  }
};

// Tray mode, the way the Start menu starts it: no -notray, no VORNALOG_NOTRAY.
TEST_F(WineFaults, SecondStartLeavesSilentlyAndWindowsShutdownKeepsTheFlightInItsCheckpoint) {
  TempDir root;
  const fs::path data = root.Path() / "data";
  wine::writeAirports(data);
  const EndLeftovers leftovers{wine::windowsPath(data)};
  const std::string desktop = "vornalog-test-" + std::to_string(::getpid());
  const int simPort = freePort(), webPort = freePort();
  // The circuit of the other tests, with its taxi to the runway replayed faster: only its start matters.
  ProcessOptions circuit;
  circuit.args = {VORNA_FAKESIM_BINARY,
                  "-port",
                  std::to_string(simPort),
                  "-route",
                  "pattern",
                  "-aircraft",
                  "C172",
                  "-rate",
                  "4",
                  "-speedup",
                  "6",
                  "-parked",
                  "2"};
  Process sim(circuit);
  const auto env = wine::offlineServices();
  auto args = [&](int port) {
    return std::vector<std::string>{"-no-browser",
                                    "-data",
                                    wine::windowsPath(data),
                                    "-port",
                                    std::to_string(port),
                                    "-simconnect",
                                    "127.0.0.1:" + std::to_string(simPort)};
  };
  std::vector<std::string> first = args(webPort);
  first.insert(first.begin(), VORNA_CONNECT_EXE);
  // The Process is wine's start of explorer, which ends once the connector, the last program on
  // its desktop, has ended.
  Process connector(wine::program("explorer", onDesktop(desktop, first), env));
  const fs::path log = data / "vorna.log";
  ASSERT_TRUE(waitForFileText(log, "msg=connected simulator=MSFS2024", 60s)) << readFile(log) << connector.Err();
  EXPECT_EQ(readFile(log).find("system tray unavailable"), std::string::npos) << readFile(log);

  // A second start on the same folder leaves at once, without a word, as on Linux (before it
  // makes any window, so the desktop it starts on does not matter).
  RunResult second = run(wine::program(VORNA_CONNECT_EXE, args(freePort()), env), 60s);
  EXPECT_EQ(second.code, 0);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(count(readFile(log), "msg=\"vorna-connect starting\""), 1u) << readFile(log);
  httplib::Client web("127.0.0.1", webPort);
  web.set_connection_timeout(2s);
  auto page = web.Get("/");
  ASSERT_TRUE(page) << "the first keeps serving";
  EXPECT_EQ(page->status, 200);

  ASSERT_TRUE(waitForFileText(log, "msg=\"flight starting\"", 120s)) << readFile(log);
  // Windows shuts down: WM_QUERYENDSESSION, then WM_ENDSESSION to every top-level window of the
  // desktop, and each process is ended once it has answered. --shutdown: none of the start-up work
  // wineboot otherwise does next (Run keys, prefix update).
  RunResult ended = run(wine::program("explorer", onDesktop(desktop, {"wineboot", "--end-session", "--shutdown"})),
                        60s);
  EXPECT_EQ(ended.code, 0) << ended.out << ended.err;
  ASSERT_TRUE(connector.Wait(30s)) << "the connector ended with the session: " << readFile(log);

  const std::string logText = readFile(log);
  EXPECT_EQ(count(logText, "msg=\"flight kept in checkpoint for the next start\""), 1u) << logText;
  EXPECT_EQ(count(logText, "msg=\"flight completed\""), 0u) << "not ended, only kept: " << logText;
  const std::string checkpoint = readFile(data / "flight.json");
  EXPECT_NE(checkpoint.find("\"departure_icao\":\"KSEA\""), std::string::npos) << checkpoint;
  EXPECT_NE(checkpoint.find("\"aircraft_type\":\"C172\""), std::string::npos) << checkpoint;
}

}  // namespace
}  // namespace vorna::testing
