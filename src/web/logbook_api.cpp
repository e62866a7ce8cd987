// The logbook page's own endpoints: corrections, taking back a deletion, and the sums of a view
// (refreshed after either, and grouped by aircraft type, month or year on request).

#include <nlohmann/json.hpp>

#include "aviation/airport.h"
#include "core/log.h"
#include "web/logbook_view.h"
#include "web/respond.h"
#include "web/server.h"

namespace vorna::web {

namespace {

// Both the plain sums and the grouped ones go through here, so they share one set of keys.
nlohmann::ordered_json totalsJSON(const logbook::LogTotals& t) {
  return {{"flights", t.Flights},
          {"real_hours", t.RealTotalTime},
          {"sim_hours", t.SimTotalTime},
          {"pic_hours", t.PICTime},
          {"night_hours", t.NightTime},
          {"cross_country_hours", t.CrossCountry},
          {"actual_instrument_hours", t.ActualInstrument},
          {"day_landings", t.DayLandings},
          {"night_landings", t.NightLandings},
          {"full_stops", t.FullStops},
          {"touch_and_gos", t.TouchAndGos},
          {"go_arounds", t.GoArounds}};
}

// A refusal the page can translate: the code names the cause, the field where it lies.
void writeProblem(httplib::Response& res, int status, const EditProblem& p) {
  res.status = status;
  writeJSON(res, {{"error", p.text}, {"code", p.code}, {"field", p.field}});
}

}  // namespace

// The first check that fails ends the request with a single problem. The fields are parsed before
// the logbook is looked at, so a bad value answers 400 even when there is no logbook.
void Server::handleUpdateFlight(const httplib::Request& req, httplib::Response& res) {
  if (!requirePOST(req, res)) return;
  auto body = decodeBody(req);
  if (!body) return writeProblem(res, 400, {"", "bad_request", "the request is not a JSON object"});
  std::optional<std::string> id = textMember(*body, "id");
  if (!id || id->empty()) return writeProblem(res, 400, {"id", "missing", "missing flight id"});

  AirportKnown known;
  // An airport list without entries would answer no for each ident, so the lookup is handed on
  // only when it holds some; otherwise `known` stays empty.
  if (airports_ && airports_->Count() > 0) {
    known = [db = airports_](std::string_view ident) { return db->GetByIdent(ident) != nullptr; };
  }
  auto edit = parseFlightEdit(*body, known);
  if (!edit) return writeProblem(res, 400, edit.error());
  if (!db_) return writeProblem(res, 500, {"", "failed", "no logbook"});
  if (auto done = db_->UpdateFlight(*id, *edit); !done) {
    // An unknown id is the request's mistake, answered with 404 and not logged; other errors are
    // logged and answered with 500.
    if (done.error().Is(ErrorKind::NotFound)) return writeProblem(res, 404, {"id", "not_found", "no such flight"});
    log::error("failed to correct flight", {{"error", done.error()}, {"flight_id", *id}});
    // Asked for only after a failed write. A non-empty text replaces the general message, so the
    // page can show the cause.
    std::string damage = db_->Damage();
    return writeProblem(res, 500, {"", "failed", damage.empty() ? "the logbook could not be written" : damage});
  }
  log::info("flight corrected", {{"flight_id", *id}});
  writeOK(res);
}

void Server::handleRestoreFlight(const httplib::Request& req, httplib::Response& res) {
  if (!requirePOST(req, res)) return;
  auto body = decodeBody(req);
  // An unreadable body ends up as a missing id here, so both give the same answer, whereas
  // handleUpdateFlight tells them apart.
  std::optional<std::string> id = body ? textMember(*body, "id") : std::nullopt;
  if (!id || id->empty()) return writeProblem(res, 400, {"id", "missing", "missing flight id"});
  if (!db_) return writeProblem(res, 500, {"", "failed", "no logbook"});
  if (auto done = db_->RestoreDeleted(*id); !done) {
    // Not found here means that no deleted flight has this id; a flight that was never deleted is
    // not a match by the message's terms.
    if (done.error().Is(ErrorKind::NotFound))
      return writeProblem(res, 404, {"id", "not_found", "no such deleted flight"});
    log::error("failed to restore flight", {{"error", done.error()}, {"flight_id", *id}});
    return writeProblem(res, 500, {"", "failed", "the logbook could not be written"});
  }
  log::info("flight restored", {{"flight_id", *id}});
  writeOK(res);
}

// GET with the page's filter: {"all": sums, "view": sums}; with group=type|simulator|month|year the
// view's sums per group instead: {"groups": [{"key", ...sums}]}.
void Server::handleLogbookTotals(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "GET") return writeError(res, 405, "GET required");
  LogbookView view = parseLogbookView(req.params);
  // Refused rather than ignored: sums over a wider set than the one asked for would look plausible
  // and be wrong.
  if (!view.problems.empty()) return writeError(res, 400, "bad filter");
  if (!db_) return writeError(res, 500, "Internal error");
  const std::string group = req.get_param_value("group");
  if (group.empty()) {
    auto all = totals_.TotalsOf(*db_, {});
    auto matching = totals_.TotalsOf(*db_, view.query.Filter);
    // The page gets both sums or an error, never one of the two alone.
    if (!all || !matching) return writeError(res, 500, "Internal error");
    return writeJSON(res, {{"all", totalsJSON(*all)}, {"view", totalsJSON(*matching)}});
  }
  // Has no initial value, so each branch below must set it or return; a new group name needs its
  // own branch and a place in the error text.
  logbook::Grouping by;
  if (group == "type") {
    by = logbook::Grouping::AircraftType;
  } else if (group == "simulator") {
    by = logbook::Grouping::Simulator;
  } else if (group == "month") {
    by = logbook::Grouping::Month;
  } else if (group == "year") {
    by = logbook::Grouping::Year;
  } else {
    return writeError(res, 400, "group must be type, simulator, month or year");
  }
  auto groups = totals_.TotalsBy(*db_, view.query.Filter, by);
  if (!groups) return writeError(res, 500, "Internal error");
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& g : *groups) {
    nlohmann::ordered_json item = {{"key", g.Key}};
    // Merges the sums in beside the key instead of nesting them. No total is named "key", so the
    // group's key is not overwritten, and the ordered object writes it first.
    item.update(totalsJSON(g.Totals));
    list.push_back(std::move(item));
  }
  writeJSON(res, {{"groups", std::move(list)}});
}

}  // namespace vorna::web
