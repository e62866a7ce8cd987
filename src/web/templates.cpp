/*
 * Compiles the HTML page templates once and renders them by name. Parsing first pastes the shared
 * header into a page's source, then compiles and stores the page; one bad template fails the whole
 * set. The map of pages does not change after that, so a render locks only the page it uses.
 * templateTexts builds the nested texts a page can look up.
 */
#include "web/templates.h"

#include <fmt/format.h>

#include <sstream>

#include "web/embedded.h"

namespace vorna::web {

namespace {

constexpr std::string_view kHeaderTag = "{{> header}}";

std::string inlinePartials(std::string source, const std::map<std::string, std::string>& files) {
  auto header = files.find("_header.html");
  for (std::size_t at; (at = source.find(kHeaderTag)) != std::string::npos;) {
    // Without a _header.html the tag is simply removed.
    source.replace(at, kHeaderTag.size(), header == files.end() ? std::string() : header->second);
  }
  return source;
}

}  // namespace

Result<std::unique_ptr<TemplateSet>> TemplateSet::Parse(const std::map<std::string, std::string>& files) {
  auto set = std::unique_ptr<TemplateSet>(new TemplateSet());
  for (const auto& [name, source] : files) {
    if (name.starts_with("_")) {
      // A partial is compiled only to report its errors under its own name; it is not stored, so
      // it cannot be rendered as a page.
      kainjow::mustache::mustache partial(source);
      if (!partial.is_valid()) return fail(fmt::format("{}: {}", name, partial.error_message()));
      continue;
    }
    auto page = std::make_unique<Page>(inlinePartials(source, files));
    if (!page->tmpl.is_valid()) return fail(fmt::format("{}: {}", name, page->tmpl.error_message()));
    set->pages_.emplace(name, std::move(page));
  }
  return set;
}

Result<std::unique_ptr<TemplateSet>> TemplateSet::ParseEmbedded() {
  std::map<std::string, std::string> files;
  for (auto name : embeddedNames("templates/")) {
    if (!name.ends_with(".html")) continue;
    files.emplace(std::string(name.substr(std::string_view("templates/").size())), std::string(*embeddedFile(name)));
  }
  if (files.empty()) return fail("no templates embedded");
  return Parse(files);
}

Result<std::string> TemplateSet::Render(std::string_view name, const kainjow::mustache::data& shared,
                                        const kainjow::mustache::data& page) const {
  auto it = pages_.find(name);
  if (it == pages_.end()) return fail(fmt::format("template {} not defined", name));
  kainjow::mustache::context<std::string> ctx(&shared);
  ctx.push(&page);
  std::ostringstream out;
  // Held through the validity check as well, since another render of the same page may touch that
  // error state.
  std::lock_guard lock(it->second->mu);
  it->second->tmpl.render(ctx, out);
  if (!it->second->tmpl.is_valid()) return fail(it->second->tmpl.error_message());
  return std::move(out).str();
}

kainjow::mustache::data templateTexts(const Localizer& localizer) {
  kainjow::mustache::data root;
  for (const auto& [key, english] : localizer.Fallback()) {
    kainjow::mustache::data* node = &root;
    std::string_view rest = key;
    bool clash = false;
    for (std::size_t dot; (dot = rest.find('.')) != std::string_view::npos; rest.remove_prefix(dot + 1)) {
      std::string part(rest.substr(0, dot));
      // For "nav.logbook" this makes the object "nav", steps into it and leaves "logbook" as the
      // name the text is set under.
      if (!node->get(part)) node->set(part, kainjow::mustache::data());
      node = &(*node)[part];
      if (!node->is_object()) {
        clash = true;  // a key that is also the prefix of another cannot be nested; skip it
        break;
      }
    }
    if (!clash) node->set(std::string(rest), localizer.T(key));
  }
  return root;
}

}  // namespace vorna::web
