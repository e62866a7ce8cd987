#pragma once
// The local web interface: the Server record with everything its handlers read, its route table,
// and the request guard that every request passes before routing.

#include <httplib.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/error.h"
#include "http/services.h"
#include "logbook/entry.h"
#include "web/access.h"
#include "web/i18n.h"
#include "web/live_trail.h"
#include "web/paths.h"
#include "web/photos.h"
#include "web/routes.h"
#include "web/status.h"
#include "web/templates.h"
#include "web/totals_cache.h"

namespace vorna::updater {
class Updater;
}
namespace vorna::aviation::airport {
class DB;
}

namespace vorna::web {

enum class TrackFormat;

// The native folder picker: the chosen folder, none when the user cancelled, or an error.
using FolderPicker =
    std::function<Result<std::optional<std::string>>(const std::string& title, const std::string& startDir)>;
// The apt.dat file inside an X-Plane installation folder, empty when there is none.
using AptDatFinder = std::function<std::string(const std::string& root)>;

struct ServerConfig {
  std::string SimConnectAddr;  // as the connector reports it, "127.0.0.1:5111 (auto)" when not given
  int WebPort = 19870;         // the configured first port
  std::string DBPath;

  // Outside addresses the pages link to or that the browser loads from (never the server).
  std::string Website = "https://vornalog.app";
  std::string MapTilesDark = "https://{s}.basemaps.cartocdn.com/dark_all/{z}/{x}/{y}{r}.png";
  std::string MapTilesLight = "https://{s}.basemaps.cartocdn.com/light_all/{z}/{x}/{y}{r}.png";
  // The live map's basemaps; the templates take zoom, row, column.
  std::string MapPageTilesDark =
      "https://server.arcgisonline.com/ArcGIS/rest/services/Canvas/World_Dark_Gray_Base/MapServer/tile/{z}/{y}/{x}";
  std::string MapPageTilesLight =
      "https://server.arcgisonline.com/ArcGIS/rest/services/Canvas/World_Light_Gray_Base/MapServer/tile/{z}/{y}/{x}";
  std::string MapPageAttribution = "Tiles &copy; Esri &mdash; Esri, HERE, Garmin, &copy; OpenStreetMap contributors";
  // The aircraft photo service and the product site named in its User-Agent.
  std::string PhotoServiceURL = http::kDefaultPhotosBaseURL;

  // Flights the downloads read from the logbook at a time.
  int ExportPageSize = 500;

  // The X-Plane path setting's helpers; when one is absent its feature answers as unavailable.
  FolderPicker pickFolder{};
  AptDatFinder findAptDatInRoot{};
  std::function<std::string()> discoverXPlaneAptDat{};  // the apt.dat found without a setting, or empty
};

// Largest request body accepted; the biggest legitimate one is a 255-byte remark.
inline constexpr std::size_t kMaxRequestBody = 64 * 1024;

class Server {
 public:
  // The pages' and the recorder controls' routes; the online services contribute their own.
  web::Routes Routes();
  // These routes alone behind the request guard, as the tests and benchmarks of the pages serve them.
  HandlerFunc Handler();

  const Localizer& localizer() const { return localizer_; }
  const std::string& Version() const { return version_; }

  // Starts a background photo lookup for the aircraft (the plan endpoints call this).
  void TriggerPhotoFetch(const std::string& registration, const std::string& airline);
  // Waits until no photo lookup runs; false when `limit` passed first.
  bool WaitForPhotoLookups(std::chrono::milliseconds limit);

  // The stored preference of that JSON key ("icon_style", "hours_format", ...), or `def` when unset.
  std::string GetAppearance(std::string_view key, std::string_view def) const;

 private:
  friend Result<std::shared_ptr<Server>> newServer(std::shared_ptr<FlightStore>, std::shared_ptr<StatusProvider>,
                                                   std::string, std::shared_ptr<updater::Updater>,
                                                   std::shared_ptr<SyncAccess>, std::string, ServerConfig,
                                                   std::shared_ptr<const aviation::airport::DB>);
  Server(Localizer localizer) : localizer_(std::move(localizer)) {}

  // A language's texts as the pages use them: the localizer and its nested template texts.
  struct PageLanguage {
    Localizer localizer;
    kainjow::mustache::data texts;  // {"T": the localizer's texts}
  };
  // The language of this code, else the one the connector started with.
  const PageLanguage& pageLanguage(std::string_view code) const;

  std::optional<Preferences> preferences() const;
  kainjow::mustache::data frame(std::string_view activeTab) const;
  std::string translated(const std::string& key, const std::string& fallback) const;
  // The cached photo of this aircraft, or "" while (or after starting) its lookup.
  std::string lookupOrTriggerPhoto(const std::string& registration, const std::string& airline);
  // The recorder and connector state at one moment; the empty record without a recorder.
  LiveStatus liveStatus(AutoRecordNotice notice) const;
  // The airline flown: the plan's, else the callsign override's or the simulator callsign's prefix.
  static std::string deriveAirlineICAO(const LiveStatus& live);
  void renderPage(httplib::Response& res, const std::string& name, const kainjow::mustache::data& page) const;
  // The 404 page in the product's layout, for a page address that names nothing.
  void renderNotFound(httplib::Response& res) const;

