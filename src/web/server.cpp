#include "web/server.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/parallel.h"
#include "text/case.h"
#include "web/compression.h"
#include "web/embedded.h"
#include "web/preferences_file.h"
#include "web/respond.h"

namespace vorna::web {

Result<std::shared_ptr<Server>> newServer(std::shared_ptr<FlightStore> db, std::shared_ptr<StatusProvider> status,
                                          std::string version, std::shared_ptr<updater::Updater> updater,
                                          std::shared_ptr<SyncAccess> sync, std::string lang, ServerConfig config,
                                          std::shared_ptr<const aviation::airport::DB> airports) {
  std::shared_ptr<Server> s(new Server(newLocalizer(lang)));
  // The templates and each language's texts are made side by side: the first page waits for all
  // of them, and one by one they take longer than the rest of the start.
  std::optional<Result<std::unique_ptr<TemplateSet>>> templates;
  std::vector<std::optional<Server::PageLanguage>> languages(kSupportedLocales.size());
  forEachInParallel(kSupportedLocales.size() + 1, burstThreads(kSupportedLocales.size() + 1), [&](std::size_t i) {
    if (i == kSupportedLocales.size()) {
      templates = TemplateSet::ParseEmbedded();
      return;
    }
    const std::string_view code = kSupportedLocales[i];
    Localizer localizer = code == s->localizer_.Lang() ? s->localizer_ : newLocalizer(code);
    kainjow::mustache::data texts;
    texts.set("T", templateTexts(localizer));
    languages[i].emplace(Server::PageLanguage{std::move(localizer), std::move(texts)});
  });
  if (!*templates) return fail(wrap("parse templates", templates->error()));

  s->db_ = std::move(db);
  s->status_ = std::move(status);
  s->version_ = std::move(version);
  s->updater_ = std::move(updater);
  s->sync_ = std::move(sync);
  s->config_ = std::move(config);
  s->tmpl_ = std::move(**templates);
  for (std::size_t i = 0; i < kSupportedLocales.size(); ++i) {
    s->languages_.emplace(std::string(kSupportedLocales[i]), std::move(*languages[i]));
  }
  if (!s->languages_.contains(s->localizer_.Lang())) {
    kainjow::mustache::data texts;
    texts.set("T", templateTexts(s->localizer_));
    s->languages_.emplace(s->localizer_.Lang(), Server::PageLanguage{s->localizer_, std::move(texts)});
  }
  s->airports_ = std::move(airports);
  s->photos_ = newPhotoCache(s->config_);
  return s;
}

web::Routes Server::Routes() {
  auto page = [this](void (Server::*handler)(const httplib::Request&, httplib::Response&)) -> HandlerFunc {
    return [this, handler](const httplib::Request& req, httplib::Response& res) { (this->*handler)(req, res); };
  };
  web::Routes r;
  r.Add("/static/", Methods::Any, page(&Server::handleStatic));
  r.Add("/", Methods::Any, page(&Server::handleMap));
  r.Add("/logbook", Methods::Any, page(&Server::handleLogbook));
  r.Add("/flight", Methods::Any, page(&Server::handleFlightDetail));
  r.Add("/landings", Methods::Any, page(&Server::handleLandings));
  r.Add("/settings", Methods::Any, page(&Server::handleSettings));
  r.Add("/api/live", Methods::Any, page(&Server::handleLiveAPI));
  r.Add("/api/start-recording", Methods::Post, page(&Server::handleStartRecording));
  r.Add("/api/end-flight", Methods::Post, page(&Server::handleEndFlight));
  r.Add("/api/set-registration", Methods::Post, page(&Server::handleSetRegistration));
  r.Add("/api/set-callsign", Methods::Post, page(&Server::handleSetCallsign));
  r.Add("/api/set-flight-rules", Methods::Post, page(&Server::handleSetFlightRules));
  r.Add("/api/set-remarks", Methods::Post, page(&Server::handleSetRemarks));
  r.Add("/api/xplane/settings", Methods::GetOrPost, page(&Server::handleXPlaneSettings));
  r.Add("/api/xplane/browse", Methods::Post, page(&Server::handleXPlaneBrowse));
  r.Add("/api/appearance/settings", Methods::GetOrPost, page(&Server::handleAppearanceSettings));
  r.Add("/api/flights/paths", Methods::Any, page(&Server::handleFlightPaths));
  r.Add("/api/switch-sim", Methods::Post, page(&Server::handleSwitchSim));
  r.Add("/api/dismiss-sim-prompt", Methods::Post, page(&Server::handleDismissSimPrompt));
  r.Add("/api/flights/delete", Methods::Post, page(&Server::handleDeleteFlight));
  r.Add("/api/flights/update", Methods::Post, page(&Server::handleUpdateFlight));
  r.Add("/api/flights/restore", Methods::Post, page(&Server::handleRestoreFlight));
  r.Add("/api/logbook/totals", Methods::Get, page(&Server::handleLogbookTotals));
  r.Add("/export/csv", Methods::Any, page(&Server::handleExportCSV));
  r.Add("/export/gpx", Methods::Any, page(&Server::handleExportGPX));
  r.Add("/export/kml", Methods::Any, page(&Server::handleExportKML));
  return r;
}

HandlerFunc Server::Handler() { return RouteTable({Routes()}).Handler(); }

std::optional<Preferences> Server::preferences() const {
  if (!sync_) return std::nullopt;
  return sync_->StoredPreferences();
}

std::string Server::GetAppearance(std::string_view key, std::string_view def) const {
  return preferenceOr(preferences().value_or(Preferences{}), key, def);
}

const Server::PageLanguage& Server::pageLanguage(std::string_view code) const {
  if (auto chosen = languages_.find(code); chosen != languages_.end()) return chosen->second;
  return languages_.find(localizer_.Lang())->second;
}

// Static files ---------------------------------------------------------------------------------

namespace {

std::string_view contentTypeFor(std::string_view name) {
  auto dot = name.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".png") return "image/png";
  if (ext == ".ico") return "image/vnd.microsoft.icon";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".json") return "application/json";
  if (ext == ".html") return "text/html; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace

void Server::handleStatic(const httplib::Request& req, httplib::Response& res) {
  constexpr std::string_view prefix = "/static/";
  if (!req.path.starts_with(prefix)) return writeError(res, 404, "404 page not found");
  // Only the exact names of the embedded folder exist: "..", empty segments and folder names
  // match nothing, so no request can reach outside it.
  std::string_view rest = std::string_view(req.path).substr(prefix.size());
  auto file = rest.empty() ? std::nullopt : embeddedFile(fmt::format("static/{}", rest));
  if (!file) return writeError(res, 404, "404 page not found");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Cache-Control", "no-cache");
  // The content lives as long as the process, so it is handed out without a copy; scripts and
  // styles in the form compressed at build time when the browser takes it.
  std::string_view data = *file;
  if (auto packed = embeddedZstd(fmt::format("static/{}", rest))) {
    res.set_header("Vary", "Accept-Encoding");
    if (acceptsZstd(req.get_header_value("Accept-Encoding"))) {
      res.set_header("Content-Encoding", std::string(kAnswerEncoding));
      data = *packed;
    }
  }
  res.set_content_provider(data.size(), std::string(contentTypeFor(rest)),
                           [data](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return sink.write(data.data() + offset, std::min(length, data.size() - offset));
                           });
}

// Guard ----------------------------------------------------------------------------------------

namespace {

// The port after the last colon of an authority ("127.0.0.1:19870", "[::1]:80"), 80 when it
// names none; nullopt when the text after the colon is not a port.
std::optional<int> authorityPort(std::string_view authority) {
  auto colon = authority.rfind(':');
  if (colon == std::string_view::npos || authority.find(']', colon) != std::string_view::npos) return 80;
  std::string_view digits = authority.substr(colon + 1);
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  int port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  return port;
}

}  // namespace

std::string_view refusalText(int status) {
  switch (status) {
    case 400:
      return "invalid request";
    case 411:
      return "length required";
    case 413:
      return "request body too large";
    case 414:
      return "request URI too long";
    default:
      return "request refused";
  }
}

bool isOwnOrigin(std::string_view origin, std::string_view host) {
  constexpr std::string_view kScheme = "http://";
  if (!origin.starts_with(kScheme)) return false;
  const std::string_view authority = origin.substr(kScheme.size());
  // The whole name up to the port: "http://localhost.evil.example" is someone else.
  const std::string_view name = authority.substr(0, authority.find(':'));
  if (name != "localhost" && name != "127.0.0.1") return false;
  const auto own = authorityPort(host);
  const auto claimed = authorityPort(authority);
  return own && claimed && *own == *claimed;
}

bool isLoopbackHost(std::string_view host) {
  std::string_view name = host, port;
  if (host.starts_with("[")) {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(0, close + 1);
    std::string_view after = host.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
    }
  } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    if (port.empty()) return false;
  }
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) || port.size() > 5)
    return false;
  const std::string lower = text::asciiLower(name);
  return lower == "localhost" || lower == "127.0.0.1" || lower == "[::1]";
}

