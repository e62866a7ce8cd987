// Linux desktop: xdg-open for the browser; zenity (GTK) or kdialog (KDE) for the folder picker.
// Each tool is started directly, never through a shell, so a path cannot change the command.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/desktop.h"

// POSIX leaves this declaration to the program; it is passed to posix_spawn so that children
// inherit the environment.
extern char** environ;

namespace vorna::platform {

namespace {

// A variable that is set but empty counts as no display.
bool hasDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wayland && *wayland);
}

// The absolute path of `tool` in PATH, or empty.
std::string findTool(const std::string& tool) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string_view rest = path;
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // Only absolute entries are searched. An empty entry in PATH means the current folder, and
    // skipping it keeps the result independent of where the program was started.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = std::string(dir) + "/" + tool;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

// The caller owns both: it must wait for pid, or a zombie remains, and close output when that is
// not -1.
struct Spawned {
  pid_t pid = -1;
  int output = -1;  // read end of the child's standard output, when captured
};

Result<Spawned> spawn(const std::vector<std::string>& args, bool captureOutput) {
  std::vector<char*> argv;
  // posix_spawn wants non-const pointers; they point into `args`, which outlives the call.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int pipeFds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (captureOutput) {
    // O_CLOEXEC keeps both pipe ends from leaking into started programs. The copy that dup2 puts
    // on standard output does not carry the flag, so the child can still write there.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return fail(std::string("pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  Spawned s;
  int rc = ::posix_spawn(&s.pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its write end, or the read loop in pickFolder would never see end of
  // file.
  if (captureOutput) {
    ::close(pipeFds[1]);
    s.output = pipeFds[0];
  }
  // posix_spawn returns the error number itself, so the message uses rc and not errno.
  if (rc != 0) {
    if (s.output >= 0) ::close(s.output);
    return fail(args[0] + ": " + std::strerror(rc));
  }
  return s;
}

int waitExit(pid_t pid) {
  int status = 0;
  // A signal can interrupt the wait before the child has ended, so EINTR starts it again.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit status and gives -1, which callers can tell from the
  // range 0 to 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

Result<void> openBrowser(const std::string& url) {
  if (!hasDisplay()) return fail("no desktop session to open a browser in", ErrorKind::Unavailable);
  std::string opener = findTool("xdg-open");
  if (opener.empty()) return fail("xdg-open not found", ErrorKind::Unavailable);
  // Success means only that xdg-open was started; its exit status is not looked at.
  auto child = spawn({opener, url}, false);
  if (!child) return fail(child.error());
  // Reap it in the background: xdg-open hands the address to the browser and exits. Left to run
  // on its own because it holds nothing but the pid: whenever it ends, or if the process ends
  // first, nothing it refers to has gone.
  std::thread([pid = child->pid] { waitExit(pid); }).detach();
  return {};
}

Result<std::optional<std::string>> pickFolder(const std::string& title, const std::string& startDir) {
  if (!hasDisplay()) return fail("no desktop session for a folder picker", ErrorKind::Unavailable);
  std::vector<std::string> args;
  if (std::string zenity = findTool("zenity"); !zenity.empty()) {
    args = {zenity, "--file-selection", "--directory", "--title=" + title};
    // The trailing slash makes zenity open inside the folder instead of selecting it in its
    // parent.
    if (!startDir.empty()) args.push_back("--filename=" + startDir + "/");
  } else if (std::string kdialog = findTool("kdialog"); !kdialog.empty()) {
    args = {kdialog, "--title", title, "--getexistingdirectory", startDir.empty() ? std::string(".") : startDir};
  } else {
    return fail("no folder picker found (install zenity or kdialog)", ErrorKind::Unavailable);
  }
  auto child = spawn(args, true);
  if (!child) return fail(child.error());
  std::string out;
  char buf[4096];
  while (true) {
    // Read to end of file before waiting for the exit: a child blocked on a full pipe would never
    // finish. A read error other than EINTR ends the loop like end of file.
    ssize_t n = ::read(child->output, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(child->output);
  int code = waitExit(child->pid);
  // Both tools exit with 1 when the user cancels.
  if (code == 1) return std::optional<std::string>();
  // Also reached with -1, when a signal ended the picker.
  if (code != 0) return fail(args[0] + " failed with exit status " + std::to_string(code));
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // Exit status 0 without a path is treated like a cancel, so callers do not get an empty folder
  // name.
  if (out.empty()) return std::optional<std::string>();
  return std::optional<std::string>(out);
}

}  // namespace vorna::platform
