#pragma once
// The inbound firewall rule that lets other machines reach SimConnect, managed through netsh.

#include <expected>
#include <string>
#include <string_view>

namespace vorna::setup {

inline constexpr std::string_view kFirewallRuleName = "Vorna SimConnect TCP";

// Adds the rule unless one of that name exists already.
std::expected<void, std::string> addFirewallRule(int port);

// Best effort: the rule may never have been added.
void removeFirewallRule();

}  // namespace vorna::setup
