#pragma once
// The connector is a windowed program on Windows: what it prints (the version, the usage, the
// repack report, a headless run's log) goes to the console of the shell that started it, if any.
// Elsewhere the program already has its terminal.

#include <string>
#include <vector>

namespace vorna::platform {

// Connects standard output and standard error to the parent's console; safe to call again.
void attachParentConsole();

// The arguments after the program name, as UTF-8 (Windows hands `main` the ANSI code page's
// rendering, which cannot hold every file name).
std::vector<std::string> commandLineArguments(int argc, char** argv);

}  // namespace vorna::platform
