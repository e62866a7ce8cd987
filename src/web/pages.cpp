// The logbook, flight detail and settings pages and the CSV export.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "aviation/aircraft.h"
#include "core/log.h"
#include "sim/frame.h"
#include "text/case.h"
#include "web/flight_view.h"
#include "web/landing_view.h"
#include "web/logbook_view.h"
#include "web/preferences_file.h"
#include "web/respond.h"
#include "web/server.h"

namespace vorna::web {

using kainjow::mustache::data;

namespace {

constexpr const char* kEmDash = "\u2014";

std::string oneDecimal(double v) { return fmt::format("{:.1f}", v); }
std::string noDecimals(double v) { return fmt::format("{:.0f}", v); }
std::string orDash(const std::string& s) { return s.empty() ? kEmDash : s; }
// For table cells, where a column of zeros would hide the flights that have a count.
std::string countOrDash(std::int64_t n) { return n == 0 ? kEmDash : std::to_string(n); }

// The factor is text because it goes into the template as it is. Any other setting, "medium"
// included, gives "1".
std::string zoomFactor(std::string_view fontZoom) {
  if (fontZoom == "xs") return "0.85";
  if (fontZoom == "small") return "0.92";
  if (fontZoom == "large") return "1.1";
  if (fontZoom == "xl") return "1.25";
  return "1";
}

}  // namespace

// The page language's text for `key`; `fallback` (an English name from the record) when no locale
// has that key, such as a phase name from a newer version.
std::string Server::translated(const std::string& key, const std::string& fallback) const {
  const std::string language = preferenceOr(preferences().value_or(Preferences{}), "language", "");
  std::string text = pageLanguage(language).localizer.T(key);
  // A result equal to the key is taken to mean that no text was found.
  return text == key ? fallback : text;
}

// Builds the values the pages share. A handler starts from this, adds its own values and passes
// the result to renderPage, which reads "Lang" back from it; renaming that entry would change the
// language a page is rendered in.
data Server::frame(std::string_view activeTab) const {
  data d;
  // One read of the preferences for the whole page.
  const Preferences prefs = preferences().value_or(Preferences{});
  const Localizer& localizer = pageLanguage(preferenceOr(prefs, "language", "")).localizer;
  std::string theme = preferenceOr(prefs, "theme_mode", "dark");
  std::string zoom = preferenceOr(prefs, "font_zoom", "medium");
  d.set("Version", version_);
  d.set("SimName", liveStatus(AutoRecordNotice::Keep).simName);
  d.set("ActiveTab", std::string(activeTab));
  d.set("TabMap", activeTab == "map");
  d.set("TabLogbook", activeTab == "logbook");
  d.set("TabLandings", activeTab == "landings");
  d.set("TabSettings", activeTab == "settings");
  // Damage is put on each framed page, not just the logbook, so the pilot can see it wherever they
  // are. Without a logbook the text is empty and the flag false.
  const std::string damage = db_ ? db_->Damage() : std::string();
  d.set("LogbookDamaged", !damage.empty());
  d.set("LogbookDamage", damage);
  d.set("Lang", localizer.Lang());
  d.set("ThemeMode", theme);
  d.set("FontZoom", zoom);
  d.set("Zoom", zoomFactor(zoom));
  d.set("JSStrings", localizer.JSStrings());
  // How times, hours and units are shown; the pages' scripts read them from <html data-...>.
  d.set("HoursFormat", preferenceOr(prefs, "hours_format", "decimal"));
  d.set("TimeDisplay", preferenceOr(prefs, "time_display", "utc"));
  d.set("AltUnit", preferenceOr(prefs, "altitude_unit", "ft"));
  d.set("SpeedUnit", preferenceOr(prefs, "speed_unit", "kt"));
  d.set("Website", config_.Website);
  // The JSON forms are for values a script reads, where quotes and backslashes have to be escaped
  // for a string literal.
  d.set("WebsiteJSON", encodeJSON(config_.Website));
  d.set("TilesDarkJSON", encodeJSON(config_.MapTilesDark));
  d.set("TilesLightJSON", encodeJSON(config_.MapTilesLight));
  return d;
}

void Server::renderPage(httplib::Response& res, const std::string& name, const data& page) const {
  // The texts of the language the frame chose, so a page never mixes two.
  const data* lang = page.get("Lang");
  // A page without a "Lang" text falls back to the empty language name instead of failing.
  auto html = tmpl_->Render(name, pageLanguage(lang && lang->is_string() ? lang->string_value() : "").texts, page);
  if (!html) {
    // A template that fails is logged and answered with an empty body, so no half-rendered page
    // goes out.
    log::error("template execution error", {{"error", html.error()}});
    res.set_content("", "text/html; charset=utf-8");
    return;
  }
  writeHTML(res, std::move(*html));
}

void Server::renderNotFound(httplib::Response& res) const {
  renderPage(res, "not_found.html", frame(""));
  // Set after rendering, so nothing done to the response on the way can replace the 404.
  res.status = 404;
}

// Logbook ---------------------------------------------------------------------------------------

namespace {

// Hours as the page shows them: one decimal, with the exact value beside it for the hh:mm form.
data hoursCell(double h, bool dashWhenZero) {
  // 1.2575 hours gives the text "1.3" and the value "1.2575". The dash stands for exactly zero
  // only: 0.04 hours still shows as "0.0".
  data d;
  d.set("Text", dashWhenZero && h == 0 ? std::string(kEmDash) : oneDecimal(h));
  d.set("Value", fmt::format("{:.4f}", h));
  return d;
}

// Turns one entry into display text plus flags for the parts a template shows or hides. The keys
// in EditJSON are the ones parseFlightEdit requires, so a field added to one has to be added to
// the other. Empty flight rules are offered as VFR, since a correction without rules would be
// refused.
data logbookRow(const logbook::Entry& e) {
  data row;
  row.set("ID", e.ID);
  row.set("Date", isoDate(e.Date));
  row.set("DateTime", formatRFC3339Seconds(e.Date));
  row.set("From", orDash(e.DepartureICAO));
  row.set("To", orDash(e.ArrivalICAO));
  row.set("Aircraft", orDash(e.AircraftType));
  row.set("HasModel", !e.AircraftModel.empty());
  row.set("Model", e.AircraftModel);
  row.set("Reg", e.AircraftReg);
  row.set("Callsign", e.Callsign);
  row.set("Real", hoursCell(e.RealTotalTime, false));
  row.set("Sim", hoursCell(e.SimTotalTime, false));
  row.set("Night", hoursCell(e.NightTime, true));
  row.set("XC", hoursCell(e.CrossCountry, true));
  row.set("DayLdg", countOrDash(e.DayLandings));
  row.set("NightLdg", countOrDash(e.NightLandings));
  row.set("TG", countOrDash(e.TouchAndGos));
  row.set("GA", countOrDash(e.GoArounds));
  // Zero counts as "nothing recorded" for both values, which is why they show a dash instead of 0.
  bool rate = e.TouchdownRate != 0, g = e.TouchdownGForce != 0;
  row.set("HasRate", rate);
  row.set("Rate", rate ? noDecimals(e.TouchdownRate) : kEmDash);
  row.set("RateColor", logbookRateColor(e.TouchdownRate));
  row.set("HasG", g);
  row.set("G", g ? oneDecimal(e.TouchdownGForce) : kEmDash);
  row.set("GColor", logbookGColor(e.TouchdownGForce));
  row.set("HasSimulator", !e.Simulator.empty());
  row.set("Simulator", e.Simulator);
  // A flight ends with a full stop; one without ended in the air (or the simulator went away).
  row.set("Incomplete", e.FullStops == 0);
  // What the correction dialog starts from.
  row.set("EditJSON", encodeJSON({{"departure_icao", e.DepartureICAO},
                                  {"arrival_icao", e.ArrivalICAO},
                                  {"aircraft_type", e.AircraftType},
                                  {"aircraft_model", e.AircraftModel},
                                  {"aircraft_reg", e.AircraftReg},
                                  {"callsign", e.Callsign},
                                  {"flight_rules", e.FlightRules.empty() ? std::string("VFR") : e.FlightRules},
                                  {"remarks", e.Remarks}}));
  return row;
}

// Used for the whole logbook and for the filtered view. Zero hours and counts are shown as numbers
// here, not as dashes.
data totalsData(const logbook::LogTotals& t) {
  data d;
  d.set("Flights", std::to_string(t.Flights));
  d.set("RealTotalTime", hoursCell(t.RealTotalTime, false));
  d.set("SimTotalTime", hoursCell(t.SimTotalTime, false));
  d.set("NightTime", hoursCell(t.NightTime, false));
  d.set("CrossCountry", hoursCell(t.CrossCountry, false));
  d.set("PICTime", hoursCell(t.PICTime, false));
  // Go-arounds are not landings and stay out: 3 full stops, 2 touch-and-gos and 1 go-around make
  // 5.
  d.set("Landings", std::to_string(t.FullStops + t.TouchAndGos));
  d.set("DayLandings", std::to_string(t.DayLandings));
  d.set("NightLandings", std::to_string(t.NightLandings));
  d.set("TouchAndGos", std::to_string(t.TouchAndGos));
  d.set("GoArounds", std::to_string(t.GoArounds));
  return d;
}

// The choices of a select: the groups found in the logbook, the chosen one marked (and kept even
// when no flight has it any more, so the view the address names stays visible).
data choices(const std::vector<logbook::GroupTotals>& groups, const std::string& chosen) {
  data list(data::type::list);
  // With nothing chosen there is nothing to keep, so no extra entry is added at the end.
  bool seen = chosen.empty();
  for (const auto& g : groups) {
    // Flights without a value form a group with an empty name. It could not be chosen, as an empty
    // filter means no filter.
    if (g.Key.empty()) continue;
    data c;
    c.set("Name", g.Key);
    c.set("Selected", g.Key == chosen);
    seen = seen || g.Key == chosen;
    list.push_back(c);
  }
  // If the address asks for a type that no flight has, the type is appended as the selected entry;
  // otherwise the select would show another choice than the filter in force.
  if (!seen) {
    data c;
    c.set("Name", chosen);
    c.set("Selected", true);
    list.push_back(c);
  }
  return list;
}

// Each column's header link: choosing the column orders by it, choosing it again turns the order.
data sortLinks(const LogbookView& view) {
  using logbook::SortKey;
  data links;
  // Relies on the sort keys counting up from 0 without gaps and ending with Simulator. A key added
  // after it gets no link, and one missing from kSortNames would be named "date" and overwrite
  // that column's link.
  for (int k = 0; k <= static_cast<int>(SortKey::Simulator); ++k) {
    const auto key = static_cast<SortKey>(k);
    const bool active = view.query.Sort == key;
    // With Date descending in force, the Date link asks for ascending, while the Departure link
    // asks for its own starting direction, ascending.
    const bool descending = active ? !view.query.Descending : startsDescending(key);
    data l;
    // Leads to page 1, since a new order puts other flights on the page now shown.
    l.set("Href", logbookAddress(view.query.Filter, key, descending, 1));
    l.set("Aria", active ? (view.query.Descending ? "descending" : "ascending") : "none");
    l.set("Arrow", active ? (view.query.Descending ? " \u25BE" : " \u25B4") : "");
    links.set(std::string(sortName(key)), l);
  }
  return links;
}

}  // namespace

// Prefers the store's own description of the damage, which tells the pilot more than the general
// text. Accepts null, for callers without a logbook.
std::string readFailureText(FlightStore* db) {
  std::string damage = db ? db->Damage() : std::string();
  return damage.empty() ? std::string("Internal error") : damage;
}

// Reads the view from the address, sums the flights to learn how many pages there are, corrects
// the page and only then loads the rows. Problems in the address are shown on the page and do not
// fail the request; a missing logbook or a failed list does.
void Server::handleLogbook(const httplib::Request& req, httplib::Response& res) {
  LogbookView view = parseLogbookView(req.params);
  if (!db_) {
    log::error("failed to list flights", {{"error", "no logbook"}});
    return writeError(res, 500, readFailureText(nullptr));
  }
  // A failing sum does not fail the page: the list is what the pilot came for.
  const logbook::LogTotals all = totals_.TotalsOf(*db_, {}).value_or(logbook::LogTotals{});
  const bool filtered = !view.query.Filter.empty();
  // Without a filter the sums are the same, so the second query is saved.
  const logbook::LogTotals matching = filtered
                                          ? totals_.TotalsOf(*db_, view.query.Filter).value_or(logbook::LogTotals{})
                                          : all;
  // Rounds up: with a page size of 50, 101 flights give (101 + 49) / 50 = 3 pages. An empty result
  // still has one page, so "page 1 of 1" holds.
  const int pages = std::max<int>(
      1, static_cast<int>((matching.Flights + logbook::kDefaultPageSize - 1) / logbook::kDefaultPageSize));
  // An old bookmark may name a page that a narrower filter no longer has, so the last page is
  // shown instead. The offset was worked out from the requested page and has to follow, and both
  // must be settled before Browse runs.
  if (view.page > pages) {
    view.page = pages;
    view.query.Offset = (pages - 1) * logbook::kDefaultPageSize;
  }
  auto flights = db_->Browse(view.query);
  if (!flights) {
    log::error("failed to list flights", {{"error", flights.error()}});
    return writeError(res, 500, readFailureText(db_.get()));
  }

  data page = frame("logbook");
  const LiveStatus live = liveStatus(AutoRecordNotice::Keep);
  page.set("FlightState", std::to_string(live.flightState));
  page.set("CurrentPhase", live.phase);
  page.set("TotalFlights", std::to_string(all.Flights));
  page.set("TotalLandings", std::to_string(all.FullStops + all.TouchAndGos));
  page.set("Totals", totalsData(all));
  // Taken from the unfiltered sum, so the template can tell an empty logbook from a filter that
  // matches nothing; HasFlights below covers the latter.
  page.set("HasLogbook", all.Flights > 0);
  page.set("Filtered", filtered);
  page.set("ViewTotals", totalsData(matching));

  const logbook::FlightFilter& f = view.query.Filter;
  data v;
  v.set("Search", f.Search);
  v.set("From", f.FromDate);
  v.set("To", f.ToDate);
  const std::vector<logbook::GroupTotals> none;
  // Grouped over the whole logbook, not the filtered part; otherwise choosing one simulator would
  // remove the others from the select.
  v.set("Simulators", choices(totals_.TotalsBy(*db_, {}, logbook::Grouping::Simulator).value_or(none), f.Simulator));
  v.set("Types", choices(totals_.TotalsBy(*db_, {}, logbook::Grouping::AircraftType).value_or(none), f.AircraftType));
  v.set("LightDay", f.light == logbook::Light::Day);
  v.set("LightNight", f.light == logbook::Light::Night);
  v.set("RulesVFR", f.FlightRules == "VFR");
  v.set("RulesIFR", f.FlightRules == "IFR");
  v.set("FilterParams", filterParams(f));
  // The same filter in two forms: one starts the query part of an export address, the other
  // continues a query that already has a parameter.
  v.set("ExportQuery", filtered ? "?" + filterParams(f) : std::string());
  v.set("ExportAnd", filtered ? "&" + filterParams(f) : std::string());
  v.set("Sort", std::string(sortName(view.query.Sort)));
  v.set("Dir", view.query.Descending ? "desc" : "asc");
  page.set("View", v);
  page.set("SortLinks", sortLinks(view));
  data problems;
  // Keeps what follows the last dot, so "logbook.error.dateOrder" sets "dateOrder", because a dot
  // in a Mustache name is read as a path. Two faults with the same key set the same flag and show
  // once.
  for (const std::string& key : view.problems) problems.set(key.substr(key.rfind('.') + 1), true);
  page.set("Problems", problems);
  page.set("HasProblems", !view.problems.empty());

  // At offset 50 with 12 flights on the page the range reads 51 to 62. An empty list starts at 0
  // rather than claiming a first flight.
  const std::int64_t firstShown = flights->empty() ? 0 : view.query.Offset + 1;
  data paging;
  paging.set("From", std::to_string(firstShown));
  paging.set("To", std::to_string(view.query.Offset + static_cast<std::int64_t>(flights->size())));
  paging.set("Of", std::to_string(matching.Flights));
  paging.set("Page", std::to_string(view.page));
  paging.set("Pages", std::to_string(pages));
  paging.set("HasPrev", view.page > 1);
  paging.set("HasNext", view.page < pages);
  paging.set("FirstHref", logbookAddress(f, view.query.Sort, view.query.Descending, 1));
  // On page 1 this asks for page 0, which logbookAddress leaves out, so the link leads to page 1;
  // HasPrev and HasNext tell the template which links apply.
  paging.set("PrevHref", logbookAddress(f, view.query.Sort, view.query.Descending, view.page - 1));
  paging.set("NextHref", logbookAddress(f, view.query.Sort, view.query.Descending, view.page + 1));
  paging.set("LastHref", logbookAddress(f, view.query.Sort, view.query.Descending, pages));
  paging.set("Several", pages > 1);
  page.set("Paging", paging);

  data rows(data::type::list);
  for (const auto& e : *flights) rows.push_back(logbookRow(e));
  page.set("HasFlights", !flights->empty());
  page.set("Flights", rows);
  renderPage(res, "logbook.html", page);
}

// Flight detail -------------------------------------------------------------------------------

void Server::handleFlightDetail(const httplib::Request& req, httplib::Response& res) {
  std::string id(text::trimAsciiSpace(req.get_param_value("id")));
  // A request without an id names no flight, so it is sent to the list with a 303 instead of
  // getting an error.
  if (id.empty()) {
    res.status = 303;
    res.set_header("Location", "/logbook");
    return;
  }
  // A missing logbook is reported as NotFound, so it ends in the same page as an unknown id. Only
  // other errors become a 500.
  auto loaded = db_ ? db_->GetByID(id) : Result<logbook::Entry>(fail("no logbook", ErrorKind::NotFound));
  if (!loaded) {
    if (loaded.error().Is(ErrorKind::NotFound)) return renderNotFound(res);
    log::error("flight detail: load failed", {{"error", loaded.error()}, {"flight_id", id}});
    return writeError(res, 500, readFailureText(db_.get()));
  }
  const logbook::Entry& e = *loaded;

  data page = frame("logbook");
  data f;
  f.set("ID", e.ID);
  // Encoded for use inside a link, while "ID" keeps the plain form.
  f.set("IDParam", httplib::detail::encode_query_param(e.ID));
  // The page's script writes the date out in the page's language; the ISO date is its source.
  f.set("Date", isoDate(e.Date));
  f.set("DateTime", formatRFC3339Seconds(e.Date));
  f.set("From", orDash(e.DepartureICAO));
  f.set("To", orDash(e.ArrivalICAO));
  f.set("Aircraft", e.AircraftType);
  f.set("Model", e.AircraftModel);
  f.set("HasReg", !e.AircraftReg.empty());
  f.set("Reg", e.AircraftReg);
  f.set("HasCallsign", !e.Callsign.empty());
  f.set("Callsign", e.Callsign);
  f.set("HasSimulator", !e.Simulator.empty());
  f.set("Simulator", e.Simulator);
  f.set("Incomplete", e.FullStops == 0);
  f.set("Real", oneDecimal(e.RealTotalTime));
  f.set("Sim", oneDecimal(e.SimTotalTime));
  f.set("RealHours", fmt::format("{:.4f}", e.RealTotalTime));
  f.set("SimHours", fmt::format("{:.4f}", e.SimTotalTime));
  f.set("MaxSimRate", oneDecimal(e.MaxSimRate));
  f.set("WasCompressed", e.WasCompressed);
  f.set("DayLandings", std::to_string(e.DayLandings));
  f.set("NightLandings", std::to_string(e.NightLandings));
  f.set("TouchAndGos", std::to_string(e.TouchAndGos));
  f.set("HasTouchdown", e.TouchdownRate > 0);
  f.set("TouchdownRate", noDecimals(e.TouchdownRate));
  f.set("TouchdownGForce", fmt::format("{:.2f}", e.TouchdownGForce));
  f.set("TouchdownPitch", oneDecimal(e.TouchdownPitch));
  f.set("TouchdownBank", oneDecimal(e.TouchdownBank));
  f.set("HasRemarks", !e.Remarks.empty());
  f.set("Remarks", e.Remarks);
  page.set("Flight", f);

  MaxAltSpeed max = computeMaxAltSpeed(e);
  page.set("MaxAltitudeFt", std::to_string(max.altitudeFt));
  page.set("MaxSpeedKts", std::to_string(max.speedKts));
  page.set("DistanceNM", noDecimals(computeDistanceNM(e)));
  // PausedTime is in hours. The cast drops the fraction, so 0.99 hours, 59.4 minutes, shows as 59.
  page.set("PausedMinutes", std::to_string(static_cast<std::int64_t>(60 * e.PausedTime)));
  page.set("TotalLandings", std::to_string(e.DayLandings + e.NightLandings));
  TouchdownGrade grade = touchdownGrade(e.TouchdownRate);
  page.set("HasTouchdownLabel", !grade.label.empty());
  // The locale key is built from the English label in lower case, and the label itself is the
  // fallback, so a renamed grade needs its locale keys renamed too.
  page.set("TouchdownLabel", translated("touchdown." + text::asciiLower(grade.label), grade.label));
  page.set("TouchdownColor", grade.color);
  // True only when no landing of the flight was by day; a flight with both kinds does not count.
  page.set("IsNightLanding", e.NightLandings >= 1 && e.DayLandings == 0);

  // An entry may have no phases stored. It is treated like an empty list, so the page goes through
  // the same steps.
  PhaseTimeline timeline = buildPhaseSegments(e.Phases.value_or(std::vector<aviation::PhaseRecord>{}));
  data segments(data::type::list);
  for (const auto& s : timeline.segments) {
    data seg;
    seg.set("Name", translated("flight.phase." + s.Phase, s.Name));
    seg.set("WidthPct", fmt::format("{:.2f}", s.WidthPct));
    seg.set("StartLbl", s.StartLbl);
    seg.set("Start", formatRFC3339Seconds(s.Start));
    seg.set("Color", s.Color);
    // Chosen for each segment, as a fixed text color could not be read on both light and dark
    // phase colors.
    seg.set("TextColor", readableTextColor(s.Color));
    segments.push_back(seg);
  }
  page.set("HasSegments", !timeline.segments.empty());
  page.set("PhaseSegments", segments);
  page.set("PhaseStartLbl", timeline.startLbl);
  page.set("PhaseEndLbl", timeline.endLbl);
  // front() on an empty list is undefined, so the start is read only when there is a segment.
  page.set("PhaseStartAt",
           timeline.segments.empty() ? std::string() : formatRFC3339Seconds(timeline.segments.front().Start));
  page.set("PhaseEndAt", timeline.segments.empty() ? std::string() : formatRFC3339Seconds(timeline.end));
  page.set("TrailJSON", encodePhaseTrail(e));
  page.set("FlightAnalysisJSON", encodeJSON(flightAnalysisJSON(e)));
  renderPage(res, "flight.html", page);
}

// Settings ------------------------------------------------------------------------------------

void Server::handleSettings(const httplib::Request&, httplib::Response& res) {
  // Works without a logbook or a status source, showing 0 for the counts they would supply, so the
  // settings stay reachable. A failed count shows as 0 too.
  data page = frame("settings");
  page.set("SimConnectAddr", config_.SimConnectAddr);
  page.set("WebPort", std::to_string(config_.WebPort));
  page.set("DBPath", config_.DBPath);
  page.set("TotalFlights", std::to_string(db_ ? db_->Count().value_or(0) : 0));
  page.set("AirportCount", std::to_string(status_ ? status_->AirportCount() : 0));
  page.set("AircraftTypes", std::to_string(aviation::aircraft::knownTypes()));
  // There is no separate flag: a simulator name in the live status is what counts as connected.
  page.set("Connected", !liveStatus(AutoRecordNotice::Keep).simName.empty());
  renderPage(res, "settings.html", page);
}

}  // namespace vorna::web
