/*
 * Connects the SimBrief client to the live status: HTTP handlers import a plan, clear it, and read
 * or save the stored identifier, while DeparturePrep attaches a plan without a request. Both
 * attaching paths read the identifier from the sync state, fetch with the cache bypassed, then set
 * plan, flight rules and callsign before starting the photo look-up. They differ in what they
 * protect: an import replaces the attached plan, the automatic path gives way to it. The handlers
 * share one const EndpointDeps, kept alive by the copies of its pointer they capture.
 */
#include "simbrief/endpoints.h"

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "web/respond.h"

namespace vorna::simbrief {

namespace {

// No sync client, no state and no identifier all give an empty string, so callers need a single
// check.
std::string storedID(const std::shared_ptr<sync::Client>& client) {
  if (!client) return {};
  auto s = client->State();
  return s ? s->SimBriefID : std::string();
}

// The ordered JSON type keeps the keys in the order they are inserted here; the plain one would
// sort them.
nlohmann::ordered_json importAnswer(const logbook::SimBriefOFP& o) {
  nlohmann::ordered_json waypoints = nlohmann::ordered_json::array();
  for (const auto& w : o.Waypoints) {
    waypoints.push_back({{"ident", w.Ident}, {"lat", w.Latitude}, {"lon", w.Longitude}, {"fl", w.FL}});
  }
  nlohmann::ordered_json j;
  j["ok"] = true;
  j["origin"] = o.Origin;
  j["destination"] = o.Destination;
  j["route"] = o.Route;
  j["aircraft"] = o.AircraftICO;
  j["flight"] = o.FlightNumber;
  j["block_time"] = o.TimeBlock;
  j["flight_time"] = o.TimeFlight;
  j["cruise_fl"] = o.CruiseFL;
  j["waypoints"] = std::move(waypoints);
  return j;
}

// A missing identifier or a failed fetch answers before the status is touched, so the previous
// plan stays attached. Without a status provider the plan is still fetched and returned, just not
// attached.
web::HandlerFunc importPlan(std::shared_ptr<const EndpointDeps> d) {
  return [d](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "POST") return web::writeError(res, 405, "POST required");
    const std::string id = storedID(d->sync);
    if (id.empty() || !d->simbrief) {
      res.status = 400;
      return web::writeJSON(res, {{"error", "simbrief_not_configured"}});
    }
    auto plan = d->simbrief->FetchLatest(id, true);
    if (!plan) {
      log::warning("SimBrief import failed", {{"error", plan.error()}});
      return web::writeError(res, 500, "Failed to import: " + plan.error().message);
    }
    if (auto& status = d->status) {
      // Taken before SetOFP, so the choices below rest on the state from before the import.
      const web::LiveStatus before = status->Live(web::AutoRecordNotice::Keep);
      const bool recording = before.flightState == 1;
      status->SetOFP(*plan);
      bool rulesFollow = false;
      // Rules set by hand survive only during a recording: manual VFR stays VFR mid-flight, but
      // becomes IFR when nothing is being recorded.
      if (!recording || !before.flightRulesManual) {
        status->SetFlightRules("IFR");
        rulesFollow = true;
      }
      if (recording) {
        // Read again so that the log shows the rules and callsign in force after the update.
        const web::LiveStatus after = status->Live(web::AutoRecordNotice::Keep);
        log::info("SimBrief re-imported mid-flight; OFP replaced, callsign left untouched",
                  {{"origin", plan->Origin},
                   {"dest", plan->Destination},
                   {"flight", plan->FlightNumber},
                   {"callsign", after.callsignOverride},
                   {"rules", after.flightRules},
                   {"rules_follow", rulesFollow}});
      } else if (!plan->FlightNumber.empty()) {
        // Reached only when nothing is being recorded, and an empty flight number leaves the
        // current override alone.
        status->SetCallsignOverride(plan->FlightNumber);
      }
      if (d->photoLookup) d->photoLookup(photoRegistration(*status), plan->Airline);
    }
    web::writeJSON(res, importAnswer(*plan));
  };
}

web::HandlerFunc clearPlan(std::shared_ptr<const EndpointDeps> d) {
  return [d](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "POST") return web::writeError(res, 405, "POST required");
    if (d->status) {
      d->status->SetOFP(std::nullopt);
      if (d->photoLookup) d->photoLookup(photoRegistration(*d->status), "");
    }
    web::writeOK(res);
  };
}

