// The live status object and the recorder controls the pages post to.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include "aviation/aircraft.h"
#include "core/log.h"
#include "web/preferences_file.h"
#include "web/respond.h"
#include "web/server.h"

namespace vorna::web {

namespace {

// Decodes {"<key>": text} from the body; answers 400 "invalid request" when it does not decode.
std::optional<std::string> bodyText(const httplib::Request& req, httplib::Response& res, const char* key) {
  auto body = decodeBody(req);
  std::optional<std::string> text = body ? textMember(*body, key) : std::nullopt;
  if (!text) writeError(res, 400, "invalid request");
  return text;
}

constexpr std::array<std::string_view, 33> kStudioNames = {
    "tfdi", "pmdg", "fslabs", "flightfactor", "flight factor", "inibuilds", "ini builds", "inisimulations",
    "ini simulations", "flybywire", "fly by wire", "asobo", "aerosoft", "just flight", "carenado", "milviz",
    "leonardo", "qualitywings", "quality wings", "captain sim", "toliss", "x-crafts", "xcrafts", "ssg",
    "headwind", "magknight", "working title", "orbx", "got friends", "dc designs", "simworks", "salty",
    "horizon"};

std::string lowerCase(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The ICAO code, followed by the type's name when that adds something and names no add-on studio.
std::string aircraftLabel(const sim::Frame& f) {
  auto id = aviation::aircraft::ParseMSFS("", f.AircraftType, f.AircraftModel, f.AircraftReg);
  const auto& t = id.type;
  if (t.Name.empty() || t.Name == t.ICAOCode) return t.ICAOCode;
  std::string name = lowerCase(t.Name);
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

void Server::handleLiveAPI(const httplib::Request&, httplib::Response& res) {
  nlohmann::ordered_json j;
  std::string simName = status_ ? status_->SimName() : std::string();
  j["connected"] = !simName.empty();
  j["flight_state"] = status_ ? status_->FlightState() : 0;
  j["phase"] = status_ ? status_->CurrentPhase() : std::string();
  j["sim_name"] = simName;
  std::optional<sim::Frame> frame = status_ ? status_->LastFrame() : std::nullopt;
  sim::Frame f = frame.value_or(sim::Frame{});
  j["lat"] = f.Latitude;
  j["lon"] = f.Longitude;
  j["alt"] = f.Altitude;
  j["hdg"] = f.Heading;
  j["gs"] = f.GroundSpeed;
  j["ias"] = f.IndicatedAirspeed;
  j["vs"] = f.VerticalSpeed;
  j["on_ground"] = f.OnGround;
  j["is_paused"] = f.IsPaused;
  j["sim_rate"] = f.SimRate;
  j["aircraft_type"] = frame ? aircraftLabel(f) : std::string();
  j["aircraft_reg"] = f.AircraftReg;
  j["callsign"] = f.Callsign;

  // The trail goes in after the object is encoded (below), from text kept between polls.
  std::string trail;
  if (status_) {
    if (auto points = status_->Trail(); !points.empty()) trail = liveTrail_.Render(points);
  }
  auto prefs = preferences();
  j["simbrief_configured"] = prefs && !prefs->simbriefID.empty();
  if (status_) {
    if (auto plan = status_->GetOFP()) {
      nlohmann::ordered_json o;
      o["origin"] = plan->Origin;
      o["destination"] = plan->Destination;
      o["flight"] = plan->FlightNumber;
      o["route"] = plan->Route;
      o["block_time"] = plan->TimeBlock;
      o["flight_time"] = plan->TimeFlight;
      if (!plan->Waypoints.empty()) {
        auto& wps = o["waypoints"] = nlohmann::ordered_json::array();
        for (const auto& w : plan->Waypoints)
          wps.push_back({{"ident", w.Ident}, {"lat", w.Latitude}, {"lon", w.Longitude}, {"fl", w.FL}});
      }
      j["ofp"] = std::move(o);
    }
    if (auto reg = status_->GetRegistrationOverride(); !reg.empty()) j["reg_override"] = reg;
    if (auto cs = status_->GetCallsignOverride(); !cs.empty()) j["callsign_override"] = cs;
    if (double rate = status_->LastTouchdownRate(); rate != 0) j["touchdown_rate"] = rate;
  }
  j["flight_rules"] = status_ ? status_->GetFlightRules() : std::string();
  j["parked_countdown"] = status_ ? status_->ParkedCountdown() : 0;
  j["remarks"] = status_ ? status_->GetRemarks() : std::string();
  if (auto photo = lookupOrTriggerPhoto(photoRegistration(), deriveAirlineICAO()); !photo.empty()) j["aircraft_photo"] = photo;
  bool saved = false;
  if (status_) {
    Instant at = status_->LastFlightSavedAt();
    saved = !isZero(at) && std::chrono::system_clock::now() - at < std::chrono::seconds(30) &&
            status_->UnsavedFlights() == 0;
  }
  j["last_flight_saved"] = saved;
  if (std::int64_t unsaved = status_ ? status_->UnsavedFlights() : 0; unsaved > 0) j["unsaved_flights"] = unsaved;
  if (std::string damage = db_ ? db_->Damage() : std::string(); !damage.empty()) j["logbook_damaged"] = damage;
  j["navdata"] = navdataJSON(status_ ? status_->NavdataStatus() : NavdataStatus{});
  if (status_ && status_->AutoRecordTriggered()) j["auto_record_started"] = true;
  j["data_stale"] = status_ && status_->IsDataStale();
  auto [otherName, dismissed] = status_ ? status_->OtherSimAvailable() : std::pair<std::string, bool>{};
  j["other_sim_available"] = !otherName.empty();
  if (!otherName.empty()) {
    j["other_sim_name"] = otherName;
    if (dismissed) j["other_sim_dismissed"] = true;
  }
  res.set_header("Cache-Control", "no-cache");
  std::string body = encodeJSON(j);
  if (!trail.empty()) {
    // Its place is before the first key that always follows it. A quote inside a text is escaped,
    // so this sequence can only be that key.
    constexpr std::string_view next = ",\"simbrief_configured\":";
    body.insert(body.find(next), ",\"trail\":" + trail);
  }
  body += '\n';
  res.set_content(std::move(body), "application/json");
}

// Recorder controls --------------------------------------------------------------------------

void Server::handleStartRecording(const httplib::Request& req, httplib::Response& res) {
  if (!requirePOST(req, res)) return;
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
  TriggerPhotoFetch(*reg, deriveAirlineICAO());
  writeOK(res);
}

void Server::handleSetCallsign(const httplib::Request& req, httplib::Response& res) {
  if (!requirePOST(req, res)) return;
  auto callsign = bodyText(req, res, "callsign");
  if (!callsign) return;
  if (status_) status_->SetCallsignOverride(*callsign);
  TriggerPhotoFetch(photoRegistration(), deriveAirlineICAO());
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
  auto prefs = preferences();
  if (!prefs) return writeError(res, 503, "settings cannot be stored: no settings file");
  std::optional<bool> autoRecord;
  for (auto& [key, value] : changes) {
    if (key->name == "auto_record") autoRecord = value != "false";
    (*prefs).*key->field = std::move(value);
  }
  if (auto saved = sync_->SavePreferences(*prefs); !saved) {
    log::error("failed to save preferences", {{"error", saved.error()}});
    return writeError(res, 500, saved.error().message);
  }
  if (autoRecord && status_) status_->SetAutoRecord(*autoRecord);
  writeOK(res);
}

}  // namespace vorna::web