HandlerFunc csrfGuard(HandlerFunc next) {
  return [next = std::move(next)](const httplib::Request& req, httplib::Response& res) {
    std::string host = req.get_header_value("Host");
    if (!isLoopbackHost(host)) {
      log::warning("connector: rejected request for a non-loopback host",
                   {{"host", host}, {"path", req.path}, {"method", req.method}});
      return writeError(res, 403, "host not allowed");
    }
    if (req.method == "GET" || req.method == "HEAD" || req.method == "OPTIONS") return next(req, res);
    if (!req.path.starts_with("/api/")) return next(req, res);
    std::string site = req.get_header_value("Sec-Fetch-Site");
    if (!site.empty()) {
      if (site == "same-origin" || site == "none") return next(req, res);
      log::warning("connector CSRF: rejected non-same-origin request",
                   {{"sec_fetch_site", site}, {"path", req.path}, {"method", req.method}});
      return writeError(res, 403, "cross-origin request rejected");
    }
    std::string origin = req.get_header_value("Origin");
    if (origin.empty()) {
      log::warning("connector CSRF: rejected request with no Origin and no Sec-Fetch-Site",
                   {{"path", req.path}, {"method", req.method}});
      return writeError(res, 403, "missing origin proof");
    }
    if (!isOwnOrigin(origin, host)) {
      log::warning("connector CSRF: rejected cross-origin request",
                   {{"origin", origin}, {"path", req.path}, {"method", req.method}});
      return writeError(res, 403, "cross-origin request rejected");
    }
    next(req, res);
  };
}

