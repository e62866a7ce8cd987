// Runs the real vorna-connect binary: options, exit codes, lock, log layout, signals, ports.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "support/process.h"
#include "support/sim_ports.h"

namespace vorna::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Starts the connector as a child process and judges it from outside, by exit code, output, log
// file, files on disk and sockets. Connector supplies a temporary home and the arguments and
// environment that point the child at it. Starts expected to end by themselves go through run();
// the others are held as a Process, which a test watches until a known log line appears and then
// usually stops with a signal. Waiting for that line first matters, because it fixes what the
// child has already done when the checks are made. The socket helpers occupy a port or fetch a
// page without going through an HTTP library.
const std::string kBinary = VORNA_CONNECT_BINARY;

struct Connector {
  // Declared before any Process in each test, so the directory is removed only after the child
  // using it has been destroyed.
  TempDir home;
  // Only a path: the connector creates the directory itself, except in tests that create it first
  // to put an obstacle inside.
  fs::path data() const { return home.Path() / "data"; }

  ProcessOptions Options(std::vector<std::string> args,
                         std::map<std::string, std::optional<std::string>> env = {}) const {
    ProcessOptions o;
    // The program's own path comes first, and the help cases expect it back after "Usage of".
    o.args = {kBinary};
    o.args.insert(o.args.end(), args.begin(), args.end());
    // An entry without a value leaves the variable unset in the child, so the settings of the
    // machine running the tests don't leak in. TZ is fixed because the log layout test expects
    // times ending in Z.
    o.env = {{"HOME", home.Path().string()},
             {"LOCALAPPDATA", std::nullopt},
             {"APPDATA", std::nullopt},
             {"VORNALOG_NOTRAY", std::nullopt},
             {"VORNALOG_LANG", std::nullopt},
             {"LANG", std::nullopt},
             {"TZ", "UTC"}};
    // Applied after the defaults, so a test's value wins, and an empty optional can take away even
    // HOME.
    for (auto& [k, v] : env) o.env[k] = v;
    o.env = withOwnSimulatorPorts(std::move(o.env));
    return o;
  }
  std::vector<std::string> Headless(int port) const {
    return {"-notray", "-data", data().string(), "-port", std::to_string(port)};
  }
  std::string Log() const { return readFile(data() / "vorna.log"); }
};

// Holds a loopback port so the connector cannot bind it.
struct PortHolder {
  int fd = -1;
  int port = 0;
  PortHolder() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is still 0 here, so the system picks a free one; getsockname below reads
    // back which.
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd, 1);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~PortHolder() { close(fd); }
};

TEST(Startup, VersionPrintsOnlyTheVersionEvenWhileAnotherRuns) {
  Connector c;
  Process first(c.Options(c.Headless(freePort())));
  ASSERT_TRUE(first.WaitForErr("starting simulator detection loop", 10s)) << first.Err();
  // The data directory is locked by the first process and port 1 is an unlikely choice, yet
  // neither matters, because -version is answered before they are used.
  auto r = run(c.Options({"-data", c.data().string(), "-port", "1", "-version", "-notray"}));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "vorna-connect 1.1.15\n");
  EXPECT_EQ(r.err, "");
  // Before anything else: no data directory is created.
  TempDir other;
  // Here -version comes first and above it came after other options, so its position makes no
  // difference.
  r = run(c.Options({"-version", "-data", (other.Path() / "never").string()}));
  EXPECT_EQ(r.code, 0);
  EXPECT_FALSE(fs::exists(other.Path() / "never"));
}

TEST(Startup, OptionErrorsAndHelp) {
  Connector c;
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string firstLine;
  } cases[] = {
      {{"-bogus"}, 2, "flag provided but not defined: -bogus"},
      {{"-port", "x"}, 2, "invalid value \"x\" for flag -port: parse error"},
      {{"-notray=perhaps"}, 2, "invalid boolean value \"perhaps\" for -notray: parse error"},
      {{"-data"}, 2, "flag needs an argument: -data"},
      {{"-h"}, 0, "Usage of " + kBinary + ":"},
      {{"--help"}, 0, "Usage of " + kBinary + ":"},
  };
  for (const auto& k : cases) {
    auto r = run(c.Options(k.args));
    EXPECT_EQ(r.code, k.code) << k.args[0];
    // Help and errors both go to standard error, even when -h exits with 0.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), k.firstLine);
    for (const char* help : {"SimConnect TCP address", "X-Plane host", "Local web UI port (default 19870)",
                             "Re-encode legacy logbook rows through the compression codec, VACUUM, and exit"}) {
      // The option list follows the first line in the error cases as well as in the help cases.
      EXPECT_NE(r.err.find(help), std::string::npos) << help;
    }
  }
}

