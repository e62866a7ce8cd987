#include "core/flags.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "core/log.h"

namespace vorna::flags {

bool parseBool(std::string_view s, bool& out) {
  static const std::string_view yes[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const std::string_view no[] = {"0", "f", "F", "FALSE", "false", "False"};
  // The comma expression stores the value and then yields true for success; on no match out is
  // left alone.
  if (std::find(std::begin(yes), std::end(yes), s) != std::end(yes)) return out = true, true;
  if (std::find(std::begin(no), std::end(no), s) != std::end(no)) return out = false, true;
  return false;
}

bool parseInt(std::string_view s, std::int64_t& out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // A lone 0 stays decimal. 0x1F is read as 1F in base 16, 017 as 17 in base 8, and 08 fails
  // because 8 is no octal digit.
  if (s.size() > 1 && s[0] == '0') {
    char p = static_cast<char>(std::tolower(static_cast<unsigned char>(s[1])));
    if (p == 'x') base = 16, s.remove_prefix(2);
    else if (p == 'b') base = 2, s.remove_prefix(2);
    else if (p == 'o') base = 8, s.remove_prefix(2);
    else base = 8, s.remove_prefix(1);
  }
  if (s.empty()) return false;
  std::uint64_t mag = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), mag, base);
  if (ec != std::errc() || ptr != s.data() + s.size()) return false;
  if (!neg && mag > static_cast<std::uint64_t>(INT64_MAX)) return false;
  if (neg && mag > static_cast<std::uint64_t>(INT64_MAX) + 1) return false;
  // The magnitude may be one larger when negative: for -9223372036854775808, 0 - mag wraps around
  // to the bit pattern of the smallest int64.
  out = neg ? static_cast<std::int64_t>(0 - mag) : static_cast<std::int64_t>(mag);
  return true;
}

void FlagSet::AddString(std::string name, std::string def, std::string help) {
  values_[name] = def;
  options_.push_back({std::move(name), Kind::String, std::move(def), std::move(help)});
}

void FlagSet::AddInt(std::string name, std::int64_t def, std::string help) {
  values_[name] = std::to_string(def);
  options_.push_back({std::move(name), Kind::Int, std::to_string(def), std::move(help)});
}

void FlagSet::AddBool(std::string name, bool def, std::string help) {
  values_[name] = def ? "true" : "false";
  options_.push_back({std::move(name), Kind::Bool, def ? "true" : "false", std::move(help)});
}

const Option* FlagSet::find(std::string_view name) const {
  for (const auto& o : options_)
    if (o.name == name) return &o;
  return nullptr;
}

ParseResult FlagSet::Parse(const std::vector<std::string>& args) {
  ParseResult result;
  std::size_t i = 0;
  auto error = [&](std::string text) {
    result.outcome = Outcome::Error;
    result.error = std::move(text);
    return result;
  };
  while (i < args.size()) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options
        ++i;
        break;
      }
    }
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return error(fmt::format("bad flag syntax: {}", arg));
    ++i;
    bool hasValue = false;
    std::string_view value;
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const Option* opt = find(name);
    if (!opt) {
      if (name == "help" || name == "h") {
        result.outcome = Outcome::Help;
        return result;
      }
      return error(fmt::format("flag provided but not defined: -{}", name));
    }
    if (opt->kind == Kind::Bool) {
      bool b = true;
      if (hasValue && !parseBool(value, b))
        return error(fmt::format("invalid boolean value {} for -{}: parse error", log::goQuote(value), name));
      values_[opt->name] = b ? "true" : "false";
      continue;
    }
    if (!hasValue) {
      if (i >= args.size()) return error(fmt::format("flag needs an argument: -{}", name));
      value = args[i++];
    }
    if (opt->kind == Kind::Int) {
      std::int64_t n = 0;
      if (!parseInt(value, n))
        return error(fmt::format("invalid value {} for flag -{}: parse error", log::goQuote(value), name));
      values_[opt->name] = std::to_string(n);
    } else {
      values_[opt->name] = std::string(value);
    }
  }
  result.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return result;
}

std::string FlagSet::GetString(std::string_view name) const {
  auto it = values_.find(name);
  return it == values_.end() ? std::string() : it->second;
}

std::int64_t FlagSet::GetInt(std::string_view name) const {
  std::int64_t n = 0;
  parseInt(GetString(name), n);
  return n;
}

bool FlagSet::GetBool(std::string_view name) const { return GetString(name) == "true"; }

std::string FlagSet::Usage() const {
  std::vector<const Option*> sorted;
  for (const auto& o : options_) sorted.push_back(&o);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->name < b->name; });
  std::string out = fmt::format("Usage of {}:\n", program_);
  for (const Option* o : sorted) {
    std::string line = "  -" + o->name;
    if (o->kind == Kind::String) line += " string";
    if (o->kind == Kind::Int) line += " int";
    // One-letter booleans keep their help on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    line += o->help;
    bool zero = o->defaultText.empty() || o->defaultText == "0" || o->defaultText == "false";
    if (!zero) {
      line += o->kind == Kind::String ? fmt::format(" (default {})", log::goQuote(o->defaultText))
                                      : fmt::format(" (default {})", o->defaultText);
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace vorna::flags
