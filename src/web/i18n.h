#pragma once
// Interface languages: the seven locale files built into the program, the language detection used
// at start-up, and the Localizer that pages and the tray read their texts from.

#include <array>
#include <map>
#include <string>
#include <string_view>

namespace vorna::web {

inline constexpr std::array<std::string_view, 7> kSupportedLocales = {"en", "de", "es", "fr", "it", "pt", "nl"};

// Turns a language text such as "de_DE.UTF-8" or "pt-BR" into a supported code; "en" otherwise.
std::string detectLocale(std::string_view text);

using Messages = std::map<std::string, std::string, std::less<>>;

// The flat key-to-text map of locales/<lang>.json; empty when the file is missing or does not
// decode (the caller then falls back to English).
Messages loadMessages(std::string_view lang);

class Localizer {
 public:
  Localizer(std::string lang, Messages messages, Messages fallback);

  // The selected language's text, else the English one, else the key itself.
  std::string T(std::string_view key) const;
  const std::string& Lang() const { return lang_; }
  // The selected language's texts (without the English fallback) as one JSON object, safe to
  // place inside a <script> element.
  const std::string& JSStrings() const { return jsStrings_; }

  const Messages& messages() const { return messages_; }
  const Messages& Fallback() const { return fallback_; }

 private:
  std::string lang_;
  Messages messages_;
  Messages fallback_;
  std::string jsStrings_;
};

// English is always loaded as the fallback; a language whose file gives nothing uses English.
Localizer newLocalizer(std::string_view lang);

}  // namespace vorna::web
