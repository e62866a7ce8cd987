/*
 * Fetches the latest SimBrief flight plan for a user over HTTP and turns its JSON into a
 * logbook::SimBriefOFP. FetchLatest answers from a cache keyed by id when it may; otherwise it
 * waits for the rate limit and calls fetchOnce, which sorts failures into error kinds that decide
 * whether a second attempt is made. parseOFP is strict about the document's shape but lenient
 * about single values, which fall back to empty text or 0. The cache and the rate limit have
 * separate mutexes, and neither is held during a request.
 */
#include "simbrief/client.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <map>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/json_io.h"
#include "core/log.h"
#include "http/json_answer.h"

namespace vorna::simbrief {

namespace {

// The class text leads the message for readers; fetchOnce and FetchLatest decide by the kind, so
// both must agree.
Error classed(std::string_view cls, std::string_view detail, ErrorKind kind) {
  return Error(std::string(cls) + ": " + std::string(detail), kind);
}

// Percent-encodes everything but the unreserved characters, so an identifier cannot add query keys
// or end the URL.
std::string queryEscape(std::string_view s) {
  // Bytes are taken as unsigned because std::isalnum is undefined for negative values. A space
  // becomes %20, and a two-byte UTF-8 letter becomes two escapes.
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The member `key` of `obj` as an object section: absent or null give an empty one.
Result<const nlohmann::json*> section(const nlohmann::json& obj, const char* key) {
  // Static because callers keep the returned pointer after this function ends.
  static const nlohmann::json kEmpty = nlohmann::json::object();
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return &kEmpty;
  if (!it->is_object()) return fail(fmt::format("\"{}\" is not an object", key), ErrorKind::Invalid);
  return &*it;
}

std::string flex(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? std::string() : flexString(*it);
}

}  // namespace

// Brings a value to one text form, so "350", 350 and 350.0 all read as "350". Empty objects and
// arrays count as no value, like null.
std::string flexString(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return {};
    case nlohmann::json::value_t::string:
      return v.get<std::string>();
    case nlohmann::json::value_t::number_integer:
      return std::to_string(v.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return std::to_string(v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: {
      const double d = v.get<double>();
      // The bound keeps the cast inside the int64 range, which ends near 9.22e18; casting a larger
      // double would be undefined.
      if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18) {
        return std::to_string(static_cast<std::int64_t>(d));
      }
      std::string out;
      if (std::isfinite(d)) json::appendNumber(out, d);
      return out;
    }
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::array:
      return v.empty() ? std::string() : v.dump();
    default:
      return v.dump();
  }
}

// The whole text must be one integer: "12kt", " 12", "2.5" and out-of-range numbers all give 0, so
// callers cannot tell a bad value from a real zero. The plus sign is removed first because
// std::from_chars does not accept it.
std::int64_t atoi(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size() || s.empty()) return 0;
  return v;
}

// Same all-or-nothing rule as atoi. The finite check is needed because std::from_chars accepts
// "inf" and "nan".
double atof(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size() || s.empty() || !std::isfinite(v)) return 0;
  return v;
}

