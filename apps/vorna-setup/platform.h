#pragma once
// The few things Windows and POSIX do differently for the setup tool: environment, folders, files,
// starting a system tool, and the console. Paths printed to people go through displayPath().

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::setup::platform {

// The variable's value as a path; nothing when it is unset or empty.
std::optional<std::filesystem::path> environmentPath(const char* name);

struct DirEntry {
  std::filesystem::path name;
  bool isDirectory = false;
};

// The folder's entries (without "." and ".."), in no particular order.
std::expected<std::vector<DirEntry>, std::string> listDirectory(const std::filesystem::path& dir);

bool isDirectory(const std::filesystem::path& path);

// True when something (file, folder or link) sits at the path.
bool exists(const std::filesystem::path& path);

std::expected<std::string, std::string> readFile(const std::filesystem::path& path);

// Replaces the file as a whole: the bytes go to a temporary file beside it that is then renamed over
// the target, so a failed write never leaves a half-written file behind. Mode 0644 where modes exist.
std::expected<void, std::string> writeFileReplacing(const std::filesystem::path& path, std::string_view bytes);

std::expected<void, std::string> removeFile(const std::filesystem::path& path);

struct ToolRun {
  bool succeeded = false;  // started and exited with status 0
  std::string error;       // why not, when it did not succeed
  std::string output;      // standard output and standard error, interleaved as written
};

// Runs one of the operating system's command-line tools with separate arguments, never through a
// shell, and waits for it. Windows takes the tool from the system folder only; POSIX searches the
// absolute folders of PATH.
ToolRun runSystemTool(std::string_view tool, const std::vector<std::string>& args);

// Makes sure an interactive run has somewhere to print and read (a windowed program started from
// Explorer or the elevation prompt has no console of its own).
void openConsole();

void writeOut(std::string_view text);
void writeErr(std::string_view text);

// Blocks until a line feed arrives on standard input, the input ends, or reading fails.
void waitForEnter();

// UTF-8 form of a path for the console.
std::string displayPath(const std::filesystem::path& path);

}  // namespace vorna::setup::platform
