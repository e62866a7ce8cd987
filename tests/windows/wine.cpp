/*
 * Supplies the shared steps for running Windows programs under wine from Linux tests. One
 * environment map, in which an empty optional marks a variable to leave out, feeds both the server
 * launched by startServer and the options built by program, so both work on the same prefix. Tests
 * start the server first and then launch what program describes. The remaining helpers prepare a
 * test's surroundings: Z: paths, an airport list, an emulated flight and service URLs that lead
 * nowhere.
 */
#include "wine.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>

#include "support/sim_ports.h"

extern char** environ;

namespace vorna::testing::wine {

// Expects an absolute path: /tmp/a b becomes Z:\tmp\a b, while a relative x would give Z:x, which
// has no root.
std::string windowsPath(const std::filesystem::path& path) {
  std::string text = "Z:" + path.string();
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

std::map<std::string, std::optional<std::string>> environment() {
  return {{"WINEPREFIX", VORNA_WINE_PREFIX},
          {"WINEDEBUG", "-all"},
          {"WINEDLLOVERRIDES", "mscoree,mshtml="},
          {"DISPLAY", std::nullopt},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"LC_ALL", "C.UTF-8"},
          {"TZ", "UTC"}};
}

void startServer() {
  std::vector<std::string> envText;
  auto env = environment();
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // Inherited variables named in the map are dropped here and added back below if they have a
    // value, so none appears twice and DISPLAY stays out.
    if (!env.contains(entry.substr(0, entry.find('=')))) envText.push_back(entry);
  }
  for (const auto& [name, value] : env)
    if (value) envText.push_back(name + "=" + *value);
  // Filled after envText is complete, because a later push_back could move the strings and leave
  // these pointers dangling.
  std::vector<char*> envs;
  for (auto& e : envText) envs.push_back(e.data());
  envs.push_back(nullptr);
  // -p30 keeps the server alive for 30 seconds after its last client leaves.
  std::string server = VORNA_WINESERVER, persist = "-p30";
  char* args[] = {server.data(), persist.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  pid_t pid = 0;
  // Already running for this prefix: the new one exits at once, which is fine.
  if (::posix_spawn(&pid, args[0], &actions, nullptr, args, envs.data()) == 0) ::waitpid(pid, nullptr, 0);
  posix_spawn_file_actions_destroy(&actions);
}

ProcessOptions program(const std::filesystem::path& exe, std::vector<std::string> args,
                       std::map<std::string, std::optional<std::string>> extraEnv) {
  ProcessOptions o;
  o.args = {VORNA_WINE, exe.string()};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.env = environment();
  // Assignment, unlike insert, lets the caller's entry replace a default, even with an empty
  // optional.
  for (auto& [name, value] : extraEnv) o.env[name] = value;
  return o;
}

std::string lines(std::string text) {
  std::erase(text, '\r');
  return text;
}

std::filesystem::path systemFolder() {
  return std::filesystem::path(VORNA_WINE_PREFIX) / "drive_c" / "windows" / "system32";
}

void writeAirports(const std::filesystem::path& dataDir) {
  std::filesystem::create_directories(dataDir);
  std::ofstream(dataDir / "airports.csv")
      << "id,ident,type,name,latitude_deg,longitude_deg,elevation_ft,iso_country\n"
         "3682,KSEA,large_airport,Seattle Tacoma International Airport,47.449001,-122.308998,433,US\n"
         "3422,KBFI,medium_airport,Boeing Field King County International Airport,47.529999,-122.302002,21,US\n";
}

std::unique_ptr<Process> startCircuit(int simPort) {
  ProcessOptions s;
  s.args = {VORNA_FAKESIM_BINARY,
            "-port",
            std::to_string(simPort),
            "-route",
            "pattern",
            "-aircraft",
            "C172",
            "-rate",
            "4",
            "-speedup",
            "2",
            "-parked",
            "5"};
  return std::make_unique<Process>(s);
}

std::map<std::string, std::optional<std::string>> offlineServices() {
  // Nothing is started on this port here, so one refused address serves all four URLs.
  const std::string closed = "http://127.0.0.1:" + std::to_string(freePort());
  return withOwnSimulatorPorts({{"VORNALOG_CLOUD_URL", closed},
                                {"VORNALOG_SIMBRIEF_URL", closed},
                                {"VORNALOG_PHOTOS_URL", closed},
                                {"VORNALOG_AIRPORTS_URL", closed + "/airports.csv"},
                                {"VORNALOG_NOTRAY", std::nullopt}});
}

std::optional<std::string> unavailable() {
  if (std::string_view(VORNA_WINE).empty()) return VORNA_WINDOWS_SKIP_REASON;
  return std::nullopt;
}

}  // namespace vorna::testing::wine
