// Windows side of the setup tool: wide-character Win32 calls throughout, so folder names with any
// characters survive, and netsh is started directly from the system folder, never through a shell.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstddef>

#include "platform.h"
#include "setup.h"

namespace vorna::setup::platform {
namespace {

// The first call has no buffer and returns the size in UTF-16 units, the second fills the string.
// The length is passed explicitly, so no terminator is counted. Empty text returns early because
// the API treats a length of 0 as an error.
std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

// Works as widen does, with the size counted in bytes: the single unit of "é" becomes two bytes.
std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                   nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr, nullptr);
  return utf8;
}

// The system allocates the text, hence the LocalFree. When it knows no message for the code,
// length is 0 and the number itself is shown. System messages usually end in a line break, which
// is trimmed so that the text fits at the end of a longer message.
std::string reason(DWORD error) {
  wchar_t* text = nullptr;
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
      reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string message = length > 0 ? narrow(std::wstring_view(text, length)) : "Windows error " + std::to_string(error);
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  return message;
}

// Owns one Win32 handle and closes it once, which is why copying is disabled. Depending on the
// call, failure is signalled by nullptr or by INVALID_HANDLE_VALUE, so Valid treats both as
// nothing to close.
class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Reset(); }
  HANDLE Get() const { return handle_; }
  bool Valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  void Reset(HANDLE handle = nullptr) {
    if (Valid()) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_;
};