TEST(Startup, SecondConnectorOnSameDataDirectoryLeavesSilently) {
  Connector c;
  Process first(c.Options(c.Headless(freePort())));
  // Wait for the first detection to finish and the web UI to start (on a thread of its own) so the
  // log is quiet (10 s pause) while we compare.
  ASSERT_TRUE(first.WaitForErr("simulator not found, retrying in 10s...", 15s)) << first.Err();
  // Standard error and the file are separate outputs, and the comparison below is made on the
  // file, so the lines are awaited there too.
  ASSERT_TRUE(waitForFileText(c.data() / "vorna.log", "simulator not found, retrying in 10s...", 5s));
  ASSERT_TRUE(waitForFileText(c.data() / "vorna.log", "starting local web UI", 5s));
  std::string logBefore = c.Log();

  // It gets a different web port, so the shared data directory alone makes it leave.
  auto r = run(c.Options(c.Headless(freePort())));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(c.Log(), logBefore);

  // With -repack the same held lock is an error: the work asked for was not done, so it says why
  // and exits with 1.
  r = run(c.Options({"-data", c.data().string(), "-repack"}));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vorna-connect is already running; stop it before --repack\n");
}

TEST(Startup, TwoDataDirectoriesRunSideBySide) {
  Connector a, b;
  // Each has its own directory and port; the lock is per directory, so neither start sees the
  // other's.
  Process pa(a.Options(a.Headless(freePort())));
  Process pb(b.Options(b.Headless(freePort())));
  EXPECT_TRUE(pa.WaitForErr("starting simulator detection loop", 10s)) << pa.Err();
  EXPECT_TRUE(pb.WaitForErr("starting simulator detection loop", 10s)) << pb.Err();
  EXPECT_TRUE(pa.Running());
  EXPECT_TRUE(pb.Running());
  EXPECT_TRUE(fs::exists(a.data() / "vorna.lock"));
  EXPECT_TRUE(fs::exists(b.data() / "vorna.lock"));
}

TEST(Startup, DefaultDataDirectoryIsInHome) {
  Connector c;
  // No -data here, so the directory has to be derived from HOME.
  Process p(c.Options({"-notray", "-port", std::to_string(freePort())}));
  ASSERT_TRUE(p.WaitForErr("vorna-connect starting", 10s)) << p.Err();
  EXPECT_TRUE(fs::is_directory(c.home.Path() / ".vornalog"));
  EXPECT_TRUE(fs::exists(c.home.Path() / ".vornalog" / "vorna.log"));
  // The mask leaves only the read, write and execute bits for the comparison.
  EXPECT_EQ(fs::status(c.home.Path() / ".vornalog").permissions() & fs::perms::all, fs::perms(0755));
}

// A home folder as Windows profiles name them: spaces and letters outside ASCII, through the
// default data directory, the lock, the log and the logbook, and a second start on it.
TEST(Startup, HomeUnderANonAsciiUserNameWorksThroughout) {
  Connector c;
  // The u8 literal makes the path from UTF-8 whatever the locale, and the escapes keep this source
  // file plain ASCII.
  const fs::path home = c.home.Path() / "Users" / fs::path(u8"J\u00fcrgen \u00d8");
  fs::create_directories(home);
  Process p(c.Options({"-notray", "-port", std::to_string(freePort())}, {{"HOME", home.string()}}));
  ASSERT_TRUE(p.WaitForErr("starting simulator detection loop", 10s)) << p.Err();
  const fs::path data = home / ".vornalog";
  EXPECT_TRUE(fs::exists(data / "vorna.lock"));
  EXPECT_TRUE(fs::exists(data / "logbook.db"));
  EXPECT_NE(readFile(data / "vorna.log").find("vorna-connect starting"), std::string::npos);
  // This start must reach the same lock through the same path; one that missed it would keep
  // running instead of leaving with 0.
  auto second = run(c.Options({"-notray", "-port", std::to_string(freePort())}, {{"HOME", home.string()}}));
  EXPECT_EQ(second.code, 0);
  EXPECT_EQ(second.err, "");
}

