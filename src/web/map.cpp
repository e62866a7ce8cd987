// The map page and the logbook overlay it draws.

#include <cctype>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "web/flight_view.h"
#include "web/paths.h"
#include "web/respond.h"
#include "web/server.h"

namespace vorna::web {

void Server::handleMap(const httplib::Request& req, httplib::Response& res) {
  if (req.path != "/") {
    // Scripts asking for an endpoint that does not exist get the plain text; people get the page.
    if (req.path.starts_with("/api/")) return writeError(res, 404, "404 page not found");
    return renderNotFound(res);
  }
  kainjow::mustache::data page = frame("map");
  std::string iconStyle = getAppearance("icon_style", "chevron");
  page.set("IconStyle", iconStyle);
  nlohmann::ordered_json config;
  config["iconStyle"] = iconStyle;
  config["tiles"] = {{"dark", config_.MapPageTilesDark}, {"light", config_.MapPageTilesLight}};
  config["attribution"] = config_.MapPageAttribution;
  nlohmann::ordered_json grades = nlohmann::ordered_json::array();
  for (const auto& band : touchdownGrades()) {
    std::string key = band.label;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    grades.push_back({std::isfinite(band.below) ? nlohmann::ordered_json(band.below) : nlohmann::ordered_json(nullptr), key,
                      band.color});
  }
  config["touchdown_grades"] = std::move(grades);
  page.set("MapConfigJSON", encodeJSON(config));
  renderPage(res, "map.html", page);
}

void Server::handleFlightPaths(const httplib::Request&, httplib::Response& res) {
  auto flights = db_ ? db_->ListRoutes(kOverlayFlightLimit) : Result<std::vector<logbook::Entry>>(fail("no logbook"));
  if (!flights) return res.set_content("{\"paths\":[],\"airports\":[]}\n", "application/json");
  FlightPathsOverlay overlay = BuildFlightPaths(*flights, airports_.get());
  log::info("map overlay built", {{"flights", static_cast<std::int64_t>(flights->size())},
                                  {"drawn", overlay.drawn},
                                  {"airports", overlay.airports},
                                  {"skipped_mid_air", overlay.skips.midAir},
                                  {"skipped_same_field", overlay.skips.sameField},
                                  {"skipped_blank_icao", overlay.skips.blankICAO},
                                  {"skipped_unknown_icao", overlay.skips.unknownICAO},
                                  {"skipped_other", overlay.skips.other}});
  overlay.json.push_back('\n');
  res.set_content(std::move(overlay.json), "application/json");
}

}  // namespace vorna::web
