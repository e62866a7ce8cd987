#pragma once
// Files built into the program: templates/, static/ and locales/ under their relative names
// ("static/style.css", "locales/de.json"). Read-only and alive for the whole process.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace vorna::web {

// The content of an embedded file, or none.
std::optional<std::string_view> embeddedFile(std::string_view name);

// The static text files (scripts, styles) as one Zstandard frame each, made when the program was
// built; none for any other file.
std::optional<std::string_view> embeddedZstd(std::string_view name);

// Names of the embedded files that begin with `prefix`, in name order.
std::vector<std::string_view> embeddedNames(std::string_view prefix);

namespace detail {
struct EmbeddedEntry {
  std::string_view name;
  std::string_view data;
};
extern const EmbeddedEntry kEmbedded[];
extern const std::size_t kEmbeddedCount;
extern const EmbeddedEntry kEmbeddedZstd[];  // ends with an empty entry
extern const std::size_t kEmbeddedZstdCount;
}  // namespace detail

}  // namespace vorna::web
