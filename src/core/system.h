#pragma once
// What core needs from the operating system besides files: the environment, the local time zone
// and whether standard error is a terminal. system_posix.cpp / system_windows.cpp hold each side.

#include <ctime>
#include <optional>
#include <string>

namespace vorna::system {

// Windows, where installations live under drive letters and the registry-less defaults differ.
bool isWindows();

// The variable's value as UTF-8, or nothing when it is not set.
std::optional<std::string> environmentVariable(const char* name);

struct LocalTime {
  std::tm fields{};
  long utcOffsetSeconds = 0;  // east of UTC positive
};
LocalTime localTime(std::time_t t);

// True when standard error is an interactive terminal that shows colour escapes.
bool stderrIsColourTerminal();

}  // namespace vorna::system
