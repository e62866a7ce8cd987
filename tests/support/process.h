#pragma once
// Runs real programs from tests: arguments as a vector (never through a shell), environment
// changes, standard input, captured output, signals and bounded waits.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorna::testing {

struct ProcessOptions {
  std::vector<std::string> args;                          // program path first
  std::map<std::string, std::optional<std::string>> env;  // value: set; nullopt: unset
  std::string input;                                      // written to standard input, then closed
  std::filesystem::path workDir;                          // empty: the test's own
};

class Process {
 public:
  explicit Process(const ProcessOptions& opts);
  ~Process();  // kills the process if it is still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  void Signal(int sig);
  // Exit code, or 128+signal when killed; nullopt if it did not end in time.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  bool Running();

  // Output collected so far (reads without blocking).
  std::string Out();
  std::string Err();

  // Waits until `text` appears in standard error (or `file` when given).
  bool WaitForErr(const std::string& text, std::chrono::milliseconds timeout);
  pid_t Pid() const { return pid_; }

 private:
  void pump();
  pid_t pid_ = -1;
  int outFd_ = -1, errFd_ = -1;
  std::string out_, err_;
  std::optional<int> status_;
};

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs to completion (killed after `timeout`, code -1).
RunResult run(const ProcessOptions& opts, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A fresh temporary directory, removed when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A loopback TCP port that was free a moment ago.
int freePort();

std::string readFile(const std::filesystem::path& p);
// How often `what` occurs in `text` (a log line counted in a process's output).
std::size_t count(const std::string& text, const std::string& what);
bool waitForFileText(const std::filesystem::path& p, const std::string& text, std::chrono::milliseconds timeout);

}  // namespace vorna::testing
