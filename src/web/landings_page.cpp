// The landings page: every landing in the logbook with its figures, filtered by aircraft type and
// arrival airport, the averages, the best and the worst, a summary per aircraft type and the
// figures over time for the page's chart.

#include <fmt/format.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "text/case.h"
#include "web/flight_view.h"
#include "web/landing_trends.h"
#include "web/landing_view.h"
#include "web/respond.h"
#include "web/server.h"

namespace vorna::web {

using kainjow::mustache::data;

namespace {

constexpr const char* kEmDash = "\u2014";

std::string fixed(double v, int decimals) { return fmt::format("{:.{}f}", v, decimals); }

// Serves both the whole list and each aircraft type. A mean over no samples is 0, so the measured
// figures show a dash by their count; the load factor has no count, but only positive values are
// summed, so a mean above 0 tells that there was one.
data averagesData(const LandingAverages& a) {
  data d;
  d.set("Landings", std::to_string(a.landings));
  d.set("Measured", std::to_string(a.measured));
  d.set("Rate", a.landings ? fixed(a.rateFpm, 0) : kEmDash);
  d.set("RateColor", touchdownGrade(a.rateFpm).color);
  d.set("G", a.g > 0 ? fixed(a.g, 2) : kEmDash);
  d.set("Offset", a.measured ? fixed(a.centerlineOffsetM, 1) : kEmDash);
  d.set("Distance", a.measured ? fixed(a.touchdownDistM, 0) : kEmDash);
  d.set("Score", a.measured ? fixed(a.score, 1) : kEmDash);
  // The colour takes a whole score: 70.4 becomes 70 and falls below the 0.8 band of 88, while 70.6
  // becomes 71 and reaches it.
  d.set("ScoreColor", scoreColor(static_cast<std::int64_t>(std::lround(a.score)), 88));
  return d;
}

}  // namespace

void Server::handleLandings(const httplib::Request& req, httplib::Response& res) {
  // Trimmed, so a value of nothing but blanks counts as no filter for the Filtered flag below.
  logbook::LandingFilter filter{std::string(text::trimAsciiSpace(req.get_param_value("type"))),
                                std::string(text::trimAsciiSpace(req.get_param_value("airport")))};
  // A missing logbook is turned into an ordinary error result, so one check covers both cases and
  // db_ can be used after it without another test.
  auto rows = db_ ? db_->Landings(filter) : Result<std::vector<logbook::LandingRow>>(fail("no logbook"));
  if (!rows) {
    log::error("failed to list landings", {{"error", rows.error()}});
    return writeError(res, 500, "Internal error");
  }
  // A failure here costs only the two menus, which come out empty; the landings are still shown.
  auto choices = db_->LandingFilterChoices().value_or(logbook::LandingChoices{});
  // Best and worst are indices into these rows, so the rows must not be reordered or shortened
  // before they are looked up below.
  const LandingTrends trends = landingTrends(*rows);

  data page = frame("landings");
  page.set("Averages", averagesData(trends.all));
  page.set("HasLandings", !rows->empty());
  page.set("Filtered", !filter.AircraftType.empty() || !filter.Airport.empty());
  auto options = [](const std::vector<std::string>& values, const std::string& chosen) {
    data list(data::type::list);
    for (const auto& v : values) {
      data o;
      o.set("Value", v);
      // A filter value that is not among the choices leaves no option selected.
      o.set("Selected", v == chosen);
      list.push_back(o);
    }
    return list;
  };
  page.set("TypeOptions", options(choices.AircraftTypes, filter.AircraftType));
  page.set("AirportOptions", options(choices.Airports, filter.Airport));

  auto landingData = [&](const logbook::LandingRow& r) {
    data d;
    d.set("ID", r.ID);
    d.set("Date", isoDate(r.Date));
    d.set("Aircraft", r.AircraftType.empty() ? kEmDash : r.AircraftType);
    d.set("Airport", r.ArrivalICAO.empty() ? kEmDash : r.ArrivalICAO);
    d.set("Runway", r.RunwayIdent.empty() ? kEmDash : r.RunwayIdent);
    d.set("Rate", r.TouchdownRate != 0 ? fixed(std::fabs(r.TouchdownRate), 0) : kEmDash);
    const TouchdownGrade grade = touchdownGrade(r.TouchdownRate);
    d.set("RateColor", grade.color);
    d.set("Measured", r.TouchdownDistM.has_value());
    // Signed here, unlike the averages, so the side of the centreline is still visible.
    d.set("Offset", r.TouchdownDistM ? fixed(r.CenterlineDevM, 1) : kEmDash);
    d.set("Distance", r.TouchdownDistM ? std::to_string(*r.TouchdownDistM) : kEmDash);
    d.set("Score", r.TouchdownDistM ? std::to_string(r.LandingScore) : kEmDash);
    d.set("ScoreColor", scoreColor(r.LandingScore, 88));
    d.set("Landings", std::to_string(r.Landings));
    return d;
  };
  // Best and worst are both set as soon as there is one row, and both unset for an empty list.
  if (trends.best) page.set("Best", landingData((*rows)[*trends.best]));
  if (trends.worst) page.set("Worst", landingData((*rows)[*trends.worst]));

  data types(data::type::list);
  for (const auto& a : trends.byAircraft) {
    data t = averagesData(a.averages);
    t.set("Aircraft", a.aircraftType.empty() ? kEmDash : a.aircraftType);
    // A best score of 0 can be a real score or the default, so the count of measured landings
    // decides whether it is shown.
    t.set("BestScore", a.averages.measured ? std::to_string(a.bestScore) : kEmDash);
    t.set("Softest", a.softestRateFpm > 0 ? fixed(a.softestRateFpm, 0) : kEmDash);
    types.push_back(t);
  }
  page.set("ByAircraft", types);

  // The table and the chart are drawn by the page's script from one literal in time order: 10,000
  // landings as markup would be megabytes for the server to render and the browser to parse.
  using ordered = nlohmann::ordered_json;
  ordered series = ordered::array();
  for (const auto& r : *rows) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(r.Date.time_since_epoch()).count();
    const bool measured = r.TouchdownDistM.has_value();
    // Null instead of 0 for a landing without a runway, so the chart does not take it for one
    // exactly on the centreline.
    auto when = [&](auto v) { return measured ? ordered(v) : ordered(nullptr); };
    // The arguments are evaluated even when the result is null, hence value_or(0) on the optional
    // distance. Entries are read by position, so a new one belongs at the end. The centreline
    // deviation appears twice, as a size at index 2 and with its sign at index 10.
    series.push_back(ordered::array({seconds, std::round(std::fabs(r.TouchdownRate)), when(std::fabs(r.CenterlineDevM)),
                                     when(r.TouchdownDistM.value_or(0)), when(r.LandingScore), r.ID, isoDate(r.Date),
                                     r.AircraftType, r.ArrivalICAO, r.RunwayIdent, when(r.CenterlineDevM),
                                     touchdownGrade(r.TouchdownRate).color, scoreColor(r.LandingScore, 88)}));
  }
  // The rows carry stored text such as the aircraft type, so the literal goes through encodeJSON
  // before it is put into the page's script.
  page.set("SeriesJSON", encodeJSON(series));
  renderPage(res, "landings.html", page);
}

}  // namespace vorna::web
