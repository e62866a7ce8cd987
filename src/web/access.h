#pragma once
// The two outside things every page reads: the logbook and the user's stored preferences. Narrow
// interfaces so the pages depend on what they use, not on how it is stored or synchronised.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "logbook/entry.h"
#include "logbook/landing_list.h"
#include "logbook/query.h"
#include "logbook/route.h"

namespace vorna::web {

// The logbook store as the pages use it. Deleted flights are invisible to every read.
class FlightStore {
 public:
  virtual ~FlightStore() = default;
  virtual Result<std::vector<logbook::Entry>> List(int limit, int offset) = 0;  // newest first
  // List without the bulky lists (telemetry, trails, plan, analyses): what tables of flights need.
  // A store that cannot tell the difference simply lists.
  virtual Result<std::vector<logbook::Entry>> ListSummaries(int limit, int offset) { return List(limit, offset); }
  // The newest flights as the map draws them (logbook/route.h). A store that keeps no routes
  // makes them from its summaries.
  virtual Result<std::vector<logbook::Route>> ListRoutes(int limit) {
    auto flights = ListSummaries(limit, 0);
    if (!flights) return fail(flights.error());
    return logbook::routesOf(*flights);
  }
  // The same handed to `visit` one by one, each valid only during its call.
  virtual Result<void> EachRoute(int limit, const logbook::RouteVisitor& visit) {
    auto routes = ListRoutes(limit);
    if (!routes) return fail(routes.error());
    for (const logbook::Route& r : *routes) visit(logbook::viewOf(r));
    return {};
  }
  // An unknown id fails with ErrorKind::NotFound.
  virtual Result<logbook::Entry> GetByID(const std::string& id) = 0;
  virtual Result<std::int64_t> Count() = 0;
  virtual Result<logbook::Entry> Totals() = 0;
  virtual Result<void> MarkDeleted(const std::string& id) = 0;

  // Views of the whole logbook: a page of a searched, filtered and ordered view (summary fields
  // only), the sums over a filter, and the same sums per group.
  virtual Result<std::vector<logbook::Entry>> Browse(const logbook::FlightQuery& q) = 0;
  virtual Result<logbook::LogTotals> TotalsOf(const logbook::FlightFilter& f) = 0;
  virtual Result<std::vector<logbook::GroupTotals>> TotalsBy(const logbook::FlightFilter& f, logbook::Grouping by) = 0;
  // Corrections and taking back a deletion; an unknown (or, to correct, deleted) flight fails
  // with ErrorKind::NotFound.
  virtual Result<void> UpdateFlight(const std::string& id, const logbook::FlightEdit& edit) = 0;
  virtual Result<void> RestoreDeleted(const std::string& id) = 0;
  // Where a download's next page begins: after the last flight of the page before (its date as
  // the store keeps it, RFC 3339 in whole seconds, and its id), or, for a store that cannot page by
  // position, after that many flights. Empty for the first page.
  struct ExportCursor {
    std::string date;
    std::string id;
    std::int64_t offset = 0;
  };
  // A page of the flights of a filter for a download, newest first. `detailed` adds the phase
  // timeline, the approaches and the analyses to the summary fields. This fallback pages by
  // offset and reads each flight whole for the details; the logbook store does better.
  virtual Result<std::vector<logbook::Entry>> ExportPage(const logbook::FlightFilter& f, const ExportCursor& after,
                                                         int limit, bool detailed) {
    auto page = Browse({.Filter = f, .Limit = limit, .Offset = static_cast<int>(after.offset)});
    if (!page || !detailed) return page;
    for (auto& e : *page) {
      auto full = GetByID(e.ID);
      if (full) {
        e = std::move(*full);
      } else if (!full.error().Is(ErrorKind::NotFound)) {  // deleted meanwhile: its summary is what is left
        return fail(full.error());
      }
    }
    return page;
  }
  // Every flight with a landing, oldest first, and what the landings page filters by.
  virtual Result<std::vector<logbook::LandingRow>> Landings(const logbook::LandingFilter&) {
    return fail("this logbook lists no landings");
  }
  virtual Result<logbook::LandingChoices> LandingFilterChoices() { return logbook::LandingChoices{}; }
  // A number that moves on with every change to the logbook, so answers derived from it can be
  // kept until it changes; none when the store cannot tell (then nothing is kept).
  virtual std::optional<std::uint64_t> Generation() { return std::nullopt; }
  // Empty while the logbook can be written to; otherwise why not and what to restore it from.
  virtual std::string Damage() { return {}; }
};

// The user's preferences. Empty text means "not set": the pages use their defaults.
struct Preferences {
  std::string simbriefID;
  std::string xplanePath;
  std::string iconStyle;
  std::string fontZoom;
  std::string themeMode;
  std::string autoRecord;
  // Display choices; an empty language follows -lang or the environment.
  std::string language;
  std::string hoursFormat;
  std::string timeDisplay;
  std::string altitudeUnit;
  std::string speedUnit;

  bool operator==(const Preferences&) const = default;
};

// Where the pages read and store preferences. The sync client's view (auth.json) has them only
// while the user is signed in; the settings file of the data folder (web/preferences_file.h) has
// them always.
class SyncAccess {
 public:
  virtual ~SyncAccess() = default;
  // A copy of the stored preferences, or none when there is nowhere to keep them (signed out).
  virtual std::optional<Preferences> StoredPreferences() = 0;
  // Replaces the stored preferences and saves them. An error means nothing was kept.
  virtual Result<void> SavePreferences(const Preferences& prefs) = 0;
};

}  // namespace vorna::web
