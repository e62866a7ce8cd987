/*
 * Picks a supported language code, reads that language's embedded JSON file into a map and builds
 * the localizer that answers key lookups. Loading reports failure as an empty map, which makes the
 * selected language take the English texts.
 */
#include "web/i18n.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "text/case.h"
#include "web/embedded.h"
#include "web/respond.h"

namespace vorna::web {

std::string detectLocale(std::string_view text) {
  if (text.empty()) return "en";
  std::string s(text.substr(0, text.find('.')));
  // Replacing the first underscore is enough, as the next line cuts at the first hyphen:
  // pt_BR.UTF-8 becomes pt_BR, pt-BR, then pt.
  if (auto u = s.find('_'); u != std::string::npos) s[u] = '-';
  s = s.substr(0, s.find('-'));
  s = text::asciiLower(s);
  for (auto code : kSupportedLocales)
    if (s == code) return s;
  return "en";
}

Messages loadMessages(std::string_view lang) {
  Messages out;
  auto file = embeddedFile("locales/" + std::string(lang) + ".json");
  if (!file) return out;
  // With exceptions off, malformed text yields a discarded value, which the object test below
  // rejects.
  auto doc = nlohmann::json::parse(file->begin(), file->end(), nullptr, false);
  if (!doc.is_object()) return out;
  for (const auto& [key, value] : doc.items()) {
    // A locale with a value that is not text is as broken as one that does not parse.
    if (!value.is_string()) return {};
    out.emplace(key, value.get<std::string>());
  }
  return out;
}

Localizer::Localizer(std::string lang, Messages messages, Messages fallback)
    : lang_(std::move(lang)), messages_(std::move(messages)), fallback_(std::move(fallback)) {
  // Encoded once, from the member, since the parameter has already been moved from.
  nlohmann::ordered_json obj = nlohmann::ordered_json::object();
  for (const auto& [k, v] : messages_) obj[k] = v;
  jsStrings_ = encodeJSON(obj);
}

std::string Localizer::T(std::string_view key) const {
  if (auto it = messages_.find(key); it != messages_.end()) return it->second;
  if (auto it = fallback_.find(key); it != fallback_.end()) return it->second;
  return std::string(key);
}

Localizer newLocalizer(std::string_view lang) {
  Messages fallback = loadMessages("en");
  Messages messages;
  if (lang != "en") messages = loadMessages(lang);
  if (messages.empty()) messages = fallback;
  return Localizer(std::string(lang), std::move(messages), std::move(fallback));
}

}  // namespace vorna::web
