/*
 * Answers core's questions about the system with plain POSIX calls, keeping no state between them.
 */
#include <unistd.h>

#include <cstdlib>

#include "core/system.h"

namespace vorna::system {

bool isWindows() { return false; }

std::optional<std::string> environmentVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

LocalTime localTime(std::time_t t) {
  LocalTime out;
  localtime_r(&t, &out.fields);
  // tm_gmtoff already counts seconds east of UTC, daylight saving included: UTC+1 gives 3600.
  out.utcOffsetSeconds = out.fields.tm_gmtoff;
  return out;
}

bool stderrIsColourTerminal() { return ::isatty(STDERR_FILENO) != 0; }

}  // namespace vorna::system
