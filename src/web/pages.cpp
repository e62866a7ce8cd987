// The logbook, flight detail and settings pages and the CSV export.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "aviation/aircraft.h"
#include "core/log.h"
#include "sim/frame.h"
#include "web/flight_view.h"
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
std::string countOrDash(std::int64_t n) { return n == 0 ? kEmDash : std::to_string(n); }
std::string hoursOrDash(double h) { return h == 0 ? kEmDash : oneDecimal(h); }

std::string zoomFactor(std::string_view fontZoom) {
  if (fontZoom == "xs") return "0.85";
  if (fontZoom == "small") return "0.92";
  if (fontZoom == "large") return "1.1";
  if (fontZoom == "xl") return "1.25";
  return "1";
}

std::string trim(std::string_view s) {
  auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

data Server::frame(std::string_view activeTab) const {
  data d;
  // One read of the preferences for the whole page.
  const Preferences prefs = preferences().value_or(Preferences{});
  const Localizer& localizer = pageLanguage(preferenceOr(prefs, "language", "")).localizer;
  std::string theme = preferenceOr(prefs, "theme_mode", "dark");
  std::string zoom = preferenceOr(prefs, "font_zoom", "medium");
  d.set("Version", version_);
  d.set("SimName", status_ ? status_->SimName() : std::string());
  d.set("ActiveTab", std::string(activeTab));
  d.set("TabMap", activeTab == "map");
  d.set("TabLogbook", activeTab == "logbook");
  d.set("TabSettings", activeTab == "settings");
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
  d.set("WebsiteJSON", encodeJSON(config_.Website));
  d.set("TilesDarkJSON", encodeJSON(config_.MapTilesDark));
  d.set("TilesLightJSON", encodeJSON(config_.MapTilesLight));
  return d;
}

void Server::renderPage(httplib::Response& res, const std::string& name, const data& page) const {
  // The texts of the language the frame chose, so a page never mixes two.
  const data* lang = page.get("Lang");
  auto html = tmpl_->Render(name, pageLanguage(lang && lang->is_string() ? lang->string_value() : "").texts, page);
  if (!html) {
    log::error("template execution error", {{"error", html.error()}});
    res.set_content("", "text/html; charset=utf-8");
    return;
  }
  writeHTML(res, std::move(*html));
}

void Server::renderNotFound(httplib::Response& res) const {
  renderPage(res, "not_found.html", frame(""));
  res.status = 404;
}

// Logbook ---------------------------------------------------------------------------------------

namespace {

data logbookRow(const logbook::Entry& e) {
  data row;
  row.set("ID", e.ID);
  row.set("Date", shortDate(e.Date));
  row.set("From", orDash(e.DepartureICAO));
  row.set("To", orDash(e.ArrivalICAO));
  row.set("Aircraft", orDash(e.AircraftType));
  row.set("HasModel", !e.AircraftModel.empty());
  row.set("Model", e.AircraftModel);
  row.set("Reg", e.AircraftReg);
  row.set("Callsign", e.Callsign);
  row.set("Real", oneDecimal(e.RealTotalTime));
  row.set("Sim", oneDecimal(e.SimTotalTime));
  row.set("Night", hoursOrDash(e.NightTime));
  row.set("XC", hoursOrDash(e.CrossCountry));
  row.set("DayLdg", countOrDash(e.DayLandings));
  row.set("NightLdg", countOrDash(e.NightLandings));
  row.set("TG", countOrDash(e.TouchAndGos));
  row.set("GA", countOrDash(e.GoArounds));
  bool rate = e.TouchdownRate != 0, g = e.TouchdownGForce != 0;
  row.set("HasRate", rate);
  row.set("Rate", rate ? noDecimals(e.TouchdownRate) : kEmDash);
  row.set("RateColor", logbookRateColor(e.TouchdownRate));
  row.set("HasG", g);
  row.set("G", g ? oneDecimal(e.TouchdownGForce) : kEmDash);
  row.set("GColor", logbookGColor(e.TouchdownGForce));
  row.set("HasSimulator", !e.Simulator.empty());
  row.set("Simulator", e.Simulator);
  return row;
}

}  // namespace

namespace {

// What a page says when the logbook cannot be read: on a damaged logbook, the damage and the
// backup to restore, which is what the pilot needs; otherwise no internals.
std::string readFailureText(FlightStore* db) {
  std::string damage = db ? db->Damage() : std::string();
  return damage.empty() ? std::string("Internal error") : damage;
}

}  // namespace

void Server::handleLogbook(const httplib::Request&, httplib::Response& res) {
  auto flights = db_ ? db_->ListSummaries(50, 0) : Result<std::vector<logbook::Entry>>(fail("no logbook"));
  if (!flights) {
    log::error("failed to list flights", {{"error", flights.error()}});
    return writeError(res, 500, readFailureText(db_.get()));
  }
  logbook::Entry totals = db_->Totals().value_or(logbook::Entry{});
  std::int64_t count = db_->Count().value_or(0);

  data page = frame("logbook");
  page.set("FlightState", std::to_string(status_ ? status_->FlightState() : 0));
  page.set("CurrentPhase", status_ ? status_->CurrentPhase() : std::string());
  page.set("TotalFlights", std::to_string(count));
  page.set("TotalLandings", std::to_string(totals.FullStops + totals.TouchAndGos));
  data t;
  t.set("RealTotalTime", oneDecimal(totals.RealTotalTime));
  t.set("SimTotalTime", oneDecimal(totals.SimTotalTime));
  t.set("NightTime", oneDecimal(totals.NightTime));
  t.set("CrossCountry", oneDecimal(totals.CrossCountry));
  t.set("PICTime", oneDecimal(totals.PICTime));
  t.set("DayLandings", std::to_string(totals.DayLandings));
  t.set("NightLandings", std::to_string(totals.NightLandings));
  t.set("TouchAndGos", std::to_string(totals.TouchAndGos));
  t.set("GoArounds", std::to_string(totals.GoArounds));
  page.set("Totals", t);
  data rows(data::type::list);
  for (const auto& e : *flights) rows.push_back(logbookRow(e));
  page.set("HasFlights", !flights->empty());
  page.set("Flights", rows);
  renderPage(res, "logbook.html", page);
}

// Flight detail -------------------------------------------------------------------------------

void Server::handleFlightDetail(const httplib::Request& req, httplib::Response& res) {
  std::string id = trim(req.get_param_value("id"));
  if (id.empty()) {
    res.status = 303;
    res.set_header("Location", "/logbook");
    return;
  }
  auto loaded = db_ ? db_->GetByID(id) : Result<logbook::Entry>(fail("no logbook", ErrorKind::NotFound));
  if (!loaded) {
    if (loaded.error().is(ErrorKind::NotFound)) return renderNotFound(res);
    log::error("flight detail: load failed", {{"error", loaded.error()}, {"flight_id", id}});
    return writeError(res, 500, readFailureText(db_.get()));
  }
  const logbook::Entry& e = *loaded;

  data page = frame("logbook");
  data f;
  f.set("ID", e.ID);
  f.set("Date", isoDate(e.Date));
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
  f.set("Real", oneDecimal(e.RealTotalTime));
  f.set("Sim", oneDecimal(e.SimTotalTime));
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
  page.set("PausedMinutes", std::to_string(static_cast<std::int64_t>(60 * e.PausedTime)));
  page.set("TotalLandings", std::to_string(e.DayLandings + e.NightLandings));
  TouchdownGrade grade = touchdownGrade(e.TouchdownRate);
  page.set("HasTouchdownLabel", !grade.label.empty());
  page.set("TouchdownLabel", grade.label);
  page.set("TouchdownColor", grade.color);
  page.set("IsNightLanding", e.NightLandings >= 1 && e.DayLandings == 0);

  PhaseTimeline timeline = buildPhaseSegments(e.Phases.value_or(std::vector<aviation::PhaseRecord>{}));
  data segments(data::type::list);
  for (const auto& s : timeline.segments) {
    data seg;
    seg.set("Name", s.Name);
    seg.set("WidthPct", fmt::format("{:.2f}", s.WidthPct));
    seg.set("StartLbl", s.StartLbl);
    seg.set("Color", s.Color);
    segments.push_back(seg);
  }
  page.set("HasSegments", !timeline.segments.empty());
  page.set("PhaseSegments", segments);
  page.set("PhaseStartLbl", timeline.startLbl);
  page.set("PhaseEndLbl", timeline.endLbl);
  page.set("TrailJSON", encodePhaseTrail(e));
  renderPage(res, "flight.html", page);
}

// Settings ------------------------------------------------------------------------------------

void Server::handleSettings(const httplib::Request&, httplib::Response& res) {
  data page = frame("settings");
  page.set("SimConnectAddr", config_.SimConnectAddr);
  page.set("WebPort", std::to_string(config_.WebPort));
  page.set("DBPath", config_.DBPath);
  page.set("TotalFlights", std::to_string(db_ ? db_->Count().value_or(0) : 0));
  page.set("AirportCount", std::to_string(status_ ? status_->AirportCount() : 0));
  page.set("AircraftTypes", std::to_string(aviation::aircraft::KnownTypes()));
  page.set("Connected", status_ && !status_->SimName().empty());
  renderPage(res, "settings.html", page);
}

// CSV export ------------------------------------------------------------------------------------

void Server::handleExportCSV(const httplib::Request&, httplib::Response& res) {
  auto flights = db_ ? db_->ListSummaries(10000, 0) : Result<std::vector<logbook::Entry>>(fail("no logbook"));
  if (!flights) return writeError(res, 500, readFailureText(db_.get()));
  res.set_header("Content-Disposition", "attachment; filename=vornalog-logbook.csv");
  auto rows = std::make_shared<std::vector<logbook::Entry>>(std::move(*flights));
  auto next = std::make_shared<std::size_t>(0);
  auto headerSent = std::make_shared<bool>(false);
  // Rows go out in blocks of about 4 KiB as they are formatted, so a large logbook is never held
  // twice in memory as text.
  res.set_chunked_content_provider("text/csv", [rows, next, headerSent](std::size_t, httplib::DataSink& sink) {
    std::string block;
    block.reserve(8192);
    if (!*headerSent) {
      block = kCSVHeader;
      *headerSent = true;
    }
    while (*next < rows->size() && block.size() < 4096) appendCSVRow(block, (*rows)[(*next)++]);
    if (!block.empty() && !sink.write(block.data(), block.size())) return false;
    if (*next >= rows->size()) sink.done();
    return true;
  });
}

}  // namespace vorna::web
