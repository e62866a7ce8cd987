// Endpoints of the online services: cloud account, flight plans and updates. Each answers what
// its service gives when that service is absent from this build.

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "web/respond.h"
#include "web/server.h"

namespace vorna::web {

// Updates --------------------------------------------------------------------------------------

void Server::handleUpdateStatus(const httplib::Request&, httplib::Response& res) {
  // The reply is fixed and does not consult updater_.
  writeJSON(res, {{"available", false}});
}

void Server::handleUpdateCheck(const httplib::Request& req, httplib::Response& res) {
  // When requirePOST returns false the handler must stop at once, so that nothing is added to a
  // response meant for a refused method.
  if (!requirePOST(req, res)) return;
  writeOK(res);
}

void Server::handleUpdateInstall(const httplib::Request& req, httplib::Response& res) {
  if (!requirePOST(req, res)) return;
  // Unlike the check above, which answers OK with nothing to do, an install request reports
  // failure, so the page cannot take it for a started install.
  writeError(res, 500, "updater not available");
}

// Cloud account --------------------------------------------------------------------------------

void Server::handleAuthStatus(const httplib::Request&, httplib::Response& res) {
  writeJSON(res, {{"authenticated", false}});
}

void Server::handleAuthSignIn(const httplib::Request& req, httplib::Response& res) {
  if (!requirePOST(req, res)) return;
  // The error travels in the JSON body and no error status is set here, so a caller has to look at
  // the "error" member.
  writeJSON(res, {{"error", "sync not available"}});
}

void Server::handleAuthPoll(const httplib::Request& req, httplib::Response& res) {
  if (!requirePOST(req, res)) return;
  // get_param_value gives an empty string for an absent parameter, so a missing value and a blank
  // one are refused alike. This check comes first, so an incomplete request hears about its
  // parameters rather than about sync.
  if (req.get_param_value("code").empty() || req.get_param_value("api_url").empty()) {
    return writeJSON(res, {{"error", "missing code or api_url"}});
  }
  writeJSON(res, {{"error", "sync not available"}});
}

void Server::handleAuthLogout(const httplib::Request& req, httplib::Response& res) {
  if (!requirePOST(req, res)) return;
  // No session is held here, so signing out has nothing to undo and succeeds.
  writeOK(res);
}

void Server::handleSyncNow(const httplib::Request& req, httplib::Response& res) {
  if (!requirePOST(req, res)) return;
  // Agrees with handleAuthStatus, which reports the user as signed out.
  writeJSON(res, {{"error", "not authenticated"}});
}

void Server::handleForceResync(const httplib::Request& req, httplib::Response& res) {
  if (!requirePOST(req, res)) return;
  writeJSON(res, {{"error", "not authenticated"}});
}

// Flight plans ---------------------------------------------------------------------------------

void Server::handleSimBriefImport(const httplib::Request& req, httplib::Response& res) {
  if (!requirePOST(req, res)) return;
  auto prefs = preferences();
  // Having no preferences and having an empty ID are treated alike. Testing this before the 501
  // below lets a user without an ID get the 400 for the setting first.
  if (!prefs || prefs->simbriefID.empty()) {
    // writeJSON takes no status, so it is set by hand before the body is written.
    res.status = 400;
    return writeJSON(res, {{"error", "simbrief_not_configured"}});
  }
  writeError(res, 501, "SimBrief import is not available in this build");
}

void Server::handleSimBriefClear(const httplib::Request& req, httplib::Response& res) {
  if (!requirePOST(req, res)) return;
  // An empty optional removes the plan, after which deriveAirlineICAO falls back to the callsigns.
  // Without a status provider there is no plan to clear, and the answer is still OK.
  if (status_) status_->SetOFP(std::nullopt);
  writeOK(res);
}

void Server::handleSimBriefSettings(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "GET" && req.method != "POST") return writeError(res, 405, "GET or POST required");
  if (req.method == "GET") {
    auto prefs = preferences();
    // Signed out and not configured both read as an empty simbrief_id.
    return writeJSON(res, {{"simbrief_id", prefs ? prefs->simbriefID : std::string()}});
  }
  // Only POST gets this far, as GET has returned above and other methods were refused with 405.
  writeError(res, 501, "SimBrief settings are not available in this build");
}

void Server::onDeparturePrep(const std::string&) {
  // The hands-free plan attach needs the SimBrief client; without one there is nothing to do.
  if (!simbrief_) return;
}

}  // namespace vorna::web
