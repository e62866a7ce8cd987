// The live status object and the recorder controls the pages post to.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include "aviation/aircraft.h"
#include "core/json_io.h"
#include "core/log.h"
#include "text/case.h"
#include "web/preferences_file.h"
#include "web/respond.h"
#include "web/server.h"

namespace vorna::web {

namespace {

// Decodes {"<key>": text} from the body; answers 400 "invalid request" when it does not decode.
std::optional<std::string> bodyText(const httplib::Request& req, httplib::Response& res, const char* key) {
  auto body = decodeBody(req);
  std::optional<std::string> text = body ? textMember(*body, key) : std::nullopt;
  // Both failures end in the same 400: a body that does not decode, and one without the text under
  // `key`. The answer is written by then, so a caller that gets none only has to return.
  if (!text) writeError(res, 400, "invalid request");
  return text;
}

// These are searched for inside a lower-cased name, so entries must be lower case, and spellings
// with and without a space need an entry each. The array size must equal the number of entries: a
// spare slot would be an empty text, which is found in every name, and every label would shrink to
// the code.
constexpr std::array<std::string_view, 33> kStudioNames = {
    "tfdi",          "pmdg",           "fslabs",          "flightfactor", "flight factor", "inibuilds",
    "ini builds",    "inisimulations", "ini simulations", "flybywire",    "fly by wire",   "asobo",
    "aerosoft",      "just flight",    "carenado",        "milviz",       "leonardo",      "qualitywings",
    "quality wings", "captain sim",    "toliss",          "x-crafts",     "xcrafts",       "ssg",
    "headwind",      "magknight",      "working title",   "orbx",         "got friends",   "dc designs",
    "simworks",      "salty",          "horizon"};

// The ICAO code, followed by the type's name when that adds something and names no add-on studio.
std::string aircraftLabel(const sim::Frame& f) {
  auto id = aviation::aircraft::parseMSFS("", f.AircraftType, f.AircraftModel, f.AircraftReg);
  const auto& t = id.type;
  // An empty name would leave a trailing space, and a name equal to the code would read "B738
  // B738".
  if (t.Name.empty() || t.Name == t.ICAOCode) return t.ICAOCode;
  std::string name = text::asciiLower(t.Name);
  // With the code B738, the name "PMDG 737-800" gives "B738", while "737-800" gives "B738
  // 737-800".
  for (auto studio : kStudioNames)
    if (name.find(studio) != std::string::npos) return t.ICAOCode;
  return t.ICAOCode + " " + t.Name;
}

nlohmann::ordered_json navdataJSON(const NavdataStatus& n) {
  nlohmann::ordered_json j;
  j["xplane_avail"] = n.xplaneAvail;
  if (!n.xplanePath.empty()) j["xplane_path"] = n.xplanePath;
  j["msfs_avail"] = n.msfsAvail;
  j["msfs_cache_len"] = n.msfsCacheLen;
  return j;
}

}  // namespace

// Live status --------------------------------------------------------------------------------

namespace {

// Members go out in the order they were set. Each value is encoded as every other answer is: the
// writer's own number form drops the ".0" of a whole double, which the pages have always been sent.
void writeMembers(json::Writer& w, const nlohmann::ordered_json& members) {
  for (const auto& [key, value] : members.items()) {
    w.PlainKey(key);
    w.Raw(encodeJSON(value));
  }
}

nlohmann::ordered_json planJSON(const logbook::SimBriefOFP& plan) {
  nlohmann::ordered_json o;
  o["origin"] = plan.Origin;
  o["destination"] = plan.Destination;
  o["flight"] = plan.FlightNumber;
  o["route"] = plan.Route;
  o["block_time"] = plan.TimeBlock;
  o["flight_time"] = plan.TimeFlight;
  if (!plan.Waypoints.empty()) {
    // `wps` refers to the array stored inside `o`. An ordered_json object keeps its members in a
    // vector, so no key may be added to `o` while `wps` is in use, or the reference may dangle.
    auto& wps = o["waypoints"] = nlohmann::ordered_json::array();
    for (const auto& w : plan.Waypoints)
      wps.push_back({{"ident", w.Ident}, {"lat", w.Latitude}, {"lon", w.Longitude}, {"fl", w.FL}});
  }
  return o;
}

}  // namespace

// Without a status source the callers get a default LiveStatus and need no test of their own. The
// live endpoint, which sends autoRecordStarted on to the page, passes Take; the registration and
// callsign handlers, which do not look at it, pass Keep.
LiveStatus Server::liveStatus(AutoRecordNotice notice) const { return status_ ? status_->Live(notice) : LiveStatus{}; }

void Server::handleLiveAPI(const httplib::Request&, httplib::Response& res) {
  const LiveStatus live = liveStatus(AutoRecordNotice::Take);
  // A missing frame becomes a default one, so the position and speed members are sent in either
  // case. "connected" is taken from simName and does not tell whether there was a frame.
  const sim::Frame f = live.frame.value_or(sim::Frame{});

  // The aircraft, then the trail, then the flight and the connector's state.
  nlohmann::ordered_json aircraft;
  aircraft["connected"] = !live.simName.empty();
  aircraft["flight_state"] = live.flightState;
  aircraft["phase"] = live.phase;
  aircraft["sim_name"] = live.simName;
  aircraft["lat"] = f.Latitude;
  aircraft["lon"] = f.Longitude;
  aircraft["alt"] = f.Altitude;
  aircraft["hdg"] = f.Heading;
  aircraft["gs"] = f.GroundSpeed;
  aircraft["ias"] = f.IndicatedAirspeed;
  aircraft["vs"] = f.VerticalSpeed;
  aircraft["on_ground"] = f.OnGround;
  aircraft["is_paused"] = f.IsPaused;
  aircraft["sim_rate"] = f.SimRate;
  aircraft["aircraft_type"] = live.frame ? aircraftLabel(f) : std::string();
  aircraft["aircraft_reg"] = f.AircraftReg;
  aircraft["callsign"] = f.Callsign;

  nlohmann::ordered_json flight;
  auto prefs = preferences();
  flight["simbrief_configured"] = prefs && !prefs->simbriefID.empty();
  if (live.plan) flight["ofp"] = planJSON(*live.plan);
  if (!live.registrationOverride.empty()) flight["reg_override"] = live.registrationOverride;
  if (!live.callsignOverride.empty()) flight["callsign_override"] = live.callsignOverride;
  if (live.touchdownRate != 0) flight["touchdown_rate"] = live.touchdownRate;
  flight["flight_rules"] = live.flightRules;
  flight["parked_countdown"] = live.parkedCountdown;
  flight["remarks"] = live.remarks;
  // Asked on each live request. An empty result only leaves the key out of this answer, so a photo
  // found later can go out with a later one.
  if (auto photo = lookupOrTriggerPhoto(photoRegistration(live), deriveAirlineICAO(live)); !photo.empty())
    flight["aircraft_photo"] = photo;
  // True for 30 seconds after a save, and only while no flight is left unsaved: saved 12 seconds
  // ago with unsavedFlights 0 gives true, with unsavedFlights 1 false. The zero test keeps an
  // unset time from being taken for a save.
  flight["last_flight_saved"] = !isZero(live.lastFlightSavedAt) &&
                                std::chrono::system_clock::now() - live.lastFlightSavedAt < std::chrono::seconds(30) &&
                                live.unsavedFlights == 0;
  if (live.unsavedFlights > 0) flight["unsaved_flights"] = live.unsavedFlights;
  if (std::string damage = db_ ? db_->Damage() : std::string(); !damage.empty()) flight["logbook_damaged"] = damage;
  flight["navdata"] = navdataJSON(status_ ? status_->NavdataStatus() : NavdataStatus{});
  if (live.autoRecordStarted) flight["auto_record_started"] = true;
  flight["data_stale"] = live.dataStale;
  flight["other_sim_available"] = !live.otherSimName.empty();
  if (!live.otherSimName.empty()) {
    flight["other_sim_name"] = live.otherSimName;
    if (live.otherSimDismissed) flight["other_sim_dismissed"] = true;
  }

  std::string body;
  // The object is joined by hand instead of built as one JSON tree, because the trail comes from
  // Render as text and goes in through Raw as it is, between the two groups of members. An empty
  // trail leaves no key.
  json::Writer w(body);
  w.BeginObject();
  writeMembers(w, aircraft);
  if (!live.trail.empty()) {
    w.PlainKey("trail");
    w.Raw(liveTrail_.Render(live.trail));
  }
  writeMembers(w, flight);
  w.EndObject();
  body += '\n';
  res.set_header("Cache-Control", "no-cache");
  res.set_content(std::move(body), "application/json");
}

// Recorder controls --------------------------------------------------------------------------

void Server::handleStartRecording(const httplib::Request& req, httplib::Response& res) {
  if (!requirePOST(req, res)) return;
  // With no status source there is nothing to command, yet the page still gets its OK; the other
  // recorder controls keep to this too.
  if (status_) status_->StartRecording();
  writeOK(res);
}

void Server::handleEndFlight(const httplib::Request& req, httplib::Response& res) {
  if (!requirePOST(req, res)) return;
  if (status_) status_->EndFlight();
  writeOK(res);
}

void Server::handleSetRegistration(const httplib::Request& req, httplib::Response& res) {
  if (!requirePOST(req, res)) return;
  auto reg = bodyText(req, res, "registration");
  if (!reg) return;
  if (status_) status_->SetRegistrationOverride(*reg);
  TriggerPhotoFetch(*reg, deriveAirlineICAO(liveStatus(AutoRecordNotice::Keep)));
  writeOK(res);
}

void Server::handleSetCallsign(const httplib::Request& req, httplib::Response& res) {
  if (!requirePOST(req, res)) return;
  auto callsign = bodyText(req, res, "callsign");
  if (!callsign) return;
  if (status_) status_->SetCallsignOverride(*callsign);
  // Read only now, so the airline is derived from a status taken after the override was set. The
  // body holds no registration here, so that comes from the status as well.
  const LiveStatus live = liveStatus(AutoRecordNotice::Keep);
  TriggerPhotoFetch(photoRegistration(live), deriveAirlineICAO(live));
  writeOK(res);
}

void Server::handleSetFlightRules(const httplib::Request& req, httplib::Response& res) {
  if (!requirePOST(req, res)) return;
  auto rules = bodyText(req, res, "flight_rules");
  if (!rules) return;
  if (status_) status_->SetFlightRules(*rules);
  writeOK(res);
}

void Server::handleSetRemarks(const httplib::Request& req, httplib::Response& res) {
  if (!requirePOST(req, res)) return;
  auto remarks = bodyText(req, res, "remarks");
  if (!remarks) return;
  // The recorder keeps a remark to its length limit; the endpoint passes it on as sent.
  if (status_) status_->SetRemarks(*remarks);
  writeOK(res);
}

void Server::handleSwitchSim(const httplib::Request& req, httplib::Response& res) {
  if (!requirePOST(req, res)) return;
  if (status_) status_->RequestSimSwitch();
  writeOK(res);
}

void Server::handleDismissSimPrompt(const httplib::Request& req, httplib::Response& res) {
  if (!requirePOST(req, res)) return;
  if (status_) status_->DismissSimPrompt();
  writeOK(res);
}

void Server::handleDeleteFlight(const httplib::Request& req, httplib::Response& res) {
  if (!requirePOST(req, res)) return;
  auto body = decodeBody(req);
  std::optional<std::string> id = body ? textMember(*body, "id") : std::nullopt;
  if (!id || id->empty()) return writeError(res, 400, "missing flight id");
  // The explicit Result<void> gives both branches of the conditional one type. A missing logbook
  // then goes the same way as a failed delete: the cause to the log, a plain 500 to the page.
  auto done = db_ ? db_->MarkDeleted(*id) : Result<void>(fail("no logbook"));
  if (!done) {
    log::error("failed to delete flight", {{"error", done.error()}});
    return writeError(res, 500, "delete failed");
  }
  log::info("flight deleted locally", {{"flight_id", *id}});
  writeOK(res);
}

// Preferences --------------------------------------------------------------------------------

namespace {

// The keys of the appearance endpoint. Before the display choices existed an empty value meant
// "leave as stored", and the header's theme button still posts only theme_mode; the display
// choices are set whenever present, and an empty language means "as the environment says".
constexpr std::array<std::string_view, 9> kAppearanceKeys{"icon_style",   "font_zoom",     "theme_mode",
                                                          "auto_record",  "language",      "hours_format",
                                                          "time_display", "altitude_unit", "speed_unit"};

// The other five keys go on to checkPreference even when empty: "theme_mode" sent as "" keeps the
// stored theme, while "language" sent as "" replaces the stored language if the check accepts it.
bool emptyLeavesStored(std::string_view key) {
  return key == "icon_style" || key == "font_zoom" || key == "theme_mode" || key == "auto_record";
}

}  // namespace

void Server::handleAppearanceSettings(const httplib::Request& req, httplib::Response& res) {
  if (!requireGETorPOST(req, res)) return;
  if (req.method == "GET") {
    auto prefs = preferences().value_or(Preferences{});
    nlohmann::ordered_json j;
    for (auto name : kAppearanceKeys) {
      // The result is dereferenced without a test, so each name in kAppearanceKeys must also be
      // known to findPreferenceKey. `field` is a pointer to a Preferences member, which lets one
      // loop read them all.
      const PreferenceKey* key = findPreferenceKey(name);
      const std::string& value = prefs.*key->field;
      j[std::string(name)] = value.empty() ? std::string(key->fallback) : value;
    }
    return writeJSON(res, j);
  }
  auto body = decodeBody(req);
  if (!body) return writeError(res, 400, "invalid request");
  // Every value is checked before any is stored: a request with one bad value changes nothing.
  std::vector<std::pair<const PreferenceKey*, std::string>> changes;
  for (auto name : kAppearanceKeys) {
    auto it = body->find(std::string(name));
    if (it == body->end() || it->is_null()) continue;
    if (!it->is_string()) return writeError(res, 400, "invalid request");
    std::string value = it->get<std::string>();
    if (value.empty() && emptyLeavesStored(name)) continue;
    const PreferenceKey* key = findPreferenceKey(name);
    if (auto ok = checkPreference(*key, value); !ok) return writeError(res, 400, ok.error().message);
    changes.emplace_back(key, std::move(value));
  }
  // SavePreferences replaces everything stored, so the changes are laid over the full current set;
  // starting from a fresh Preferences would wipe the fields this endpoint does not handle, such as
  // simbriefID.
  auto prefs = preferences();
  if (!prefs) return writeError(res, 503, "settings cannot be stored: no settings file");
  std::optional<bool> autoRecord;
  for (auto& [key, value] : changes) {
    // Has to run before the move on the next line, which leaves `value` unspecified. Any text but
    // "false" counts as on; an empty one does not get this far, since emptyLeavesStored made the
    // loop above skip it.
    if (key->name == "auto_record") autoRecord = value != "false";
    (*prefs).*key->field = std::move(value);
  }
  if (auto saved = sync_->SavePreferences(*prefs); !saved) {
    log::error("failed to save preferences", {{"error", saved.error()}});
    return writeError(res, 500, saved.error().message);
  }
  // The recorder is told only after the save succeeded, so a failed save does not change how it
  // runs. Nothing is told when the request set no auto_record.
  if (autoRecord && status_) status_->SetAutoRecord(*autoRecord);
  writeOK(res);
}

}  // namespace vorna::web
