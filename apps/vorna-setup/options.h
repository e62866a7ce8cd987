#pragma once
// Command line of vorna-setup: three boolean options with the usual flag syntax (one or two dashes,
// "=true"/"=false", parsing stops at the first argument that is not an option).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::setup {

struct Options {
  bool remote = false;
  bool uninstall = false;
  bool silent = false;
};

struct CommandLine {
  std::optional<Options> options;  // empty when the program must end at once with exitCode
  int exitCode = 0;
  std::string diagnostics;  // for standard error: the complaint and the usage listing
};

CommandLine parseCommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace vorna::setup
