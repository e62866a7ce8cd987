/*
 * Leaves output untouched and copies the arguments after argv[0], returning none when argc is 0 or
 * 1.
 */
#include "platform/console.h"

namespace vorna::platform {

void attachParentConsole() {}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  if (argc <= 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace vorna::platform
