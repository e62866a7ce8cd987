// Stands in for netsh.exe under wine: records each call in the file FAKE_NETSH_LOG names (arguments
// separated by tabs, as received after the C runtime split the command line) and remembers whether
// the rule exists in "<log>.rule".

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

void say(const char* text) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t log[MAX_PATH];
  if (::GetEnvironmentVariableW(L"FAKE_NETSH_LOG", log, MAX_PATH) == 0) return 99;
  const std::wstring rule = std::wstring(log) + L".rule";

  std::string line;
  for (int i = 1; i < argc; ++i) line += (i > 1 ? "\t" : "") + utf8(argv[i]);
  line += "\n";
  if (FILE* f = _wfopen(log, L"ab")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }

  const bool exists = ::GetFileAttributesW(rule.c_str()) != INVALID_FILE_ATTRIBUTES;
  const std::wstring verb = argc > 3 ? argv[3] : L"";
  if (verb == L"show") {
    if (!exists) return say("\r\nNo rules match the specified criteria.\r\n\r\n"), 1;
    say("\r\nRule Name:                            Vorna SimConnect TCP\r\n----------\r\nOk.\r\n\r\n");
    return 0;
  }
  if (verb == L"add") {
    if (FILE* f = _wfopen(rule.c_str(), L"wb")) std::fclose(f);
    say("Ok.\r\n\r\n");
    return 0;
  }
  if (verb == L"delete") {
    if (!exists) return say("\r\nNo rules match the specified criteria.\r\n\r\n"), 1;
    ::DeleteFileW(rule.c_str());
    say("\r\nDeleted 1 rule(s).\r\nOk.\r\n\r\n");
    return 0;
  }
  return 1;
}
