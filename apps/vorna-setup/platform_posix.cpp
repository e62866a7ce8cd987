// POSIX side of the setup tool: plain system calls, so the same flows run and are tested on Linux.

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "setup.h"

extern char** environ;

namespace vorna::setup::platform {
namespace {

std::string reason(int error) { return std::strerror(error); }

// Owns one descriptor and closes it on destruction; copying is disabled because two owners would
// close the same number twice. A negative value means that nothing is owned, which is also how a
// failed open is held.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { Reset(); }
  int Get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// write may accept only part of the bytes, so the view shrinks by what was taken until it is
// empty, and an interrupted call is retried. After a failure, part of the text may already be out.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Relative PATH entries would make the tool depend on the current folder, so only absolute ones count.
std::optional<std::string> findOnPath(std::string_view tool) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest = path;
  // For "/usr/bin::bin" the loop tries /usr/bin, then skips the empty entry and the relative
  // "bin". The last entry has no colon after it, and that ends the search.
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = std::string(dir) + "/" + std::string(tool);
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

// Takes a wait status, not an exit code: a tool that exits with 3 gives "exit status 3", one
// killed by signal 9 gives "terminated by signal 9".
std::string describeStatus(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "terminated by signal " + std::to_string(WTERMSIG(status));
  return "ended with wait status " + std::to_string(status);
}

}  // namespace

std::optional<std::filesystem::path> environmentPath(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

std::expected<std::vector<DirEntry>, std::string> listDirectory(const std::filesystem::path& dir) {
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return std::unexpected("list " + dir.string() + ": " + reason(errno));
  std::vector<DirEntry> entries;
  while (const dirent* entry = ::readdir(stream)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool directory = entry->d_type == DT_DIR;
    // Some file systems leave the type unknown, and a link has to be followed to its target, so
    // both cases need the extra stat in isDirectory. A dangling link counts as no directory.
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) directory = isDirectory(dir / name);
    entries.push_back({std::filesystem::path(name), directory});
  }
  ::closedir(stream);
  return entries;
}

bool isDirectory(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat looks at the link itself, so a dangling link exists here although isDirectory returns
// false for it.
bool exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::expected<std::string, std::string> readFile(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) return std::unexpected("read " + path.string() + ": " + reason(errno));
  std::string content;
  std::array<char, 4096> buffer;
  while (true) {
    ssize_t n = ::read(fd.Get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected("read " + path.string() + ": " + reason(errno));
    if (n == 0) return content;
    content.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

std::expected<void, std::string> writeFileReplacing(const std::filesystem::path& path, std::string_view bytes) {
  auto failed = [&](int error) { return std::unexpected("write " + path.string() + ": " + reason(error)); };
  std::string temporary;
  FileDescriptor fd;
  // O_EXCL refuses a name that is already taken, so an existing file is never overwritten. With
  // process id 812 the suffixes tried are .812-0.tmp, .812-1.tmp and so on up to 99; an error
  // other than EEXIST ends the attempts at once.
  for (int attempt = 0; fd.Get() < 0; ++attempt) {
    temporary = path.string() + "." + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
    fd.Reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.Get() < 0 && (errno != EEXIST || attempt == 99)) return failed(errno);
  }
  // The umask must not narrow the mode MSFS and the user expect.
  if (!writeAll(fd.Get(), bytes) || ::fchmod(fd.Get(), 0644) != 0 || ::fsync(fd.Get()) != 0) {
    // Saved first, because unlink may change errno.
    int error = errno;
    ::unlink(temporary.c_str());
    return failed(error);
  }
  fd.Reset();
  // A rename within one folder swaps the target in one step. The fsync above has to come first, or
  // a crash could leave the new name on data that was not yet written.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    return failed(error);
  }
  return {};
}

std::expected<void, std::string> removeFile(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected("remove " + path.string() + ": " + reason(errno));
  return {};
}

ToolRun runSystemTool(std::string_view tool, const std::vector<std::string>& args) {
  ToolRun run;
  auto program = findOnPath(tool);
  if (!program) {
    run.error = "exec: \"" + std::string(tool) + "\": executable file not found in $PATH";
    return run;
  }
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) {
    run.error = "start " + *program + ": " + reason(errno);
    return run;
  }
  FileDescriptor readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
  // Neither end may leak into the child beyond the dup2 below, or reading would never see the end.
  ::fcntl(readEnd.Get(), F_SETFD, FD_CLOEXEC);
  ::fcntl(writeEnd.Get(), F_SETFD, FD_CLOEXEC);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is empty, so a tool that asks a question gets the end of input instead of
  // blocking.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), 1);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), 2);

  std::vector<std::string> argvStorage{*program};
  argvStorage.insert(argvStorage.end(), args.begin(), args.end());
  // These are bare pointers into argvStorage, which must be complete before they are taken and
  // stay unchanged until the spawn.
  std::vector<char*> argv;
  for (auto& arg : argvStorage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int spawnError = ::posix_spawn(&pid, program->c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent's own copy of the write end is open, the read loop below would never see the
  // end.
  writeEnd.Reset();
  // posix_spawn returns the error number directly, so errno is not consulted.
  if (spawnError != 0) {
    run.error = "start " + *program + ": " + reason(spawnError);
    return run;
  }

  std::array<char, 4096> buffer;
  // The pipe is drained before waitpid: a tool with much output would otherwise block on the full
  // pipe while this process waits for its exit.
  while (true) {
    ssize_t n = ::read(readEnd.Get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.output.append(buffer.data(), static_cast<std::size_t>(n));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      run.error = "wait for " + *program + ": " + reason(errno);
      return run;
    }
  }
  // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested first.
  run.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!run.succeeded) run.error = describeStatus(status);
  return run;
}

void openConsole() {}

void writeOut(std::string_view text) { writeAll(STDOUT_FILENO, text); }

void writeErr(std::string_view text) { writeAll(STDERR_FILENO, text); }

void waitForEnter() {
  std::array<char, 4096> buffer;
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // Input may arrive in pieces, so reading goes on until a block contains the line feed;
    // whatever follows it in that block is discarded.
    if (std::string_view(buffer.data(), static_cast<std::size_t>(n)).find('\n') != std::string_view::npos) return;
  }
}

std::string displayPath(const std::filesystem::path& path) { return path.string(); }

}  // namespace vorna::setup::platform

int main(int argc, char** argv) {
  // With argc 0 there is no program name to skip: the list is empty and the fixed name below is
  // used.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return vorna::setup::runSetup(argc > 0 ? argv[0] : "vorna-setup", args);
}
