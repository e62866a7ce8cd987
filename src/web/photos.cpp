/*
 * Finds a picture address for an aircraft by registration, preferring one that shows it with a
 * given airline, and remembers what it found. A caller asks the cache, which answers at once from
 * memory or claims the key and starts a background lookup, so the address turns up only on a later
 * call. In the setup the helpers here provide for, that lookup asks the photo service over HTTP
 * and picks one entry from its JSON list. Each claimed key has to end in finish, which frees its
 * place and stores the address if there is one. Failures of all kinds come back as an empty
 * string.
 */
#include "web/photos.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "core/log.h"
#include "http/client.h"
#include "text/case.h"

namespace vorna::web {

namespace {

// The photo service's airline names by ICAO code, sorted by code for the binary search.
constexpr auto kAirlineSlugs = [] {
  // The number of rows is part of the type. A new row needs a higher count or the code does not
  // compile; a count that is too high leaves blank pairs in the table, which would sort to the
  // front.
  std::array<std::pair<std::string_view, std::string_view>, 113> rows = {{{"AAL", "american-airlines"},
                                                                          {"UAL", "united-airlines"},
                                                                          {"DAL", "delta-air-lines"},
                                                                          {"SWA", "southwest-airlines"},
                                                                          {"ASA", "alaska-airlines"},
                                                                          {"JBU", "jetblue-airways"},
                                                                          {"NKS", "spirit-airlines"},
                                                                          {"FFT", "frontier-airlines"},
                                                                          {"HAL", "hawaiian-airlines"},
                                                                          {"SKW", "skywest-airlines"},
                                                                          {"ENY", "envoy-air"},
                                                                          {"RPA", "republic-airways"},
                                                                          {"EDV", "endeavor-air"},
                                                                          {"PDT", "piedmont-airlines"},
                                                                          {"ACA", "air-canada"},
                                                                          {"WJA", "westjet"},
                                                                          {"TSC", "air-transat"},
                                                                          {"POE", "porter-airlines"},
                                                                          {"AMX", "aeromexico"},
                                                                          {"VOI", "volaris"},
                                                                          {"VIV", "viva-aerobus"},
                                                                          {"BAW", "british-airways"},
                                                                          {"VIR", "virgin-atlantic"},
                                                                          {"EZY", "easyjet"},
                                                                          {"EJU", "easyjet-europe"},
                                                                          {"RYR", "ryanair"},
                                                                          {"RUK", "ryanair-uk"},
                                                                          {"AFR", "air-france"},
                                                                          {"DLH", "lufthansa"},
                                                                          {"CLH", "lufthansa-cityline"},
                                                                          {"KLM", "klm-royal-dutch-airlines"},
                                                                          {"IBE", "iberia"},
                                                                          {"IBS", "iberia-express"},
                                                                          {"VLG", "vueling"},
                                                                          {"AEA", "air-europa"},
                                                                          {"ANE", "air-nostrum"},
                                                                          {"SWR", "swiss"},
                                                                          {"AUA", "austrian-airlines"},
                                                                          {"BEL", "brussels-airlines"},
                                                                          {"TAP", "tap-air-portugal"},
                                                                          {"AZA", "ita-airways"},
                                                                          {"FIN", "finnair"},
                                                                          {"SAS", "scandinavian-airlines"},
                                                                          {"ICE", "icelandair"},
                                                                          {"LOT", "lot-polish-airlines"},
                                                                          {"CSA", "csa-czech-airlines"},
                                                                          {"AEE", "aegean-airlines"},
                                                                          {"THY", "turkish-airlines"},
                                                                          {"PGT", "pegasus-airlines"},
                                                                          {"WZZ", "wizz-air"},
                                                                          {"NAX", "norwegian-air-shuttle"},
                                                                          {"NSZ", "norwegian-air-sweden"},
                                                                          {"TVF", "transavia-france"},
                                                                          {"TRA", "transavia"},
                                                                          {"TFL", "tui-airways"},
                                                                          {"AIB", "airbus-industrie"},
                                                                          {"AYC", "aircalin"},
                                                                          {"BCS", "european-air-transport"},
                                                                          {"UAE", "emirates"},
                                                                          {"ETD", "etihad-airways"},
                                                                          {"QTR", "qatar-airways"},
                                                                          {"SVA", "saudia"},
                                                                          {"GFA", "gulf-air"},
                                                                          {"KAC", "kuwait-airways"},
                                                                          {"OMA", "oman-air"},
                                                                          {"RJA", "royal-jordanian"},
                                                                          {"MEA", "middle-east-airlines"},
                                                                          {"ELY", "el-al-israel-airlines"},
                                                                          {"SIA", "singapore-airlines"},
                                                                          {"CPA", "cathay-pacific"},
                                                                          {"JAL", "japan-airlines"},
                                                                          {"ANA", "all-nippon-airways"},
                                                                          {"KAL", "korean-air"},
                                                                          {"AAR", "asiana-airlines"},
                                                                          {"CES", "china-eastern-airlines"},
                                                                          {"CSN", "china-southern-airlines"},
                                                                          {"CCA", "air-china"},
                                                                          {"HDA", "hong-kong-dragon-airlines"},
                                                                          {"CAL", "china-airlines"},
                                                                          {"EVA", "eva-air"},
                                                                          {"THA", "thai-airways-international"},
                                                                          {"TVJ", "thai-vietjet-air"},
                                                                          {"AIC", "air-india"},
                                                                          {"IGO", "indigo-airlines"},
                                                                          {"SEJ", "spicejet"},
                                                                          {"MAS", "malaysia-airlines"},
                                                                          {"AXM", "airasia"},
                                                                          {"CEB", "cebu-pacific-air"},
                                                                          {"PAL", "philippine-airlines"},
                                                                          {"GIA", "garuda-indonesia"},
                                                                          {"QFA", "qantas"},
                                                                          {"JST", "jetstar-airways"},
                                                                          {"VOZ", "virgin-australia"},
                                                                          {"ANZ", "air-new-zealand"},
                                                                          {"ETH", "ethiopian-airlines"},
                                                                          {"SAA", "south-african-airways"},
                                                                          {"KQA", "kenya-airways"},
                                                                          {"MSR", "egyptair"},
                                                                          {"RAM", "royal-air-maroc"},
                                                                          {"LAN", "lan-airlines"},
                                                                          {"TAM", "latam-brasil"},
                                                                          {"GLO", "gol-transportes-aereos"},
                                                                          {"AZU", "azul-linhas-aereas-brasileiras"},
                                                                          {"ARG", "aerolineas-argentinas"},
                                                                          {"AVA", "avianca"},
                                                                          {"CMP", "copa-airlines"},
                                                                          {"FDX", "fedex"},
                                                                          {"UPS", "ups-airlines"},
                                                                          {"GTI", "atlas-air"},
                                                                          {"CKS", "kalitta-air"},
                                                                          {"ABW", "airbridgecargo-airlines"},
                                                                          {"CLX", "cargolux"},
                                                                          {"GEC", "lufthansa-cargo"}}};
  // Runs while compiling, so the rows above can be written in any order and the lookup still finds
  // them sorted.
  std::sort(rows.begin(), rows.end());
  return rows;
}();

// One path segment: everything but the unreserved characters percent-encoded.
std::string escapeSegment(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Read as unsigned: a byte above 127 could otherwise be negative, which isalnum does not accept
  // and which would index outside the digit table.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // The high half of the byte comes first, then the low half. A space is 0x20 and becomes %20,
      // and a slash is 0x2F and becomes %2F, so a registration holding one cannot add a path
      // segment.
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    }
  }
  return out;
}

