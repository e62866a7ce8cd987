#include <windows.h>
#include <io.h>

#include <cstdio>

#include "platform/console.h"

namespace vorna::platform {
void attachParentConsole() {
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  FILE* f = nullptr;
  if (freopen_s(&f, "CONOUT$", "r+", stdout) != 0) return;
  freopen_s(&f, "CONOUT$", "r+", stderr);
}
bool isTerminal(int fd) { return _isatty(fd) != 0; }
}  // namespace vorna::platform
