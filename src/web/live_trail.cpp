/*
 * Extends a cached JSON array with the new points of a growing trail, under one mutex because
 * calls share the cache.
 */
#include "web/live_trail.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace vorna::web {

std::string TrailJSON::Render(const std::vector<std::pair<double, double>>& trail) {
  std::lock_guard lock(mu_);
  // The size test comes first, so std::equal never reads past a shorter trail.
  bool continues = trail.size() >= points_.size() && std::equal(points_.begin(), points_.end(), trail.begin());
  if (!continues || points_.empty()) {
    points_.clear();
    text_.clear();
    text_.push_back('[');
  }
  for (std::size_t i = points_.size(); i < trail.size(); ++i) {
    if (i > 0) text_ += ',';
    text_ += '[';
    text_ += nlohmann::json(trail[i].first).dump();
    text_ += ',';
    text_ += nlohmann::json(trail[i].second).dump();
    text_ += ']';
    points_.push_back(trail[i]);
  }
  // The bracket closes a copy, so text_ stays open for more points.
  std::string out;
  out.reserve(text_.size() + 1);
  out += text_;
  out += ']';
  return out;
}

}  // namespace vorna::web
