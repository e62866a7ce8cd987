/*
 * Turns command-line arguments into an Options value, or into an exit code with text for standard
 * error. parseCommandLine walks the arguments from left to right, finds each name in kOptions and
 * writes through the member pointer stored there, so the one table drives both parsing and the
 * usage listing. The first mistake or help request ends parsing and drops the settings gathered so
 * far.
 */
#include "options.h"

#include <array>

#include "text/quote.h"

namespace vorna::setup {
namespace {

struct BoolOption {
  std::string_view name;
  bool Options::*field;
};

// Sorted by name, the order the usage listing shows them in.
constexpr std::array<BoolOption, 3> kOptions{{
    {"remote", &Options::remote},
    {"silent", &Options::silent},
    {"uninstall", &Options::uninstall},
}};

// The comma expressions store the result and then return true; with unrecognised text, value stays
// untouched.
bool parseBool(std::string_view text, bool& value) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"})
    if (text == yes) return value = true, true;
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"})
    if (text == no) return value = false, true;
  return false;
}

std::string usage(std::string_view program) {
  std::string out = "Usage of " + std::string(program) + ":\n";
  // The options have no help texts, so each listing line is followed by an empty help line.
  for (const BoolOption& option : kOptions) out += "  -" + std::string(option.name) + "\n    \t\n";
  return out;
}

}  // namespace

CommandLine parseCommandLine(std::string_view program, const std::vector<std::string>& args) {
  auto failure = [&](std::string complaint) { return CommandLine{std::nullopt, 2, complaint + "\n" + usage(program)}; };
  Options options;
  for (std::string_view arg : args) {
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) break;  // "--" ends the options
      dashes = 2;
    }
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return failure("bad flag syntax: " + std::string(arg));

    std::optional<std::string_view> value;
    // "-silent=false" is split at index 6 into the name "silent" and the value "false"; "-silent="
    // gives an empty value, which parseBool rejects.
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const BoolOption* option = nullptr;
    for (const BoolOption& candidate : kOptions)
      if (candidate.name == name) option = &candidate;
    if (option == nullptr) {
      // Help is not in the table; asking for it ends with code 0, while mistakes end with 2.
      if (name == "h" || name == "help") return CommandLine{std::nullopt, 0, usage(program)};
      return failure("flag provided but not defined: -" + std::string(name));
    }
    bool set = true;
    if (value && !parseBool(*value, set))
      return failure("invalid boolean value " + text::goQuote(*value) + " for -" + std::string(name) + ": parse error");
    // A repeated option overwrites the earlier setting, so the last one wins.
    options.*(option->field) = set;
  }
  return CommandLine{options, 0, {}};
}

}  // namespace vorna::setup