web::HandlerFunc settings(std::shared_ptr<const EndpointDeps> d) {
  return [d](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "GET" && req.method != "POST") return web::writeError(res, 405, "GET or POST required");
    if (req.method == "GET") return web::writeJSON(res, {{"simbrief_id", storedID(d->sync)}});
    auto body = web::decodeBody(req);
    // A missing member is refused, but an empty text is valid: it skips validation and erases the
    // stored identifier.
    std::optional<std::string> id = body ? web::textMember(*body, "simbrief_id") : std::nullopt;
    if (!id) return web::writeError(res, 400, "invalid request");
    if (!id->empty() && d->simbrief) {
      // Validation comes before saving, so an identifier whose fetch fails is not stored.
      if (auto ok = d->simbrief->Validate(*id); !ok) {
        return web::writeError(res, 400, "Invalid SimBrief username: " + ok.error().message);
      }
      // Validate goes through the cache, so this also drops the plan it may just have put there.
      d->simbrief->ClearCache();
    }
    if (d->sync) {
      if (auto saved = d->sync->UpdateState([&](sync::AuthState& s) { s.SimBriefID = *id; }); !saved) {
        log::warning("sync: saving the SimBrief identifier failed", {{"error", saved.error()}});
      }
    }
    web::writeOK(res);
  };
}

}  // namespace

std::string photoRegistration(web::StatusProvider& status) {
  return web::photoRegistration(status.Live(web::AutoRecordNotice::Keep));
}

void addRoutes(web::Routes& routes, EndpointDeps deps) {
  auto d = std::make_shared<const EndpointDeps>(std::move(deps));
  // The handlers check the method themselves too, so widening a set here needs the matching change
  // there.
  routes.Add("/api/simbrief/import", web::Methods::Post, importPlan(d));
  routes.Add("/api/simbrief/clear", web::Methods::Post, clearPlan(d));
  routes.Add("/api/simbrief/settings", web::Methods::GetOrPost, settings(d));
}

void DeparturePrep::operator()(const std::string& icao) {
  if (!deps_.status || !deps_.simbrief) return;
  {
    // The lock covers only the flag, not the fetch; a second caller can therefore return at once
    // instead of waiting for the network.
    std::lock_guard lock(mu_);
    if (inflight_) return;
    inflight_ = true;
  }
  // Resets the flag on every later way out, exceptions included. It is created after the check
  // above, so a call that was turned away cannot reset the flag of the one still running.
  struct Clear {
    DeparturePrep* self;
    ~Clear() {
      std::lock_guard lock(self->mu_);
      self->inflight_ = false;
    }
  } clear{this};

  web::StatusProvider& status = *deps_.status;
  if (status.Live(web::AutoRecordNotice::Keep).plan) return;
  const std::string id = storedID(deps_.sync);
  if (id.empty()) return;
  if (icao.empty()) {
    log::debug("auto-OFP: no airport resolved, skipping (import manually)");
    return;
  }
  auto plan = deps_.simbrief->FetchLatest(id, true);
  if (!plan) {
    log::debug("auto-OFP: fetch failed, leaving unset", {{"error", plan.error()}});
    return;
  }
  // The latest plan may belong to another flight: at KSEA, a plan from KPDX is ignored. The
  // comparison is exact, so letter case counts.
  if (plan->Origin != icao) {
    log::info("auto-OFP: latest SimBrief plan departs elsewhere, ignoring",
              {{"ofp_origin", plan->Origin}, {"at", icao}, {"dest", plan->Destination}});
    return;
  }
  status.SetOFP(*plan);
  const web::LiveStatus live = status.Live(web::AutoRecordNotice::Keep);
  // Unlike in the import, rules set by hand are kept whether or not a recording runs, and the
  // callsign below fills only an empty override.
  if (!live.flightRulesManual) status.SetFlightRules("IFR");
  if (!plan->FlightNumber.empty() && live.callsignOverride.empty()) {
    status.SetCallsignOverride(plan->FlightNumber);
  }
  if (deps_.photoLookup) deps_.photoLookup(photoRegistration(status), plan->Airline);
  log::info("auto-OFP: SimBrief plan attached hands-free",
            {{"origin", plan->Origin}, {"dest", plan->Destination}, {"flight", plan->FlightNumber}});
}

}  // namespace vorna::simbrief
