#include <windows.h>

#include <ctime>

#include "core/system.h"
#include "core/utf16_windows.h"

namespace vorna::system {

bool isWindows() { return true; }

std::optional<std::string> environmentVariable(const char* name) {
  const std::wstring wide = detail::widen(name);
  SetLastError(ERROR_SUCCESS);
  const DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  const DWORD n = GetEnvironmentVariableW(wide.c_str(), value.data(), size);
  if (n == 0 || n >= size) return std::string();
  value.resize(n);
  return detail::narrow(value.c_str());
}

LocalTime localTime(std::time_t t) {
  LocalTime out;
  localtime_s(&out.fields, &t);
  // The local fields read back as if they were UTC differ from `t` by the zone's offset at `t`,
  // daylight saving included.
  std::tm asUtc = out.fields;
  out.utcOffsetSeconds = static_cast<long>(_mkgmtime(&asUtc) - t);
  return out;
}

bool stderrIsColourTerminal() {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (err == nullptr || err == INVALID_HANDLE_VALUE || !GetConsoleMode(err, &mode)) return false;
  // Consoles before Windows 10 show escape codes as text: plain lines there.
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) || SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

}  // namespace vorna::system