TEST(Startup, LogLayoutOfARealStart) {
  Connector c;
  int port = freePort();
  // LANG is unset by default; set to German here, it yields lang=de below while the log messages
  // stay English.
  Process p(c.Options(c.Headless(port), {{"LANG", "de_DE.UTF-8"}}));
  ASSERT_TRUE(p.WaitForErr("simulator not found, retrying in 10s...", 15s)) << p.Err();
  ASSERT_TRUE(waitForFileText(c.data() / "vorna.log", "starting local web UI", 5s));
  p.Signal(SIGTERM);
  // The log is read only after the exit, so that its last line, "vorna-connect stopped", is in it.
  ASSERT_EQ(p.Wait(5s), 0);

  std::string log = c.Log();
  EXPECT_EQ(log, p.Err()) << "-notray writes the same lines to standard error and the file";
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  const std::string ts = R"(time="\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")";
  // Looks for a match anywhere in the log rather than at a fixed place, because the web UI starts
  // on its own thread and its line can fall between the loop's.
  auto expectLine = [&](const std::string& pattern) {
    std::regex re("^" + ts + " " + pattern + "$");
    bool found = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return std::regex_match(l, re); });
    EXPECT_TRUE(found) << "no line matches: " << pattern << "\n" << log;
  };
  expectLine(R"re(level=info msg="vorna-connect starting" version=1\.1\.15)re");
  expectLine(R"re(level=info msg="UI language" lang=de)re");
  // LOCALAPPDATA and APPDATA are unset, so the check finds no install. The four backslashes in the
  // pattern match two in the log, which are one backslash escaped by the quoting.
  expectLine(
      R"re(level=warning msg="MSFS config check: no MSFS install directory found under %LOCALAPPDATA%\\\\Packages or %APPDATA%\. If MSFS is installed, launch it at least once before starting Vorna\.")re");
  expectLine(R"re(level=info msg="starting simulator detection loop")re");
  // Either state is accepted for each port, so the line matches whatever the probe found.
  expectLine(
      R"re(level=warning msg="simulator not found, retrying in 10s\.\.\." error="no simulator detected \(msfs_5111=(open|closed), xplane_8086=(open|closed) — check that MSFS or X-Plane is running, and for MSFS that SimConnect\.xml is present\)")re");
  expectLine("level=info msg=\"starting local web UI\" url=\"http://127\\.0\\.0\\.1:" + std::to_string(port) + "\"");
  expectLine(R"re(level=info msg="vorna-connect stopped")re");
  // The prefix is 28 characters long: time=" is 6, a time such as 2024-01-02T03:04:05Z is 20, then
  // the closing quote and a space.
  EXPECT_EQ(lines.front().find("level=info msg=\"vorna-connect starting\""), 28u);
}

TEST(Startup, EnvironmentHeadlessLogsToFileOnly) {
  Connector c;
  Process p(c.Options({"-data", c.data().string(), "-port", std::to_string(freePort())}, {{"VORNALOG_NOTRAY", "1"}}));
  // Polls the file, because in this mode nothing arrives on standard error to wait for.
  ASSERT_TRUE(waitForFileText(c.data() / "vorna.log", "starting simulator detection loop", 10s));
  p.Signal(SIGINT);
  ASSERT_EQ(p.Wait(5s), 0);
  EXPECT_EQ(p.Err(), "");
  EXPECT_NE(c.Log().find("vorna-connect stopped"), std::string::npos);
  EXPECT_EQ(c.Log().find("system tray unavailable"), std::string::npos);
}

TEST(Startup, OtherNoTrayValuesKeepTheTrayRun) {
  // No desktop, or a display that cannot be opened: the tray run says so once and carries on headless.
  for (std::optional<std::string> display : {std::optional<std::string>(), std::optional<std::string>(":97")}) {
    Connector c;
    // The value "true" does not switch the tray off as "1" does, so the tray is tried and its
    // failure is logged.
    Process p(c.Options({"-data", c.data().string(), "-port", std::to_string(freePort())},
                        {{"VORNALOG_NOTRAY", "true"}, {"DISPLAY", display}, {"WAYLAND_DISPLAY", std::nullopt}}));
    ASSERT_TRUE(waitForFileText(c.data() / "vorna.log", "starting simulator detection loop", 10s)) << c.Log();
    EXPECT_NE(c.Log().find("msg=\"system tray unavailable, running headless\""), std::string::npos) << c.Log();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(5s), 0);
  }
}