  // Pages.
  void handleMap(const httplib::Request&, httplib::Response&);
  void handleLogbook(const httplib::Request&, httplib::Response&);
  void handleFlightDetail(const httplib::Request&, httplib::Response&);
  void handleLandings(const httplib::Request&, httplib::Response&);
  void handleSettings(const httplib::Request&, httplib::Response&);
  void handleExportCSV(const httplib::Request&, httplib::Response&);
  void handleExportGPX(const httplib::Request&, httplib::Response&);
  void handleExportKML(const httplib::Request&, httplib::Response&);
  void exportTrack(const httplib::Request&, httplib::Response&, TrackFormat format) const;
  bool exportView(const httplib::Request& req, httplib::Response& res, logbook::FlightFilter& out) const;
  void handleStatic(const httplib::Request&, httplib::Response&);

  // Live status and recorder controls.
  void handleLiveAPI(const httplib::Request&, httplib::Response&);
  void handleStartRecording(const httplib::Request&, httplib::Response&);
  void handleEndFlight(const httplib::Request&, httplib::Response&);
  void handleSetRegistration(const httplib::Request&, httplib::Response&);
  void handleSetCallsign(const httplib::Request&, httplib::Response&);
  void handleSetFlightRules(const httplib::Request&, httplib::Response&);
  void handleSetRemarks(const httplib::Request&, httplib::Response&);
  void handleSwitchSim(const httplib::Request&, httplib::Response&);
  void handleDismissSimPrompt(const httplib::Request&, httplib::Response&);
  void handleDeleteFlight(const httplib::Request&, httplib::Response&);
  void handleUpdateFlight(const httplib::Request&, httplib::Response&);
  void handleRestoreFlight(const httplib::Request&, httplib::Response&);
  void handleLogbookTotals(const httplib::Request&, httplib::Response&);
  void handleAppearanceSettings(const httplib::Request&, httplib::Response&);
  void handleXPlaneSettings(const httplib::Request&, httplib::Response&);
  void handleXPlaneBrowse(const httplib::Request&, httplib::Response&);
  void handleFlightPaths(const httplib::Request&, httplib::Response&);

  std::shared_ptr<FlightStore> db_;
  std::shared_ptr<StatusProvider> status_;
  std::shared_ptr<updater::Updater> updater_;
  std::shared_ptr<SyncAccess> sync_;
  ServerConfig config_;
  std::string version_;
  std::unique_ptr<TemplateSet> tmpl_;
  std::map<std::string, PageLanguage, std::less<>> languages_;  // every supported locale
  Localizer localizer_;
  std::shared_ptr<const aviation::airport::DB> airports_;
  TrailJSON liveTrail_;
  std::shared_ptr<PhotoCache> photos_;
  TotalsCache totals_;
  FlightPathsCache overlays_;
};

// What a page says when the logbook cannot be read: on a damaged logbook, the damage and the
// backup to restore, which is what the pilot needs; otherwise no internals.
std::string readFailureText(FlightStore* db);

// Builds the server: localizer, templates, route table. Fails with "parse templates: ..." when an
// embedded template does not parse.
Result<std::shared_ptr<Server>> newServer(std::shared_ptr<FlightStore> db, std::shared_ptr<StatusProvider> status,
                                          std::string version, std::shared_ptr<updater::Updater> updater,
                                          std::shared_ptr<SyncAccess> sync, std::string lang, ServerConfig config,
                                          std::shared_ptr<const aviation::airport::DB> airports);

// The photo cache with lookups against the configured photo service.
std::shared_ptr<PhotoCache> newPhotoCache(const ServerConfig& config);

// The request guard. Refuses, before any handler runs: a Host that is not a loopback name (a page
// of another site that rebinds its own name to 127.0.0.1 would otherwise be treated as
// same-origin), and a state-changing /api/ request that cannot prove it comes from our own pages.
HandlerFunc csrfGuard(HandlerFunc next);
// Our own pages' origin: plain http, a loopback name and the port the request was sent to (the
// Host's). A page of another local web application differs in the port.
bool isOwnOrigin(std::string_view origin, std::string_view host);
bool isLoopbackHost(std::string_view host);

// The text of a refusal the HTTP library makes before routing, by status.
std::string_view refusalText(int status);

// Connections served at once; idle threads cost only their reserved stack address space.
inline constexpr std::size_t kWorkerThreads = 64;
// Routes every request method of `http` to `handler` and limits the size of request bodies.
// `atRest`, when given, runs on a worker each time the last connection in flight has been served
// (the connector hands freed memory back to the system there).
void mount(httplib::Server& http, HandlerFunc handler, std::function<void()> atRest = {});

}  // namespace vorna::web
