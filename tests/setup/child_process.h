#pragma once
// Runs a real program with its own environment and standard streams, for tests that check what a
// person would see: the whole output, the exit code, and what the program does with its input.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::test {

struct ProgramRun {
  int exitCode = -1;  // 128 + signal number when killed by a signal
  std::string out;
  std::string err;
};

// The current environment with `set` applied (a value of nullopt removes the variable), as
// "NAME=value" entries.
std::vector<std::string> environmentWith(const std::map<std::string, std::optional<std::string>>& set);

class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();  // kills the child if it is still running

  void Send(std::string_view input);
  void CloseInput();

  // Collects standard output until it holds `text` or the child closes it; true when it appeared.
  bool ReadOutputUntil(std::string_view text);
  bool Running();

  // Closes the input, collects all output and reaps the child. A child that is still not done after
  // a minute is killed, so a hung program fails its test instead of hanging the suite.
  ProgramRun Wait();

 private:
  bool pump(int timeoutMs);

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::optional<int> status_;
  ProgramRun run_;
};

ProgramRun runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                      std::string_view input);

}  // namespace vorna::test