TEST(Startup, SignalsStopWithinASecond) {
  for (int sig : {SIGINT, SIGTERM}) {
    Connector c;
    Process p(c.Options(c.Headless(freePort())));
    // The loop is in its interruptible 10 s pause after the first failed detection.
    ASSERT_TRUE(p.WaitForErr("simulator not found", 15s)) << p.Err();
    auto start = std::chrono::steady_clock::now();
    p.Signal(sig);
    ASSERT_EQ(p.Wait(5s), 0);
    // The pause has most of its 10 s left, so a stop within 1 s means the signal interrupted it.
    // Wait allows 5 s, so a slow stop fails here and not there.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_NE(p.Err().find("vorna-connect stopped"), std::string::npos);
  }
}

TEST(Startup, WebPortFallsBackToTheNextFreeOne) {
  Connector c;
  PortHolder taken;
  Process p(c.Options(c.Headless(taken.port)));
  // With 40000 taken, for example, the address served must end in :40001.
  std::string next = "url=\"http://127.0.0.1:" + std::to_string(taken.port + 1) + "\"";
  ASSERT_TRUE(p.WaitForErr(next, 10s)) << p.Err();
  std::string err = p.Err();
  EXPECT_NE(
      err.find("level=warning msg=\"web server port unavailable\" error=\"listen tcp 127.0.0.1:" +
               std::to_string(taken.port) + ": bind: address already in use\" port=" + std::to_string(taken.port)),
      std::string::npos)
      << err;
}

// One request on a fresh connection; the answer up to the server closing it.
std::string fetchOnce(int port, const std::string& path) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  // When the connection is refused the answer stays empty, which the caller takes as not serving
  // yet.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    char buf[4096];
    // recv gives 0 when the server closes and -1 on an error or a reset; both end the loop and
    // keep what has arrived.
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return answer;
}

TEST(Startup, RestartKeepsTheWebPortItServedOn) {
  // The server closes the connections it served; they linger on the port (TIME_WAIT) while the
  // connector restarts, and the page left open must find it on the same port.
  Connector c;
  // Chosen once, outside the loop, so the second run has to bind the port the first has just
  // served on.
  const int port = freePort();
  for (int run = 0; run < 2; ++run) {
    Process p(c.Options(c.Headless(port)));
    ASSERT_TRUE(p.WaitForErr("starting local web UI", 10s)) << p.Err();
    std::string answer;
    // The log line can come before the server accepts connections, so this tries up to 50 times,
    // 100 ms apart, for about 5 s.
    for (int i = 0; i < 50 && answer.empty(); ++i) {
      answer = fetchOnce(port, "/api/live");
      if (answer.empty()) std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << "run " << run << ": " << answer << p.Err();
    // Further connections closed by the server leave more of them lingering on the port for the
    // next run.
    for (int i = 0; i < 3; ++i) fetchOnce(port, "/api/live");
    p.Signal(SIGTERM);
    ASSERT_EQ(p.Wait(10s), 0);
    // This counts in the second run: a bind refused because of lingering connections would log the
    // warning and move to another port.
    EXPECT_EQ(p.Err().find("web server port unavailable"), std::string::npos) << "run " << run << ": " << p.Err();
  }
}

TEST(Startup, RelativeNavdataDumpGoesIntoTheDataDirectory) {
  Connector c;
  Process p(c.Options(
      {"-notray", "-data", c.data().string(), "-port", std::to_string(freePort()), "-debug-navdata", "lookups.jsonl"}));
  std::string expected = "navdata debug dump → " + (c.data() / "lookups.jsonl").string() + "\n";
  ASSERT_TRUE(p.WaitForErr(expected, 10s)) << p.Err();
  EXPECT_TRUE(fs::exists(c.data() / "lookups.jsonl"));
  EXPECT_EQ(fs::status(c.data() / "lookups.jsonl").permissions() & fs::perms::all, fs::perms(0600));
  // rfind with position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(p.Err().rfind(expected, 0), 0u) << "the dump line comes before any log line";
}

TEST(Startup, StartFailuresExitWithTheirMessages) {
  Connector c;
  fs::create_directories(c.home.Path());
  // The temporary stream is destroyed at the end of the statement, so the file is written and
  // closed before the connector meets it.
  std::ofstream(c.home.Path() / "plainfile") << "x";
  fs::create_directories(c.data() / "vorna.lock");  // a folder where the lock file should be

  // The message names the directory asked for and then the path mkdir failed on, which is the
  // plain file standing where a parent directory is needed.
  auto r = run(c.Options({"-data", (c.home.Path() / "plainfile" / "sub").string()}));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "cannot create data directory " + (c.home.Path() / "plainfile" / "sub").string() + ": mkdir " +
                       (c.home.Path() / "plainfile").string() + ": not a directory\n");

  r = run(c.Options({"-data", c.data().string()}));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("Failed to create instance lock: open " + (c.data() / "vorna.lock").string(), 0), 0u) << r.err;

  // Without -data and without HOME there is nothing to derive a directory from.
  r = run(c.Options({"-notray"}, {{"HOME", std::nullopt}}));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "cannot determine home directory: $HOME is not defined\n");

  // Uses the home folder as data directory, because data() holds the folder that blocks the lock
  // and the start would fail there first. The dump cannot be opened since its folder "no" does not
  // exist.
  r = run(c.Options({"-data", c.home.Path().string(), "-debug-navdata", (c.home.Path() / "no" / "dump").string()}));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("cannot enable navdata debug dump: open navdata debug dump: open ", 0), 0u) << r.err;
}