Result<logbook::SimBriefOFP> parseOFP(std::string_view body, Instant now) {
  auto parsed = http::decodeJSONObject(body);
  if (!parsed) return fail(wrap("json unmarshal", parsed.error()));
  const nlohmann::json& doc = *parsed;

  const char* names[] = {"fetch",    "params",  "general", "origin", "destination", "alternate",
                         "aircraft", "weights", "fuel",    "times",  "weather",     "navlog"};
  // These pointers lead into `parsed` or to the static empty object, so `parsed` must outlive
  // them. A section of the wrong type fails here, before the status is looked at.
  std::map<std::string, const nlohmann::json*> s;
  for (const char* name : names) {
    auto sec = section(doc, name);
    if (!sec) return fail(wrap("json unmarshal", sec.error()));
    s[name] = *sec;
  }
  std::vector<const nlohmann::json*> fixes;
  if (auto it = s["navlog"]->find("fix"); it != s["navlog"]->end() && !it->is_null()) {
    if (!it->is_array()) return fail("json unmarshal: \"fix\" is not a list", ErrorKind::Invalid);
    for (const auto& f : *it) {
      if (f.is_null()) continue;
      if (!f.is_object()) return fail("json unmarshal: a navlog fix is not an object", ErrorKind::Invalid);
      fixes.push_back(&f);
    }
  }

  // A missing status reads as empty and fails too. The NotFound kind lets fetchOnce tell this from
  // a malformed document.
  const std::string status = flex(*s["fetch"], "status");
  if (status != "Success") return fail(classed(kErrStatus, status, ErrorKind::NotFound));

  const auto& g = *s["general"];
  const auto& times = *s["times"];
  const auto& weights = *s["weights"];
  const auto& fuel = *s["fuel"];
  logbook::SimBriefOFP o;
  o.SimBriefID = flex(*s["params"], "request_id");
  o.FetchedAt = now;
  o.Origin = flex(*s["origin"], "icao_code");
  o.Destination = flex(*s["destination"], "icao_code");
  o.Alternate = flex(*s["alternate"], "icao_code");
  o.Route = flex(g, "route");
  o.Distance = atoi(flex(g, "gc_distance"));
  o.AircraftICO = flex(*s["aircraft"], "icaocode");
  o.Airline = flex(g, "icao_airline");
  o.FlightNumber = flex(g, "icao_airline") + flex(g, "flight_number");
  o.CostIndex = atoi(flex(g, "costindex"));
  // Feet to flight level by integer division: 35000 gives 350, and so does 35050.
  o.CruiseFL = atoi(flex(g, "initial_altitude")) / 100;
  o.CruiseMach = atof(flex(g, "cruise_mach"));
  o.CruiseIAS = atoi(flex(g, "cruise_tas"));
  o.ZFW = atoi(flex(weights, "est_zfw"));
  o.TOW = atoi(flex(weights, "est_tow"));
  o.LDW = atoi(flex(weights, "est_ldw"));
  o.Payload = atoi(flex(weights, "payload"));
  o.FuelBlock = atoi(flex(fuel, "plan_ramp"));
  o.FuelTrip = atoi(flex(fuel, "enroute_burn"));
  o.FuelReserve = atoi(flex(fuel, "reserve"));
  o.FuelAlternate = atoi(flex(fuel, "alternate_burn"));
  o.FuelContingency = atoi(flex(fuel, "contingency"));
  o.FuelTaxi = atoi(flex(fuel, "taxi"));
  // The division drops the remainder: 5430 becomes 90.
  o.TimeBlock = atoi(flex(times, "est_block")) / 60;
  o.TimeFlight = atoi(flex(times, "est_time_enroute")) / 60;
  o.TimeTaxiOut = atoi(flex(times, "taxi_out")) / 60;
  o.TimeTaxiIn = atoi(flex(times, "taxi_in")) / 60;
  o.DepMETAR = flex(*s["weather"], "orig_metar");
  o.ArrMETAR = flex(*s["weather"], "dest_metar");
  o.PlannedDepRunway = flex(*s["origin"], "plan_rwy");
  o.PlannedArrRunway = flex(*s["destination"], "plan_rwy");
  o.SID = flex(g, "sid_ident");
  o.STAR = flex(g, "star_ident");
  o.PlannedApproachType = flex(g, "approach_ident");
  for (const nlohmann::json* f : fixes) {
    const std::string ident = flex(*f, "ident");
    // Top of climb and top of descent mark the vertical profile, not fixes of the route.
    if (ident == "TOC" || ident == "TOD") continue;
    logbook::OFPWaypoint w;
    w.Ident = ident;
    w.Name = flex(*f, "name");
    w.Type = flex(*f, "type");
    w.Latitude = atof(flex(*f, "pos_lat"));
    w.Longitude = atof(flex(*f, "pos_long"));
    w.Airway = flex(*f, "via_airway");
    w.FL = atoi(flex(*f, "altitude_feet")) / 100;
    w.WindDir = atoi(flex(*f, "wind_dir"));
    w.WindSpd = atoi(flex(*f, "wind_spd"));
    w.OAT = atoi(flex(*f, "oat"));
    o.Waypoints.push_back(std::move(w));
  }
  return o;
}

Client::Client(ClientConfig config) : config_(std::move(config)) {
  if (!config_.http) {
    http::ClientOptions o;
    o.timeout = kRequestTimeout;
    config_.http = std::make_shared<http::Client>(o);
  }
}

// Used for cache ages only; the rate limit reads the real clock because it really sleeps.
std::chrono::steady_clock::time_point Client::now() const {
  return config_.clock ? config_.clock() : std::chrono::steady_clock::now();
}

// A fetch already under way can still store its plan afterwards. The rate limit is not reset.
void Client::ClearCache() {
  std::lock_guard lock(mu_);
  cache_.clear();
}

