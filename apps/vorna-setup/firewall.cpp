/*
 * Adds, looks up and deletes one inbound TCP rule by running netsh. The rule is identified by its
 * fixed name alone, so adding and removing must share `nameArgument`.
 */
#include "firewall.h"

#include <vector>

#include "platform.h"

namespace vorna::setup {
namespace {

std::string nameArgument() { return "name=" + std::string(kFirewallRuleName); }

// For example " Ok.\r\n" gives first 1 and last 3, hence the three characters "Ok."; blank text
// gives an empty string.
std::string trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n\v\f";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(blanks);
  return std::string(text.substr(first, last - first + 1));
}

platform::ToolRun netsh(std::vector<std::string> args) {
  args.insert(args.begin(), {"advfirewall", "firewall"});
  return platform::runSystemTool("netsh", args);
}

}  // namespace

std::expected<void, std::string> addFirewallRule(int port) {
  auto shown = netsh({"show", "rule", nameArgument()});
  // Matched by name only: an existing rule is kept whatever its port.
  if (shown.succeeded && shown.output.find(kFirewallRuleName) != std::string::npos) return {};

  auto added = netsh(
      {"add", "rule", nameArgument(), "dir=in", "action=allow", "protocol=tcp", "localport=" + std::to_string(port)});
  // Joins the run's error with netsh's own output.
  if (!added.succeeded) return std::unexpected(added.error + " (" + trimmed(added.output) + ")");
  return {};
}

void removeFirewallRule() { netsh({"delete", "rule", nameArgument()}); }

}  // namespace vorna::setup
