/*
 * Finds files in tables linked into the program by scanning for the exact name, and hands out
 * views into those tables, so no content is copied.
 */
#include "web/embedded.h"

#include <algorithm>
#include <span>

namespace vorna::web {

namespace {
std::span<const detail::EmbeddedEntry> entries() { return {detail::kEmbedded, detail::kEmbeddedCount}; }
}  // namespace

std::optional<std::string_view> embeddedFile(std::string_view name) {
  for (const auto& e : entries())
    if (e.name == name) return e.data;
  return std::nullopt;
}

std::optional<std::string_view> embeddedZstd(std::string_view name) {
  for (const auto& e : std::span<const detail::EmbeddedEntry>(detail::kEmbeddedZstd, detail::kEmbeddedZstdCount))
    if (e.name == name) return e.data;
  // Not an error: the file may still be there in plain form, which embeddedFile finds.
  return std::nullopt;
}

std::vector<std::string_view> embeddedNames(std::string_view prefix) {
  std::vector<std::string_view> names;
  for (const auto& e : entries())
    if (e.name.starts_with(prefix)) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vorna::web