// Goes through the cache, so an id with a fresh entry passes without a request.
Result<void> Client::Validate(const std::string& id) {
  auto r = FetchLatest(id, false);
  if (!r) return fail(r.error());
  return {};
}

void Client::waitForRateLimit() {
  // Held through the sleep on purpose: later callers queue here and then see the updated
  // `lastCall_`. With a two-second interval, three simultaneous first calls leave at about 0, 2
  // and 4 seconds.
  std::lock_guard lock(rateMu_);
  if (lastCall_) {
    const auto due = *lastCall_ + config_.minInterval;
    const auto t = std::chrono::steady_clock::now();
    if (t < due) std::this_thread::sleep_for(due - t);
  }
  lastCall_ = std::chrono::steady_clock::now();
}

Result<logbook::SimBriefOFP> Client::fetchOnce(const std::string& url) {
  http::Request req;
  req.url = url;
  req.deadline = kRequestTimeout;
  req.maxBodyBytes = kMaxPlanBytes;
  auto res = config_.http->Do(req);
  if (!res) {
    const Error& e = res.error();
    // A cancelled request is reported as a timeout, so FetchLatest retries it as well.
    if (e.Is(ErrorKind::Timeout) || e.Is(ErrorKind::Cancelled)) {
      return fail(classed(kErrTimeout, e.message, ErrorKind::Timeout));
    }
    return fail(classed(kErrUpstream, e.message, ErrorKind::Unavailable));
  }
  if (res->status == 404) return fail(classed(kErrNotFound, "HTTP 404", ErrorKind::NotFound));
  // Statuses other than 200 and 404 become Unavailable, which FetchLatest retries once.
  if (res->status != 200)
    return fail(classed(kErrUpstream, fmt::format("HTTP {}", res->status), ErrorKind::Unavailable));
  auto ofp = parseOFP(res->body, std::chrono::system_clock::now());
  if (!ofp) {
    if (ofp.error().Is(ErrorKind::NotFound))
      return fail(classed(kErrNotFound, ofp.error().message, ErrorKind::NotFound));
    return fail(classed(kErrMalformed, ofp.error().message, ErrorKind::Invalid));
  }
  // Checked here rather than in parseOFP, so a plan without both airports is never cached.
  if (ofp->Origin.empty() || ofp->Destination.empty()) {
    return fail(classed(kErrNotFound, "empty OFP (no origin/destination)", ErrorKind::NotFound));
  }
  return ofp;
}

// `force` skips only the cache lookup: the rate limit still applies, and the result replaces the
// cached plan.
Result<logbook::SimBriefOFP> Client::FetchLatest(const std::string& id, bool force) {
  if (id.empty()) return fail(std::string(kErrNotConfigured));
  if (!force) {
    std::lock_guard lock(mu_);
    auto it = cache_.find(id);
    if (it != cache_.end() && now() - it->second.at < config_.cacheTTL) return it->second.ofp;
  }
  // "123456" is sent as userid, "pilot1" as username.
  const std::string url = config_.baseURL + "/api/xml.fetcher.php?" + (allDigits(id) ? "userid" : "username") + "=" +
                          queryEscape(id) + "&json=1";
  log::debug("fetching SimBrief OFP", {{"url", url}});

  waitForRateLimit();
  auto ofp = fetchOnce(url);
  // Not-found and malformed answers return at once. The retry waits for the rate limit again, so
  // it can block for another interval.
  if (!ofp && (ofp.error().Is(ErrorKind::Timeout) || ofp.error().Is(ErrorKind::Unavailable))) {
    log::warning("SimBrief transient failure, retrying once", {{"error", ofp.error()}});
    waitForRateLimit();
    ofp = fetchOnce(url);
  }
  // A failed fetch leaves an older cache entry untouched.
  if (!ofp) return ofp;

  {
    std::lock_guard lock(mu_);
    cache_[id] = CacheEntry{*ofp, now()};
  }
  std::string route = ofp->Route;
  // Shortens the logged copy only; the returned plan keeps its full route.
  if (route.size() > 60) route = route.substr(0, 60) + "...";
  log::info(
      "SimBrief OFP imported",
      {{"origin", ofp->Origin}, {"destination", ofp->Destination}, {"aircraft", ofp->AircraftICO}, {"route", route}});
  return ofp;
}

}  // namespace vorna::simbrief