// The same test as Handle::Valid, for raw handles that are used here without being owned.
bool usable(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

bool writeAll(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    // WriteFile takes a 32-bit count, so the size is capped at 1 MiB before the cast. If each
    // write is complete, 2,500,000 bytes go out as 1,048,576, 1,048,576 and 402,848.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// A console shows UTF-16 correctly whatever its code page; files and pipes get the UTF-8 bytes.
void writeText(DWORD which, std::string_view text) {
  HANDLE handle = ::GetStdHandle(which);
  if (!usable(handle) || text.empty()) return;
  DWORD mode = 0;
  // GetConsoleMode succeeds only for a console, which makes it the test that chooses between the
  // two forms.
  if (::GetConsoleMode(handle, &mode)) {
    std::wstring wide = widen(text);
    DWORD written = 0;
    ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  writeAll(handle, text);
}

// The quoting the C runtime's argument splitter undoes, so netsh sees each argument whole.
std::wstring quoteArgument(std::wstring_view arg) {
  // An argument without blanks or quotes can stay as it is; an empty one needs its quotes, or it
  // would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  // Backslashes are held back until the next character shows their role: before a quote they are
  // doubled and one more is added to escape it, elsewhere they are copied unchanged. So a"b
  // becomes "a\"b".
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

std::expected<std::wstring, std::string> systemToolPath(std::string_view tool) {
  std::array<wchar_t, MAX_PATH> dir{};
  UINT length = ::GetSystemDirectoryW(dir.data(), static_cast<UINT>(dir.size()));
  // A result of the buffer size or more means that the path did not fit, so dir holds nothing
  // usable.
  if (length == 0 || length >= dir.size())
    return std::unexpected("locate the system folder: " + reason(::GetLastError()));
  return std::wstring(dir.data(), length) + L"\\" + widen(tool) + L".exe";
}

}  // namespace

std::optional<std::filesystem::path> environmentPath(const char* name) {
  const std::wstring wideName = widen(name);
  // Without a buffer the call returns the size including the terminator: the value C:\A gives 5.
  DWORD size = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size <= 1) return std::nullopt;  // unset, or set to the empty text
  std::wstring value(size, L'\0');
  DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
  // This time the length excludes the terminator, 4 for C:\A, and resize drops the spare
  // character. If the variable grew between the calls, length is at least size and the value is
  // given up.
  if (length == 0 || length >= size) return std::nullopt;
  value.resize(length);
  return std::filesystem::path(value);
}

std::expected<std::vector<DirEntry>, std::string> listDirectory(const std::filesystem::path& dir) {
  const std::wstring pattern = (dir / L"*").native();
  WIN32_FIND_DATAW data{};
  HANDLE find = ::FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    // No match at all, not even ".", can happen in an empty drive root; that is an empty listing,
    // not a failure.
    if (error == ERROR_FILE_NOT_FOUND) return std::vector<DirEntry>{};
    return std::unexpected("list " + displayPath(dir) + ": " + reason(error));
  }
  std::vector<DirEntry> entries;
  do {
    std::wstring_view name = data.cFileName;
    // In a do-while loop, continue jumps to the condition, so the next entry is still fetched.
    if (name == L"." || name == L"..") continue;
    entries.push_back(
        {std::filesystem::path(std::wstring(name)), (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (::FindNextFileW(find, &data));
  // Fetched before FindClose can change it. A complete listing ends with ERROR_NO_MORE_FILES;
  // after any other error the partial result is dropped.
  DWORD error = ::GetLastError();
  ::FindClose(find);
  if (error != ERROR_NO_MORE_FILES) return std::unexpected("list " + displayPath(dir) + ": " + reason(error));
  return entries;
}

bool isDirectory(const std::filesystem::path& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, so the directory bit alone would make a missing path
  // look like a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool exists(const std::filesystem::path& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::expected<std::string, std::string> readFile(const std::filesystem::path& path) {
  // Sharing read, write and delete lets the open succeed while another program holds the file open
  // for those uses.
  Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return std::unexpected("read " + displayPath(path) + ": " + reason(::GetLastError()));
  std::string content;
  std::array<char, 4096> buffer;
  while (true) {
    DWORD got = 0;
    if (!::ReadFile(file.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
      return std::unexpected("read " + displayPath(path) + ": " + reason(::GetLastError()));
    // A successful read of 0 bytes marks the end of the file.
    if (got == 0) return content;
    content.append(buffer.data(), got);
  }
}

std::expected<void, std::string> writeFileReplacing(const std::filesystem::path& path, std::string_view bytes) {
  auto failed = [&](DWORD error) { return std::unexpected("write " + displayPath(path) + ": " + reason(error)); };
  std::wstring temporary;
  Handle file;
  for (int attempt = 0; !file.Valid(); ++attempt) {
    temporary = path.native() + L"." + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(attempt) +
                L".tmp";
    // CREATE_NEW fails when the name is taken, so an existing file stays as it is and the next
    // number is tried, from 0 to 99. The share mode 0 keeps other programs out while the file is
    // being written.
    file.Reset(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD error = ::GetLastError();
    if (!file.Valid() && (error != ERROR_FILE_EXISTS || attempt == 99)) return failed(error);
  }
  if (!writeAll(file.Get(), bytes) || !::FlushFileBuffers(file.Get())) {
    DWORD error = ::GetLastError();
    // The handle was opened without sharing, so the file can be deleted only after it is closed.
    // The error is saved before both steps, as they may change it.
    file.Reset();
    ::DeleteFileW(temporary.c_str());
    return failed(error);
  }
  // The move would fail with a sharing violation while this handle is open.
  file.Reset();
  if (!::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD error = ::GetLastError();
    ::DeleteFileW(temporary.c_str());
    return failed(error);
  }
  return {};
}

std::expected<void, std::string> removeFile(const std::filesystem::path& path) {
  if (!::DeleteFileW(path.c_str()))
    return std::unexpected("remove " + displayPath(path) + ": " + reason(::GetLastError()));
  return {};
}

ToolRun runSystemTool(std::string_view tool, const std::vector<std::string>& args) {
  ToolRun run;
  // Only the system folder: an elevated program must not pick up a netsh.exe planted next to it or
  // in the current folder.
  auto program = systemToolPath(tool);
  if (!program) {
    run.error = program.error();
    return run;
  }
  // The program comes first on the command line too, because the child's argument splitter takes
  // the first item as the program name.
  std::wstring commandLine = quoteArgument(*program);
  for (const std::string& arg : args) commandLine += L" " + quoteArgument(widen(arg));

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readPipe = nullptr, writePipe = nullptr;
  if (!::CreatePipe(&readPipe, &writePipe, &inheritable, 0)) {
    run.error = "start " + narrow(*program) + ": " + reason(::GetLastError());
    return run;
  }
  // Both pipe ends were created inheritable; the call below takes that back for the read end,
  // which stays with this process.
  Handle readEnd(readPipe), writeEnd(writePipe);
  ::SetHandleInformation(readEnd.Get(), HANDLE_FLAG_INHERIT, 0);
  Handle nul(
      ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!nul.Valid()) {
    run.error = "start " + narrow(*program) + ": " + reason(::GetLastError());
    return run;
  }

  // The child inherits exactly these two handles, whatever else this process holds open.
  std::array<HANDLE, 2> inherited{nul.Get(), writeEnd.Get()};
  // The first call has no list to fill and only yields the size; the second sets up the list
  // inside attributeStorage. That storage and the inherited array must both live until
  // CreateProcessW has run, because the list refers to the array instead of copying it.
  SIZE_T attributeSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeSize);
  std::vector<std::byte> attributeStorage(attributeSize);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeStorage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &attributeSize) ||
      !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   sizeof(HANDLE) * inherited.size(), nullptr, nullptr)) {
    run.error = "start " + narrow(*program) + ": " + reason(::GetLastError());
    return run;
  }

  STARTUPINFOEXW startup{};
  // The size is that of the extended structure, which CreateProcessW expects together with
  // EXTENDED_STARTUPINFO_PRESENT.
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul.Get();
  startup.StartupInfo.hStdOutput = writeEnd.Get();
  startup.StartupInfo.hStdError = writeEnd.Get();
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION process{};
  // commandLine is passed as a writable buffer because CreateProcessW may modify it. Inheritance
  // must be TRUE, or the handle list could not pass anything on.
  BOOL started = ::CreateProcessW(program->c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                  CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                  &startup.StartupInfo, &process);
  // Saved at once, since the cleanup calls that follow may change the last error.
  DWORD startError = ::GetLastError();
  ::DeleteProcThreadAttributeList(attributes);
  // Our copy of the write end must go, or reading below would never see the end of the output.
  writeEnd.Reset();
  nul.Reset();
  if (!started) {
    run.error = "start " + narrow(*program) + ": " + reason(startError);
    return run;
  }
  Handle child(process.hProcess);
  ::CloseHandle(process.hThread);

  std::array<char, 4096> buffer;
  DWORD got = 0;
  // When the child side of the pipe is closed, ReadFile fails, and that is the normal end of this
  // loop. Reading comes before waiting, or a child with much output would block on a full pipe and
  // never exit.
  while (::ReadFile(readEnd.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0)
    run.output.append(buffer.data(), got);

  ::WaitForSingleObject(child.Get(), INFINITE);
  DWORD exitCode = 0;
  // Asked only after the wait, because a process that is still running reports STILL_ACTIVE
  // instead of its exit code.
  if (!::GetExitCodeProcess(child.Get(), &exitCode)) {
    run.error = "wait for " + narrow(*program) + ": " + reason(::GetLastError());
    return run;
  }
  run.succeeded = exitCode == 0;
  if (!run.succeeded) run.error = "exit status " + std::to_string(exitCode);
  return run;
}

void openConsole() {
  // Output redirected by whoever started us (an installer, a script): use that as it is.
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (usable(out) && ::GetFileType(out) != FILE_TYPE_UNKNOWN) return;
  // Started from Explorer or through the elevation prompt: a console of our own, which the closing
  // prompt keeps open until the user has read it.
  if (!::AllocConsole()) return;
  ::SetConsoleTitleW(L"Vornalog SimConnect Setup");
  // CONOUT$ and CONIN$ name the new console itself, wherever the standard handles point. Both
  // handles stay open, because writeText and waitForEnter fetch them later through GetStdHandle.
  HANDLE conout = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  HANDLE conin = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (usable(conout)) ::SetStdHandle(STD_OUTPUT_HANDLE, conout);
  if (usable(conin)) ::SetStdHandle(STD_INPUT_HANDLE, conin);
}

void writeOut(std::string_view text) { writeText(STD_OUTPUT_HANDLE, text); }

void writeErr(std::string_view text) { writeText(STD_ERROR_HANDLE, text); }

void waitForEnter() {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  // Without an input there is nobody to wait for, so the call returns at once.
  if (!usable(in)) return;
  DWORD mode = 0;
  // A console delivers UTF-16 and anything else bytes, so each has its own loop; both read on
  // until a block contains the line feed or reading ends.
  if (::GetConsoleMode(in, &mode)) {
    std::array<wchar_t, 4096> buffer;
    DWORD got = 0;
    while (::ReadConsoleW(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0)
      if (std::wstring_view(buffer.data(), got).find(L'\n') != std::wstring_view::npos) return;
    return;
  }
  std::array<char, 4096> buffer;
  DWORD got = 0;
  while (::ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0)
    if (std::string_view(buffer.data(), got).find('\n') != std::string_view::npos) return;
}

std::string displayPath(const std::filesystem::path& path) { return narrow(path.native()); }

}  // namespace vorna::setup::platform

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  // Arguments arrive as UTF-16 and go on as UTF-8, the form that widen expects. Index 0 is the
  // program name and is passed separately.
  for (int i = 1; i < argc; ++i) args.push_back(vorna::setup::platform::narrow(argv[i]));
  return vorna::setup::runSetup(argc > 0 ? vorna::setup::platform::narrow(argv[0]) : "vorna-setup", args);
}