// The string under the key, or an empty one when the key is absent or holds another type. Callers
// can thus treat a missing field and an empty one alike, and no type error is thrown.
std::string textAt(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The whole answer is one photo list; anything bigger than this is not one.
constexpr std::size_t kMaxAnswerBytes = 1 << 20;

}  // namespace

// The service's name for an airline code, or an empty view for a code that is not in the table.
// Codes are compared as given, so they must be in upper case like the rows. The view points into
// the constant table and stays valid for the whole run.
std::string_view airlineSlug(std::string_view icao) {
  auto it = std::lower_bound(kAirlineSlugs.begin(), kAirlineSlugs.end(), icao,
                             [](const auto& row, std::string_view code) { return row.first < code; });
  // lower_bound gives the first row not below the code, which may be a different code or the end,
  // so both are checked before the name is used.
  return it != kAirlineSlugs.end() && it->first == icao ? it->second : std::string_view();
}

// Tells whether a photo's link names this aircraft with this airline. The part after the photo
// number is expected to start with the registration, a hyphen and the airline name. Only the link
// is lower-cased here, so the caller has to pass the registration and the slug in lower case
// already.
bool photoLinkAirlineMatches(std::string_view link, std::string_view lowerRegistration, std::string_view slug) {
  auto at = link.find("/photo/");
  if (at == std::string_view::npos) return false;
  // 7 is the length of the text searched for, so the rest starts right behind it.
  std::string_view rest = link.substr(at + 7);
  // Drops the photo number: from 123/n123-some-air-737 it keeps n123-some-air-737. Without a
  // further slash the whole rest is compared.
  if (auto slash = rest.find('/'); slash != std::string_view::npos) rest = rest.substr(slash + 1);
  std::string name = text::asciiLower(rest);
  std::string want = std::string(lowerRegistration) + "-" + std::string(slug);
  // The name must stop where the wanted text stops: at a hyphen, at the end or at a query. With
  // the slug some-air, n123-some-air-737 matches but n123-some-airways does not.
  return name.starts_with(want + "-") || name == want || name.starts_with(want + "?");
}

