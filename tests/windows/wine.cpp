#include "wine.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace vorna::testing::wine {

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
    if (!env.contains(entry.substr(0, entry.find('=')))) envText.push_back(entry);
  }
  for (const auto& [name, value] : env)
    if (value) envText.push_back(name + "=" + *value);
  std::vector<char*> envs;
  for (auto& e : envText) envs.push_back(e.data());
  envs.push_back(nullptr);
  std::string server = VORNA_WINESERVER, persist = "-p30";
  char* args[] = {server.data(), persist.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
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

std::optional<std::string> unavailable() {
  if (std::string_view(VORNA_WINE).empty()) return VORNA_WINDOWS_SKIP_REASON;
  return std::nullopt;
}

}  // namespace vorna::testing::wine
