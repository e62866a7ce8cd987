/*
 * Answers the web pages' sign-in, sign-out and synchronisation requests by turning Client results
 * into JSON, and lets the pages read and write the preferences held in the sign-in state.
 * addRoutes builds one handler per path, and each handler keeps its own shared_ptr, so the client
 * lives as long as the routes do. Sign-in takes two steps: signin hands out a code and the base
 * URL in use, and the page sends both back to poll until the account is authorized.
 */
#include "sync/endpoints.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "web/respond.h"

namespace vorna::sync {

namespace {

// On false the 405 answer is already written, so the caller must return without touching `res`
// again.
bool requirePOST(const httplib::Request& req, httplib::Response& res) {
  if (req.method == "POST") return true;
  web::writeError(res, 405, "POST required");
  return false;
}

void writeResult(httplib::Response& res, const SyncResult& r) {
  nlohmann::ordered_json j;
  j["uploaded"] = r.Uploaded;
  j["failed"] = r.Failed;
  j["downloaded"] = r.Downloaded;
  j["deleted"] = r.Deleted;
  web::writeJSON(res, j);
}

// The synchronisation runs inside the request, so the page gets its answer only once DoSync has
// returned.
void syncAndAnswer(Client& client, httplib::Response& res) {
  auto r = client.DoSync();
  if (!r) return web::writeJSON(res, {{"error", r.error().message}});
  writeResult(res, *r);
}

class Preferences final : public web::SyncAccess {
 public:
  explicit Preferences(std::shared_ptr<Client> client) : client_(std::move(client)) {}

  std::optional<web::Preferences> StoredPreferences() override {
    auto s = client_->State();
    // Without a stored state the caller gets nullopt, which differs from a signed-in user whose
    // preferences are all empty.
    if (!s) return std::nullopt;
    // auth.json keeps the choices older connectors know; the display choices live in the settings file.
    web::Preferences p;
    p.simbriefID = s->SimBriefID;
    p.xplanePath = s->XPlanePath;
    p.iconStyle = s->IconStyle;
    p.fontZoom = s->FontZoom;
    p.themeMode = s->ThemeMode;
    p.autoRecord = s->AutoRecord;
    return p;
  }

  Result<void> SavePreferences(const web::Preferences& p) override {
    // Only the preference fields are assigned, so the token, device id and last sync time stay as
    // UpdateState passes them in. A new preference has to be added here and in StoredPreferences.
    return client_->UpdateState([&](AuthState& s) {
      s.SimBriefID = p.simbriefID;
      s.XPlanePath = p.xplanePath;
      s.IconStyle = p.iconStyle;
      s.FontZoom = p.fontZoom;
      s.ThemeMode = p.themeMode;
      s.AutoRecord = p.autoRecord;
    });
  }

 private:
  std::shared_ptr<Client> client_;
};

web::HandlerFunc authStatus(std::shared_ptr<Client> client) {
  return [client](const httplib::Request&, httplib::Response& res) {
    auto s = client ? client->State() : std::nullopt;
    // A state without a token counts as signed out too, even if it still holds an email.
    if (!s || s->DeviceToken.empty()) return web::writeJSON(res, {{"authenticated", false}});
    web::writeJSON(
        res, {{"authenticated", true}, {"email", s->UserEmail}, {"tier", s->Tier}, {"last_sync_at", s->LastSyncAt}});
  };
}

web::HandlerFunc authSignIn(std::shared_ptr<Client> client) {
  return [client](const httplib::Request& req, httplib::Response& res) {
    if (!requirePOST(req, res)) return;
    if (!client) return web::writeJSON(res, {{"error", "sync not available"}});
    std::string base = req.get_param_value("api_url");
    // The page may leave api_url out. The address finally used goes back in the answer because
    // authPoll insists on receiving it.
    if (base.empty()) base = client->CloudBaseURL();
    auto code = client->RequestDeviceCode(base);
    if (!code) return web::writeJSON(res, {{"error", code.error().message}});
    web::writeJSON(res, {{"code", code->code}, {"auth_url", code->authURL}, {"api_url", base}});
  };
}

web::HandlerFunc authPoll(std::shared_ptr<Client> client) {
  return [client](const httplib::Request& req, httplib::Response& res) {
    if (!requirePOST(req, res)) return;
    const std::string code = req.get_param_value("code");
    const std::string base = req.get_param_value("api_url");
    if (code.empty() || base.empty()) return web::writeJSON(res, {{"error", "missing code or api_url"}});
    if (!client) return web::writeJSON(res, {{"error", "sync not available"}});
    // Three outcomes: an error, an empty optional while the user has not yet confirmed, or the new
    // sign-in state.
    auto polled = client->PollDeviceAuth(base, code);
    if (!polled) return web::writeJSON(res, {{"error", polled.error().message}});
    if (!*polled) return web::writeJSON(res, {{"status", "pending"}});
    const AuthState& state = **polled;
    // The state is stored before the background sync starts, and a failed save ends the request,
    // so no sync follows a sign-in that was not kept.
    if (auto saved = client->SaveState(state); !saved) {
      return web::writeJSON(res, {{"error", "failed to save auth: " + saved.error().message}});
    }
    // The first synchronisation runs on its own; its outcome shows in the next status read.
    client->SyncInBackground(std::chrono::milliseconds(0), "post-sign-in sync failed");
    web::writeJSON(res, {{"status", "authorized"}, {"email", state.UserEmail}, {"tier", state.Tier}});
  };
}

web::HandlerFunc authLogout(std::shared_ptr<Client> client) {
  return [client](const httplib::Request& req, httplib::Response& res) {
    if (!requirePOST(req, res)) return;
    if (client) (void)client->Logout();
    web::writeOK(res);
  };
}

web::HandlerFunc syncNow(std::shared_ptr<Client> client) {
  return [client](const httplib::Request& req, httplib::Response& res) {
    if (!requirePOST(req, res)) return;
    if (!client || !client->IsAuthenticated()) return web::writeJSON(res, {{"error", "not authenticated"}});
    syncAndAnswer(*client, res);
  };
}

web::HandlerFunc forceResync(std::shared_ptr<Client> client) {
  return [client](const httplib::Request& req, httplib::Response& res) {
    if (!requirePOST(req, res)) return;
    if (!client || !client->IsAuthenticated()) return web::writeJSON(res, {{"error", "not authenticated"}});
    // A failure here ends the request, so the sync below runs only after ForceResync has
    // succeeded.
    if (auto r = client->ForceResync(); !r) return web::writeJSON(res, {{"error", r.error().message}});
    syncAndAnswer(*client, res);
  };
}

}  // namespace

// Preferences uses its client without a null test, so a missing client yields a null pointer here
// and the caller has to check for it.
std::shared_ptr<web::SyncAccess> preferencesAccess(std::shared_ptr<Client> client) {
  if (!client) return nullptr;
  return std::make_shared<Preferences>(std::move(client));
}

void addRoutes(Routes& routes, std::shared_ptr<Client> client) {
  routes.Add("/api/auth/status", web::Methods::Any, authStatus(client));
  routes.Add("/api/auth/signin", web::Methods::Post, authSignIn(client));
  routes.Add("/api/auth/poll", web::Methods::Post, authPoll(client));
  routes.Add("/api/auth/logout", web::Methods::Post, authLogout(client));
  routes.Add("/api/sync/now", web::Methods::Post, syncNow(client));
  routes.Add("/api/sync/force-resync", web::Methods::Post, forceResync(client));
}
}  // namespace vorna::sync
