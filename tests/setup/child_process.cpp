/*
 * Starts a program with posix_spawn, with pipes as its standard streams, and gathers its output
 * and exit status. Reads go through pump, which appends to the collected output and marks a stream
 * closed at its end. Waiting for a text and waiting for the end both loop over pump until a
 * deadline. The exit status is stored once the child has been reaped, and the later calls look at
 * it before they wait for or kill the process.
 */
#include "setup/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace vorna::test {
namespace {

// -1 marks a closed descriptor for the other methods, so closing the same one twice does nothing.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A child ended by SIGKILL, which is signal 9, gives 137.
int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::vector<std::string> environmentWith(const std::map<std::string, std::optional<std::string>>& set) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    // Names that are to be set or removed are skipped here, so the new value does not end up
    // beside an old entry of the same name.
    if (!set.contains(std::string(text.substr(0, text.find('='))))) environment.emplace_back(text);
  }
  for (const auto& [name, value] : set)
    if (value) environment.push_back(name + "=" + *value);
  return environment;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  int in[2], out[2], err[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe failed");
  // Without this flag the child would also inherit the parent's ends, keep its own input open for
  // writing and never see the end of it. The copies that dup2 makes as 0, 1 and 2 do not carry the
  // flag.
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::fcntl(fd, F_SETFD, FD_CLOEXEC);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  // posix_spawn takes null-terminated arrays of mutable pointers. They point into these copies,
  // which must not change until the call is done.
  std::vector<std::string> argStorage = argv, envStorage = environment;
  std::vector<char*> args, envs;
  for (auto& a : argStorage) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : envStorage) envs.push_back(e.data());
  envs.push_back(nullptr);

  // The program is started by its path; posix_spawn does not search PATH. It returns the error
  // number instead of setting errno.
  int spawned = ::posix_spawn(&pid_, argv.at(0).c_str(), &actions, nullptr, args.data(), envs.data());
  // The parent then gives up its copies of the child's ends. Holding a write end would keep the
  // output pipes from ever reporting their end.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  if (spawned != 0) {
    // The destructor does not run for an object whose constructor throws, so the pipes are closed
    // here.
    closeFd(in_), closeFd(out_), closeFd(err_);
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawned));
  }
}

ChildProcess::~ChildProcess() {
  closeFd(in_), closeFd(out_), closeFd(err_);
  // Once status_ is set the process has been reaped and its number may belong to another one, so
  // it must not be signalled.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

void ChildProcess::Send(std::string_view input) {
  // A child that does not read is no error here; the test looks at what it did.
  ::signal(SIGPIPE, SIG_IGN);
  while (in_ >= 0 && !input.empty()) {
    ssize_t n = ::write(in_, input.data(), input.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // write may take just part of the input; the rest goes out in the next round.
    input.remove_prefix(static_cast<std::size_t>(n));
  }
}

void ChildProcess::CloseInput() { closeFd(in_); }

// Reads whatever is ready on stdout and stderr; false once both are closed or nothing came in time.
bool ChildProcess::pump(int timeoutMs) {
  // poll passes over negative descriptors, so a closed stream can keep its place in the array.
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  if (out_ < 0 && err_ < 0) return false;
  int ready = ::poll(fds, 2, timeoutMs);
  if (ready < 0 && errno == EINTR) return true;
  if (ready <= 0) return false;
  for (auto [fd, text] : {std::pair{&out_, &run_.out}, std::pair{&err_, &run_.err}}) {
    pollfd& p = fds[fd == &out_ ? 0 : 1];
    // A hang-up counts as ready too, because the read that returns 0 is what closes the stream.
    if (*fd < 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    char buffer[4096];
    ssize_t n = ::read(*fd, buffer, sizeof buffer);
    if (n > 0) text->append(buffer, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR) closeFd(*fd);
  }
  return true;
}

bool ChildProcess::ReadOutputUntil(std::string_view text) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (run_.out.find(text) == std::string::npos) {
    if (out_ < 0 || std::chrono::steady_clock::now() > deadline) return false;
    // Waits a second at most, so the deadline is looked at regularly even when the child is
    // silent.
    pump(1000);
  }
  return true;
}

bool ChildProcess::Running() {
  if (status_) return false;
  int status = 0;
  // A child can be reaped once, so its status is kept for Wait.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
  return !status_;
}

ProgramRun ChildProcess::Wait() {
  CloseInput();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while ((out_ >= 0 || err_ >= 0) && std::chrono::steady_clock::now() < deadline) pump(1000);
  // A stream that is still open here means the minute ran out. The kill also makes sure that the
  // waitpid below comes back.
  if (out_ >= 0 || err_ >= 0) ::kill(pid_, SIGKILL);
  if (!status_) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
  }
  run_.exitCode = exitCodeOf(*status_);
  return run_;
}

ProgramRun runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                      std::string_view input) {
  ChildProcess child(argv, environment);
  child.Send(input);
  return child.Wait();
}

}  // namespace vorna::test
