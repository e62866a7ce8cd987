#pragma once
// Texts of the repack command's report.

#include <cstdint>
#include <string>

#include "store/sqlite.h"

namespace vorna::store {

// "512 B", "1.5 KiB", "1.0 kMiB". Counts below 1024, negative ones included, stay in bytes, so a
// file that grew shows as "-2048 B".
std::string humanBytes(std::int64_t n);

// The three report lines, each ended by a newline.
std::string repackReport(const RepackStats& s);

}  // namespace vorna::store
