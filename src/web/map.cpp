// The map page and the logbook overlay it draws.

#include <cctype>
#include <cmath>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/log.h"
#include "text/case.h"
#include "web/compression.h"
#include "web/flight_view.h"
#include "web/paths.h"
#include "web/respond.h"
#include "web/server.h"

namespace vorna::web {

// Answers the root path with the map and any other path that reaches it with a 404. The page's
// script settings travel as one JSON object inside the page.
void Server::handleMap(const httplib::Request& req, httplib::Response& res) {
  if (req.path != "/") {
    // Scripts asking for an endpoint that does not exist get the plain text; people get the page.
    if (req.path.starts_with("/api/")) return writeError(res, 404, "404 page not found");
    return renderNotFound(res);
  }
  kainjow::mustache::data page = frame("map");
  std::string iconStyle = GetAppearance("icon_style", "chevron");
  page.set("IconStyle", iconStyle);
  nlohmann::ordered_json config;
  config["iconStyle"] = iconStyle;
  config["tiles"] = {{"dark", config_.MapPageTilesDark}, {"light", config_.MapPageTilesLight}};
  config["attribution"] = config_.MapPageAttribution;
  nlohmann::ordered_json grades = nlohmann::ordered_json::array();
  for (const auto& band : touchdownGrades()) {
    const std::string key = text::asciiLower(band.label);
    // JSON has no infinity, so a band without a finite limit is sent with null as its bound.
    grades.push_back({std::isfinite(band.below) ? nlohmann::ordered_json(band.below) : nlohmann::ordered_json(nullptr),
                      key, band.color});
  }
  config["touchdown_grades"] = std::move(grades);
  page.set("MapConfigJSON", encodeJSON(config));
  renderPage(res, "map.html", page);
}

// Without a logbook or an overlay the answer is still valid JSON with two empty lists, so the map
// can draw without a special case.
void Server::handleFlightPaths(const httplib::Request& req, httplib::Response& res) {
  auto overlay = db_ ? overlays_.Get(*db_, airports_.get()) : nullptr;
  if (!overlay) return res.set_content("{\"paths\":[],\"airports\":[]}\n", "application/json");
  // Set for the plain answer as well, so a cache does not hand the compressed bytes to a client
  // that cannot read them.
  res.set_header("Vary", "Accept-Encoding");
  // The kept answer is handed out as it is, compressed once when it was built.
  std::string_view bytes = overlay->json;
  if (!overlay->zstd.empty() && acceptsZstd(req.get_header_value("Accept-Encoding"))) {
    res.set_header("Content-Encoding", std::string(kAnswerEncoding));
    bytes = overlay->zstd;
  }
  // `bytes` is only a view into the overlay's text and the provider runs after this handler has
  // returned, so the overlay must be captured along with it.
  res.set_content_provider(bytes.size(), "application/json",
                           [overlay, bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return sink.write(bytes.data() + offset, std::min(length, bytes.size() - offset));
                           });
}

}  // namespace vorna::web
