/*
 * Turns the figures of a repack into three lines of text, with each size and each saving going
 * through humanBytes.
 */
#include "store/report.h"

#include <fmt/format.h>

namespace vorna::store {

std::string humanBytes(std::int64_t n) {
  constexpr std::int64_t kUnit = 1024;
  if (n < kUnit) return fmt::format("{} B", n);
  std::int64_t div = kUnit;
  int exp = 0;
  // Divides until less than one unit is left. For 3145728, q starts at 3072, one pass makes div
  // 1048576 and exp 1, and the result is "3.0 MiB".
  for (std::int64_t q = n / kUnit; q >= kUnit; q /= kUnit) {
    div *= kUnit;
    ++exp;
  }
  return fmt::format("{:.1f} {}iB", static_cast<double>(n) / static_cast<double>(div), "KMGTPE"[exp]);
}

std::string repackReport(const RepackStats& s) {
  return fmt::format("repack: {} rows scanned, {} columns rewritten\n", s.RowsScanned, s.ColumnsRewritten) +
         fmt::format("payload: {} → {} (saved {})\n", humanBytes(s.BytesBefore), humanBytes(s.BytesAfter),
                     humanBytes(s.BytesBefore - s.BytesAfter)) +
         fmt::format("file:    {} → {} (saved {})\n", humanBytes(s.FileSizeBefore), humanBytes(s.FileSizeAfter),
                     humanBytes(s.FileSizeBefore - s.FileSizeAfter));
}

}  // namespace vorna::store
