#pragma once
// The page templates: mustache files built into the program, HTML-escaped by default. A page pulls
// in the shared top bar with {{> header}}, which is inlined once when the set is parsed.

#include <kainjow/mustache.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.h"
#include "web/i18n.h"

namespace vorna::web {

class TemplateSet {
 public:
  // Parses the pages among `files` (name to source; names starting with "_" are partials).
  static Result<std::unique_ptr<TemplateSet>> Parse(const std::map<std::string, std::string>& files);
  // Every embedded templates/*.html.
  static Result<std::unique_ptr<TemplateSet>> ParseEmbedded();

  // Renders page `name` with the page's own values looked up first, then the shared ones.
  Result<std::string> Render(std::string_view name, const kainjow::mustache::data& shared,
                             const kainjow::mustache::data& page) const;

 private:
  struct Page {
    explicit Page(const std::string& source) : tmpl(source) {}
    mutable std::mutex mu;  // rendering touches the template's error state
    mutable kainjow::mustache::mustache tmpl;
  };
  std::map<std::string, std::unique_ptr<Page>, std::less<>> pages_;
};

// The localizer's texts as a nested object, so a template writes {{T.nav.logbook}}. Every English
// key is present, each with the text T gives for it.
kainjow::mustache::data templateTexts(const Localizer& localizer);

}  // namespace vorna::web
