#pragma once
// File helpers shared by every module that persists something.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vorna::files {

// Writes `data` to a temporary file beside `path`, flushes it to disk and renames it over `path`,
// so a reader sees either the old or the new content, never a torn one.
Result<void> writeAtomic(const std::filesystem::path& path, std::string_view data,
                         std::filesystem::perms mode = std::filesystem::perms(0644));

Result<std::string> readAll(const std::filesystem::path& path);

// Creates the directory and its missing parents with the given mode.
Result<void> makeDirs(const std::filesystem::path& path, std::filesystem::perms mode = std::filesystem::perms(0755));

// The user's home directory.
Result<std::filesystem::path> homeDir();

// "open x: no such file or directory"-style text for an errno value.
std::string systemErrorText(int err);

}  // namespace vorna::files
