#pragma once
// The -repack command: rewrites old logbook rows in the compressed form and compacts the file.

#include <filesystem>
#include <string>

#include "core/error.h"

namespace vorna::connect {

// `dbOption` is the raw -db value (may be empty: the logbook in the data directory).
Result<void> runRepack(const std::string& dbOption, const std::filesystem::path& dataDir);

}  // namespace vorna::connect
