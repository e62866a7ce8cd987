#pragma once
// The setup tool's flows: interactive and silent install and uninstall of SimConnect.xml, and the
// firewall rule for remote use.

#include <string>
#include <string_view>
#include <vector>

namespace vorna::setup {

// The whole program after the platform entry point has turned the arguments into UTF-8.
// Returns the process exit code.
int runSetup(std::string_view program, const std::vector<std::string>& args);

}  // namespace vorna::setup