namespace {

// The library's workers, counting the connections they hold, so that the moment the last one in
// flight has been answered is known.
class CountingWorkers : public httplib::TaskQueue {
 public:
  CountingWorkers(std::size_t threads, std::function<void()> atRest) : atRest_(std::move(atRest)), workers_(threads) {}
  void enqueue(std::function<void()> connection) override {
    inFlight_.fetch_add(1);
    workers_.enqueue([this, connection = std::move(connection)] {
      connection();
      if (inFlight_.fetch_sub(1) == 1 && atRest_) atRest_();
    });
  }
  void shutdown() override { workers_.shutdown(); }

 private:
  std::function<void()> atRest_;
  std::atomic<std::size_t> inFlight_{0};
  httplib::ThreadPool workers_;  // last: its shutdown joins workers that use the members above
};

}  // namespace

void mount(httplib::Server& http, HandlerFunc handler, std::function<void()> atRest) {
  auto shared = std::make_shared<HandlerFunc>(std::move(handler));
  auto all = [shared](const httplib::Request& req, httplib::Response& res) {
    (*shared)(req, res);
    compressAnswer(req, res);
  };
  // httplib routes by method; every method goes to the one handler, which routes by path.
  http.Get(".*", all);
  http.Post(".*", all);
  http.Put(".*", all);
  http.Patch(".*", all);
  http.Delete(".*", all);
  http.Options(".*", all);
  http.set_payload_max_length(kMaxRequestBody);
  // httplib gives each open connection a worker for as long as it stays open, idle keep-alive
  // included. Browser tabs polling the live status keep several connections each, and with the
  // library's default of eight workers later connections queued behind idle ones for seconds.
  http.new_task_queue = [atRest = std::move(atRest)] { return new CountingWorkers(kWorkerThreads, atRest); };
  // Connections reach the server through the header gate, which waits for a whole request head
  // before passing one on; a second request on the same connection would not pass the gate, so
  // each connection carries one request.
  http.set_keep_alive_max_count(1);
  // Answers are small and written in pieces; without this, Nagle's algorithm and the browser's
  // delayed acknowledgement hold each one back by tens of milliseconds.
  http.set_tcp_nodelay(true);
  // Requests the library refuses before any handler sees them (a POST without a length, a body
  // past the limit, a broken request line) get a text answer like every other refusal.
  http.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    writeError(res, res.status, refusalText(res.status));
    return httplib::Server::HandlerResponse::Handled;
  }));
  http.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unknown fault";
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    log::error("web handler failed", {{"error", what}, {"path", req.path}});
    writeError(res, 500, "Internal error");
  });
}

}  // namespace vorna::web
