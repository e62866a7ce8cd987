#include <windows.h>
#include <shellapi.h>

#include <cstdio>

#include "platform/console.h"
#include "platform/utf16_windows.h"

namespace vorna::platform {

void attachParentConsole() {
  // A program started from a console already has one; one started from Explorer has no parent
  // console to attach to, and its output goes nowhere, as a windowed program's should.
  if (GetConsoleWindow() != nullptr) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  SetConsoleOutputCP(CP_UTF8);  // every text the program writes is UTF-8
  FILE* f = nullptr;
  freopen_s(&f, "CONOUT$", "w", stdout);
  freopen_s(&f, "CONOUT$", "w", stderr);
}

std::vector<std::string> commandLineArguments(int, char**) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return {};
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(detail::narrow(wide[i]));
  LocalFree(wide);
  return args;
}

}  // namespace vorna::platform
