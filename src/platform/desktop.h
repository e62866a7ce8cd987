#pragma once
// Desktop facilities the connector asks the operating system for: opening the web interface in
// the browser and the native folder picker. Without a desktop session both fail cleanly.

#include <optional>
#include <string>

#include "core/error.h"

namespace vorna::platform {

// Opens `url` in the user's browser without waiting for it.
Result<void> openBrowser(const std::string& url);

// Shows the native folder picker with `title`, starting in `startDir` (may be empty), and blocks
// until it closes: the chosen folder, none when the user cancelled, or an error when no picker
// can be shown here.
Result<std::optional<std::string>> pickFolder(const std::string& title, const std::string& startDir);

}  // namespace vorna::platform