TEST(Startup, UnopenableLogFileLeavesLoggingOnStandardError) {
  Connector c;
  fs::create_directories(c.data() / "vorna.log");  // cannot be opened for writing
  // VORNALOG_NOTRAY=1 normally logs to the file only, so lines on standard error here show the
  // fallback.
  Process p(c.Options({"-data", c.data().string(), "-port", std::to_string(freePort())}, {{"VORNALOG_NOTRAY", "1"}}));
  ASSERT_TRUE(p.WaitForErr("starting simulator detection loop", 10s)) << p.Err();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(5s), 0);
}

TEST(Startup, FixedSimConnectAddressRetriesEveryPassWithTheDialError) {
  Connector c;
  int closed = freePort();  // nothing listens here
  Process p(c.Options({"-notray", "-data", c.data().string(), "-port", std::to_string(freePort()), "-simconnect",
                       "127.0.0.1:" + std::to_string(closed)}));
  std::string warning =
      "level=warning msg=\"simulator not found, retrying in 10s...\" error=\"SimConnect: dial 127.0.0.1:" +
      std::to_string(closed) + ": dial tcp 127.0.0.1:" + std::to_string(closed) + ": connect: connection refused\"";
  ASSERT_TRUE(p.WaitForErr(warning, 10s)) << p.Err();
  auto first = std::chrono::steady_clock::now();
  // The next pass comes after the 10 s pause, with the same error; X-Plane is never tried.
  auto count = [&] {
    std::string err = p.Err();
    std::size_t n = 0;
    // Moves on one character past each hit, so every occurrence is counted once.
    for (auto pos = err.find(warning); pos != std::string::npos; pos = err.find(warning, pos + 1)) ++n;
    return n;
  };
  while (count() < 2 && std::chrono::steady_clock::now() - first < 15s) std::this_thread::sleep_for(100ms);
  // Exactly two: a third warning would need another 10 s pause after the second.
  EXPECT_EQ(count(), 2u) << p.Err();
  // The clock starts only once the first warning has been noticed, a little into the pause, so the
  // bound is 9 s and not 10.
  EXPECT_GE(std::chrono::steady_clock::now() - first, 9s);
  // Only the navdata set-up may name X-Plane (it looks for its airport file at start).
  std::istringstream lines(p.Err());
  for (std::string line; std::getline(lines, line);) {
    if (line.find("msg=\"navdata:") != std::string::npos) continue;
    EXPECT_EQ(line.find("X-Plane"), std::string::npos) << line;
  }
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(5s), 0);
}

}  // namespace
}  // namespace vorna::testing
