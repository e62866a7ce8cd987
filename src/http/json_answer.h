#pragma once
// A service's answer read as one JSON object. Errors name the byte where the text goes wrong, never
// the text itself: an answer may carry a token.

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vorna::http {

inline Result<nlohmann::json> decodeJSONObject(std::string_view body) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(body);
  } catch (const nlohmann::json::parse_error& e) {
    return fail(fmt::format("invalid JSON at byte {}", e.byte), ErrorKind::Invalid);
  }
  if (!doc.is_object()) return fail("the answer is not a JSON object", ErrorKind::Invalid);
  return doc;
}

// A text member; absent or null gives "", another type is an error.
inline Result<std::string> textMember(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return std::string();
  if (!it->is_string()) return fail(fmt::format("\"{}\" is not a text", key), ErrorKind::Invalid);
  return it->get<std::string>();
}

}  // namespace vorna::http
