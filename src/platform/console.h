#pragma once
// The connector is a windowed program on Windows; commands that print (repack) attach to the
// console of the shell that started them. Elsewhere the program already has its terminal.

namespace vorna::platform {
void attachParentConsole();
bool isTerminal(int fd);
}  // namespace vorna::platform
