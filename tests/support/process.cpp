/*
 * Starts a child program with pipes on its three standard streams and follows it by polling rather
 * than blocking reads. The constructor spawns the child, pump moves whatever the output pipes hold
 * into strings, and Running reaps the child and keeps the status that Wait returns. Wait, Out and
 * Err all go through pump, which also keeps a talkative child from stalling on a full pipe. The
 * remaining helpers supply temporary directories, ports and file contents.
 */
#include "support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vorna::testing {

Process::Process(const ProcessOptions& opts) {
  int outPipe[2], errPipe[2], inPipe[2];
  // Close-on-exec keeps the parent's pipe ends out of the child, while dup2 clears the flag on the
  // copies at 0, 1 and 2. A child that held the write end of its own input would never see end of
  // file.
  if (pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC) || pipe2(inPipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");

  std::map<std::string, std::string> envMap;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) envMap[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : opts.env) {
    if (v) envMap[k] = *v;
    else envMap.erase(k);
  }
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : envMap) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // The pointers refer into envStrings, which must be complete by now: growing it could move its
  // strings.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argsCopy = opts.args;
  std::vector<char*> argv;
  for (auto& a : argsCopy) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  if (!opts.workDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.workDir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  // Otherwise the child would inherit the signals blocked in the calling thread, and a SIGTERM
  // sent by Signal could stay pending.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  int rc = posix_spawnp(&pid_, argv[0], &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(outPipe[1]);
  close(errPipe[1]);
  close(inPipe[0]);
  // posix_spawnp returns the error number itself. The destructor does not run when the constructor
  // throws, hence the closing by hand.
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    close(inPipe[1]);
    throw std::runtime_error(std::string("spawn ") + opts.args[0] + ": " + std::strerror(rc));
  }
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
  fcntl(outFd_, F_SETFL, O_NONBLOCK);
  fcntl(errFd_, F_SETFL, O_NONBLOCK);
  // Small inputs fit in the pipe buffer; tests never send more.
  if (!opts.input.empty()) (void)!write(inPipe[1], opts.input.data(), opts.input.size());
  close(inPipe[1]);
}

Process::~Process() {
  // Running reaps a child that has ended, so the kill goes only to a pid the system cannot have
  // reused yet. Wait then collects the killed child.
  if (Running()) {
    kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(5));
  }
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
}

void Process::pump() {
  char buf[4096];
  for (auto [fd, dst] : {std::pair{outFd_, &out_}, std::pair{errFd_, &err_}}) {
    while (true) {
      ssize_t n = read(fd, buf, sizeof buf);
      // Zero is end of file; -1 includes the EAGAIN that a non-blocking descriptor reports for an
      // empty pipe.
      if (n <= 0) break;
      dst->append(buf, static_cast<std::size_t>(n));
    }
  }
}

void Process::Signal(int sig) { kill(pid_, sig); }

bool Process::Running() {
  if (status_) return false;
  int st = 0;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    // A child can be reaped only once, so the result is kept for later calls. Exit code 3 is
    // stored as 3, death by SIGKILL (9) as 137.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return r == 0;
}

std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Running()) {
    pump();
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Picks up what the child wrote between the last pump and its exit.
  pump();
  return status_;
}

std::string Process::Out() {
  pump();
  return out_;
}

std::string Process::Err() {
  pump();
  return err_;
}

bool Process::WaitForErr(const std::string& text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Err().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Err().find(text) != std::string::npos;
}

RunResult run(const ProcessOptions& opts, std::chrono::milliseconds timeout) {
  Process p(opts);
  auto code = p.Wait(timeout);
  RunResult r;
  r.code = code.value_or(-1);
  r.out = p.Out();
  r.err = p.Err();
  return r;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vorna-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Gives the owner's rights back in case a test took them from the directory. The error_code
  // forms keep the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// A file that does not exist yet reads as an empty string, which lets waitForFileText start
// polling before the file is created.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool waitForFileText(const std::filesystem::path& p, const std::string& text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (readFile(p).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return readFile(p).find(text) != std::string::npos;
}

}  // namespace vorna::testing
