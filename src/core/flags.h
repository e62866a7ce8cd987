#pragma once
// Command-line options with the conventions users of our tools know: one or two dashes,
// "-name=value" or "-name value", booleans bare or "=true"/"=false", parsing stops at the first
// argument that is not an option, "-h"/"-help" print the usage listing.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::flags {

enum class Kind { String, Int, Bool };

struct Option {
  std::string name;
  Kind kind = Kind::String;
  std::string defaultText;
  std::string help;
};

enum class Outcome { Ok, Help, Error };

struct ParseResult {
  Outcome outcome = Outcome::Ok;
  std::string error;              // set for Outcome::Error, e.g. "flag provided but not defined: -x"
  std::vector<std::string> rest;  // arguments after the options
};

class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  void AddString(std::string name, std::string def, std::string help);
  void AddInt(std::string name, std::int64_t def, std::string help);
  void AddBool(std::string name, bool def, std::string help);

  ParseResult Parse(const std::vector<std::string>& args);

  std::string GetString(std::string_view name) const;
  std::int64_t GetInt(std::string_view name) const;
  bool GetBool(std::string_view name) const;

  // "Usage of <program>:" and every option, sorted by name, with its help text and default.
  std::string Usage() const;

 private:
  const Option* find(std::string_view name) const;
  std::string program_;
  std::vector<Option> options_;
  std::map<std::string, std::string, std::less<>> values_;
};

// Parses a boolean the way the option syntax accepts it (1, t, T, TRUE, true, True, 0, f, ...).
bool parseBool(std::string_view s, bool& out);
// Parses an integer with an optional sign and 0x / 0o / 0b / 0 base prefix.
bool parseInt(std::string_view s, std::int64_t& out);

}  // namespace vorna::flags