// The leading letters of a callsign, taken as the airline code. Blanks around it are trimmed and
// the case is raised first, so " abc12 " gives ABC.
std::string callsignICAOPrefix(std::string_view callsign) {
  const std::string cs = text::asciiUpper(text::trimAsciiSpace(callsign));
  std::size_t letters = 0;
  while (letters < cs.size() && cs[letters] >= 'A' && cs[letters] <= 'Z') ++letters;
  // At least two letters are needed, with something after them. N123AB has one leading letter and
  // gives nothing, and so does ABC, where no flight number follows.
  if (letters >= 2 && letters < cs.size()) return cs.substr(0, letters);
  return {};
}

// The key under which a lookup is claimed and its photo stored. Case is folded, so n123 with abc
// and N123 with ABC share the entry N123|ABC. Without an airline the key is N123|, an entry of its
// own, because that lookup may settle on a different photo.
std::string photoCacheKey(std::string_view registration, std::string_view airline) {
  return text::asciiUpper(registration) + "|" + text::asciiUpper(airline);
}

std::string pickPhoto(std::string_view answer, std::string_view registration, std::string_view airline) {
  // The last argument turns exceptions off: text that is not JSON gives a discarded value, tested
  // on the next line, instead of a throw.
  nlohmann::json j = nlohmann::json::parse(answer, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return {};
  auto photos = j.find("photos");
  if (photos == j.end() || !photos->is_array() || photos->empty()) return {};
  // Reads the large thumbnail's address and checks the type at each level, so an entry of an
  // unexpected shape counts as having no picture and the search can go on.
  auto src = [](const nlohmann::json& photo) {
    if (!photo.is_object()) return std::string();
    auto thumb = photo.find("thumbnail_large");
    return thumb != photo.end() && thumb->is_object() ? textAt(*thumb, "src") : std::string();
  };
  std::string_view slug = airline.empty() ? std::string_view() : airlineSlug(airline);
  // Without an airline, or with one the table does not know, there is nothing to match links
  // against, so the first photo is taken. If that one has no address the result is empty; later
  // entries are not tried.
  if (slug.empty()) return src(photos->front());
  // Lower-cased once here, because the link test compares it with a lower-cased link.
  const std::string reg = text::asciiLower(registration);
  for (const auto& photo : *photos) {
    // The first entry with both an address and a matching link wins, so the service's order
    // decides between several matches.
    std::string url = src(photo);
    if (!url.empty() && photoLinkAirlineMatches(textAt(photo, "link"), reg, slug)) return url;
  }
  // No photo with the known airline was found. The result stays empty instead of falling back to
  // the first entry, which might show the aircraft with another operator.
  return {};
}

// Asks the service for the photos of one registration and returns the chosen address. It blocks
// until the answer or the time limit, which is why it belongs in a background lookup and not in a
// page request. A failed request, a status other than 200 and an answer without a usable photo all
// give an empty string.
std::string fetchPhoto(const PhotoServiceConfig& config, const std::string& registration, const std::string& airline) {
  http::ClientOptions options;
  options.timeout = config.timeout;
  // Connecting may not take longer than the whole request is allowed: with a timeout of 3 s, a
  // connect limit of 10 s is lowered to 3 s, while one of 2 s stays.
  options.connectTimeout = std::min(options.connectTimeout, config.timeout);
  http::Client client(options);
  http::Request req;
  // The path starts with its own slash, so the base address is expected without one at the end.
  // The registration is free text and has to be escaped before it goes into the path.
  req.url = config.baseURL + "/pub/photos/reg/" + escapeSegment(registration);
  req.headers.emplace_back("User-Agent", config.userAgent);
  req.headers.emplace_back("Accept", "application/json");
  req.maxBodyBytes = kMaxAnswerBytes;
  auto res = client.Do(req);
  if (!res) {
    log::debug("aircraft photo lookup failed", {{"error", res.error()}, {"registration", registration}});
    return {};
  }
  if (res->status != 200) return {};
  return pickPhoto(res->body, registration, airline);
}

// Cache ----------------------------------------------------------------------------------------

std::shared_ptr<PhotoCache> PhotoCache::Create(Fetch fetch, Limits limits) {
  return std::shared_ptr<PhotoCache>(new PhotoCache(std::move(fetch), limits));
}

// Reserves a key for one lookup; the caller must hold the lock. It refuses a key that is already
// stored or being fetched, so the same photo is not requested twice at once. After a true result
// the caller has to call start, or the key stays reserved and takes up a place for good.
bool PhotoCache::claim(const std::string& key) {
  if (photos_.contains(key) || fetching_.contains(key)) return false;
  // Too many lookups at once: this one waits for a later poll.
  if (fetching_.size() >= limits_.maxRunning) return false;
  fetching_.insert(key);
  return true;
}

// Returns the stored address, or an empty string after trying to start a lookup. Empty can mean
// still running, refused for lack of room or no photo found; the caller cannot tell which and
// simply asks again later.
std::string PhotoCache::LookupOrTrigger(const std::string& registration, const std::string& airline) {
  if (registration.empty()) return {};
  std::string key = photoCacheKey(registration, airline);
  {
    // One lock covers both the search and the claim. Were it released between them, a lookup could
    // finish in the gap, and this call would miss a photo that is already there.
    std::lock_guard lock(mu_);
    if (auto it = photos_.find(key); it != photos_.end()) return it->second;
    if (!claim(key)) return {};
  }
  // Called after the lock is released, because start can run finish on this same thread and finish
  // takes the lock itself.
  start(registration, airline, key);
  return {};
}

// Starts a lookup ahead of need, without reporting a result. It claims keys the same way as
// LookupOrTrigger, so a photo asked for here is not requested again by a later call while it is
// running or stored.
void PhotoCache::Trigger(const std::string& registration, const std::string& airline) {
  if (registration.empty()) return;
  std::string key = photoCacheKey(registration, airline);
  {
    std::lock_guard lock(mu_);
    if (!claim(key)) return;
  }
  start(registration, airline, key);
}

void PhotoCache::start(const std::string& registration, const std::string& airline, const std::string& key) {
  // The strings are captured by copy, since the caller's references may be gone by the time the
  // lookup runs.
  const bool started = lookups_.Spawn([this, registration, airline, key](const Context&) {
    std::string url;
    try {
      url = fetch_(registration, airline);
    } catch (...) {
      // An exception is treated as no photo. It must not leave this function: finish would be
      // skipped and the key would stay in fetching_, blocking that photo and one place.
      url.clear();
    }
    finish(key, std::move(url));
  });
  if (!started) {
    log::warning("aircraft photo lookup not started", {{"registration", registration}});
    // The work will not run, so the claim is given back here; the empty address stores nothing.
    finish(key, {});
  }
}

// Ends a claimed lookup. The key leaves fetching_ whatever the result, which makes room for
// another. An empty address is not stored, so a failure is not remembered and the next request for
// that key tries again.
void PhotoCache::finish(const std::string& key, std::string url) {
  std::lock_guard lock(mu_);
  fetching_.erase(key);
  // A limit of 0 turns storing off. The test for an existing key keeps order_ from holding the
  // same key twice, which would break its match with photos_.
  if (!url.empty() && limits_.maxPhotos > 0 && !photos_.contains(key)) {
    // Makes room by dropping the photos stored longest ago; reading one does not renew it. With a
    // limit of 2 and A and B stored, a new C removes A and leaves B and C. Map and order list are
    // changed together so they keep the same keys.
    while (photos_.size() >= limits_.maxPhotos && !order_.empty()) {
      photos_.erase(order_.front());
      order_.pop_front();
    }
    photos_.emplace(key, std::move(url));
    order_.push_back(key);
  }
  // Waiters care only about the moment when no lookup is left, so earlier finishes wake nobody.
  if (fetching_.empty()) idle_.notify_all();
}

// Waits until no lookup is running, returning true at once if there is none and false when the
// limit passes first. The lock is released during the wait, which lets finish get in. A new lookup
// can start as soon as this returns.
bool PhotoCache::WaitIdle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return idle_.wait_for(lock, limit, [this] { return fetching_.empty(); });
}

std::size_t PhotoCache::Running() {
  std::lock_guard lock(mu_);
  // Counts claimed keys, including those whose work has not begun yet.
  return fetching_.size();
}

// The number of stored photos at this moment. Lookups that found nothing are not part of it, and a
// running one may change it right after the lock is released.
std::size_t PhotoCache::Cached() {
  std::lock_guard lock(mu_);
  return photos_.size();
}

}  // namespace vorna::web
