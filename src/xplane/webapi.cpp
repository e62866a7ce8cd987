/*
 * Talks to X-Plane's Web API through one reused libcurl handle and turns its JSON answers into
 * text values and an aircraft identity. A dataref read goes through two steps: ResolveID turns the
 * name into a numeric id, which the client caches, and ReadString fetches the value under that id
 * and decodes it. AircraftInfo builds on these reads, and the description it obtains decides which
 * add-on datarefs ResolveRegistration tries first. Requests pass through get, which reports
 * transport failures as errors but hands back any HTTP status for the caller to judge. The handle
 * and cache are shared without a lock, so calls on one client must not overlap.
 */
#include "xplane/webapi.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/log.h"
#include "core/net.h"
#include "text/case.h"
#include "xplane/datarefs.h"

namespace vorna::xplane {
namespace {

using json = nlohmann::json;

// A dataref lookup answer is a few hundred bytes; an X-Plane that ignores the name filter lists
// every dataref (a few megabytes). Anything beyond this is not X-Plane talking.
constexpr std::size_t kMaxBody = 16 * 1024 * 1024;

// A rule applies when either pattern occurs in the lower-cased description, so patterns must be
// written in lower case. Unused slots hold "" and have to be skipped by the reader of the table.
struct AddonRule {
  std::array<std::string_view, 2> patterns;
  std::array<std::string_view, 2> datarefs;
};

// Add-ons that keep the registration in a dataref of their own; tried in this order.
constexpr std::array<AddonRule, 4> kAddonRules = {{
    {{"high fidelity", "toliss"}, {"AirbusFBW/TailNumber", ""}},
    {{"flightfactor", "flight factor"}, {"1-sim/aircraft/registration", "1-sim/aircraft/tail_number"}},
    {{"rotate md-11", "rotate md11"}, {"Rotate/md11/systems/acf_tailnum", ""}},
    {{"rotate md-80", "rotate md80"}, {"Rotate/md80/systems/acf_tailnum", ""}},
}};

bool isLoopbackHost(std::string_view host) { return host == "localhost" || host.starts_with("127.") || host == "::1"; }

// curl_easy_init would run the global setup itself if nobody had, but that is not thread-safe in
// every libcurl build; call_once lets clients be constructed on several threads.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State shared between get and its two libcurl callbacks for one request. It lives on get's stack,
// so the pointers given to libcurl are valid only during that call.
struct Transfer {
  std::string body;
  bool tooLarge = false;
  const Context* ctx = nullptr;
};

// libcurl may call this many times per answer. The size is checked before appending, so body never
// grows past kMaxBody; a body of exactly that size is still accepted.
size_t collectBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->body.size() + n > kMaxBody) {
    // libcurl reports a short return only as a write error, so this flag is what lets get name the
    // real cause.
    t->tooLarge = true;
    return 0;  // aborts the transfer
  }
  t->body.append(data, n);
  return n;
}

// A nonzero return makes curl_easy_perform end with CURLE_ABORTED_BY_CALLBACK, which get maps to
// Cancelled. libcurl also calls this while no data arrives, so a silent server can be given up on.
int checkCancelled(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->ctx && t->ctx->Done() ? 1 : 0;
}

// The body as JSON, or an error that says what arrived instead (an HTML error page, say).
Result<json> parseBody(const std::string& body, std::string_view what) {
  // With exceptions off, bad input, including an empty body, yields a discarded value instead of a
  // throw.
  json doc = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) {
    std::string start = body.substr(0, 40);
    return fail(fmt::format("decode {}: body is not JSON (starts with {})", what, log::goQuote(start)),
                ErrorKind::Invalid);
  }
  return doc;
}

}  // namespace

// Defined here so that the header needs no curl include. The pointer may be null when
// curl_easy_init failed; get checks for that.
struct WebAPIClient::Handle {
  CURL* curl = nullptr;
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

WebAPIClient::WebAPIClient(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout)
    : baseURL_("http://" + net::joinHostPort(host, port)), timeout_(timeout), handle_(std::make_unique<Handle>()) {
  initCurlOnce();
  handle_->curl = curl_easy_init();
  // X-Plane runs on this machine or the local network; a proxy configured for the internet must
  // not stand between the connector and it.
  if (handle_->curl && isLoopbackHost(host)) curl_easy_setopt(handle_->curl, CURLOPT_NOPROXY, "*");
}

// Must stay in this file: unique_ptr can delete a Handle only where the type is complete.
WebAPIClient::~WebAPIClient() = default;

// An HTTP error status is not a failure here: a 404 comes back as a Response with status 404. Only
// a missing handle, cancellation or a failed transfer gives an error.
Result<WebAPIClient::Response> WebAPIClient::get(const std::string& url) {
  CURL* c = handle_->curl;
  if (!c) return fail(fmt::format("GET {}: cannot create HTTP client", log::goQuote(url)), ErrorKind::Unavailable);
  // The progress callback only runs once a transfer is under way; this check spares an ended
  // context the connection attempt.
  if (ctx_ && ctx_->Done())
    return fail(fmt::format("GET {}: context canceled", log::goQuote(url)), ErrorKind::Cancelled);

  Transfer t;
  t.ctx = ctx_ ? &*ctx_ : nullptr;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // Keeps libcurl from using signals for timeouts, which would be unsafe in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Progress reporting is off by default in libcurl; without this line checkCancelled would never
  // be called.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, checkCancelled);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = curl_easy_perform(c);
  // The handle outlives this call but errbuf does not, so the pointer is taken back before
  // returning.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  if (rc != CURLE_OK) {
    // libcurl does not fill the buffer for every error; the generic text covers the rest.
    std::string cause = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    ErrorKind kind = ErrorKind::Io;
    if (rc == CURLE_OPERATION_TIMEDOUT) kind = ErrorKind::Timeout;
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
      cause = "context canceled";
      kind = ErrorKind::Cancelled;
    }
    // The abort from collectBody arrives as a write error, so kind stays Io and only the text
    // changes.
    if (t.tooLarge) cause = fmt::format("response body larger than {} bytes", kMaxBody);
    return fail(fmt::format("GET {}: {}", log::goQuote(url), cause), kind);
  }
  Response r;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  r.body = std::move(t.body);
  return r;
}

// Refused connections, timeouts and cancellation all end up as false, just like a status other
// than 200.
bool WebAPIClient::IsAvailable() {
  auto r = get(baseURL_ + "/api/capabilities");
  return r && r->status == 200;
}

// Only successful lookups enter the cache, so a dataref that is missing now is asked for again
// next time. A missing or null "data" counts as not found, whereas members of the wrong type make
// the whole answer Invalid.
Result<std::int64_t> WebAPIClient::ResolveID(std::string_view name) {
  if (auto it = idCache_.find(name); it != idCache_.end()) return it->second;
  auto r = get(fmt::format("{}/api/v3/datarefs?filter[name]={}", baseURL_, name));
  if (!r) return fail(r.error());
  const std::string what = fmt::format("dataref list for {}", name);
  auto doc = parseBody(r->body, what);
  if (!doc) return fail(doc.error());
  if (!doc->is_object()) return fail(fmt::format("decode {}: answer is not an object", what), ErrorKind::Invalid);
  auto data = doc->find("data");
  if (data != doc->end() && !data->is_null()) {
    if (!data->is_array()) return fail(fmt::format("decode {}: \"data\" is not a list", what), ErrorKind::Invalid);
    for (const json& entry : *data) {
      if (!entry.is_object()) return fail(fmt::format("decode {}: entry is not an object", what), ErrorKind::Invalid);
      auto id = entry.find("id");
      auto entryName = entry.find("name");
      if (id != entry.end() && !id->is_number_integer())
        return fail(fmt::format("decode {}: \"id\" is not an integer", what), ErrorKind::Invalid);
      if (entryName != entry.end() && !entryName->is_string())
        return fail(fmt::format("decode {}: \"name\" is not a text", what), ErrorKind::Invalid);
      // The name is compared even though the request filters by it, because the answer may list
      // other datarefs. Entries lacking an id or name are passed over.
      if (entryName == entry.end() || id == entry.end() || entryName->get_ref<const std::string&>() != name) continue;
      const auto value = id->get<std::int64_t>();
      idCache_.emplace(std::string(name), value);
      return value;
    }
  }
  return fail(fmt::format("dataref {} not found", log::goQuote(name)), ErrorKind::NotFound);
}

// Costs two requests the first time a name is read and one afterwards, when the id comes from the
// cache.
Result<std::string> WebAPIClient::ReadString(std::string_view name) {
  auto id = ResolveID(name);
  if (!id) return fail(id.error());
  auto r = get(fmt::format("{}/api/v3/datarefs/{}/value", baseURL_, *id));
  if (!r) return fail(r.error());
  if (r->status != 200) return fail(fmt::format("HTTP {} reading dataref {}", r->status, name), ErrorKind::Unavailable);
  auto doc = parseBody(r->body, fmt::format("value of {}", name));
  if (!doc) return fail(doc.error());
  const json* value = nullptr;
  if (doc->is_object()) {
    if (auto it = doc->find("data"); it != doc->end()) value = &*it;
  }
  if (!value || !value->is_string()) return fail(fmt::format("unexpected value type for {}", name), ErrorKind::Invalid);
  const auto& text = value->get_ref<const std::string&>();
  auto bytes = decodeBase64(text);
  // Text that is not Base64 is taken as plain: "D-ABCD" has a hyphen and comes back unchanged.
  // "QjczOAAA" decodes to "B738" plus two NULs, which the loop below cuts off.
  if (!bytes) return text;
  while (!bytes->empty() && bytes->back() == '\0') bytes->pop_back();
  return *bytes;
}

// Only a failed ICAO read fails the whole call. The description must be read before the
// registration, since it selects the add-on rule.
Result<AircraftIdentity> WebAPIClient::AircraftInfo() {
  AircraftIdentity id;
  auto icao = ReadString(kAcfICAO);
  if (!icao) return fail(wrap("read acf_ICAO", icao.error()));
  id.icao = std::move(*icao);
  id.description = ReadString(kAcfDescription).value_or("");
  id.registration = ResolveRegistration(id.description);
  id.atcId = ReadString(kAcfATCId).value_or("");
  return id;
}

// For "ToLiss A321" the first rule matches and its dataref is read. An unreadable or empty value
// moves on to the next dataref, then to later rules, and finally to the simulator's own tail
// number; "" means none of them gave a text.
std::string WebAPIClient::ResolveRegistration(std::string_view description) {
  const std::string lower = text::asciiLower(description);
  for (const AddonRule& rule : kAddonRules) {
    // An empty pattern is excluded because find("") succeeds on any text and would make the rule
    // match everything.
    bool matches = std::any_of(rule.patterns.begin(), rule.patterns.end(),
                               [&](std::string_view p) { return !p.empty() && lower.find(p) != std::string::npos; });
    if (!matches) continue;
    for (std::string_view dataref : rule.datarefs) {
      if (dataref.empty()) continue;
      auto value = ReadString(dataref);
      log::debug("resolveRegistration: tried addon dataref", {{"dataref", dataref},
                                                              {"value", value.value_or("")},
                                                              {"err", value ? std::string() : value.error().message}});
      if (value && !value->empty()) return *value;
    }
  }
  return ReadString(kAcfTailNum).value_or("");
}

std::optional<std::string> decodeBase64(std::string_view text) {
  // Line breaks are allowed anywhere, as in MIME; everything else must be the standard alphabet.
  std::string clean;
  clean.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n') clean.push_back(c);
  // Unpadded input is refused. Empty input passes and gives an empty string, not nullopt.
  if (clean.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  for (std::size_t i = 0; i < clean.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(clean[i]);
    if (c == '=') {
      // Padding only in the last one or two places of the final group.
      if (i + 2 < clean.size() || (i + 2 == clean.size() && clean.back() != '=')) return std::nullopt;
      ++padding;
      continue;
    }
    if (padding > 0) return std::nullopt;
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                          c == '/';
    if (!alphabet) return std::nullopt;
  }
  if (clean.empty()) return std::string();
  // Every character is in the alphabet now: each group of four gives three bytes.
  auto sextet = [](unsigned char c) -> std::uint32_t {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : c == '/' ? 63 : 0;  // '=' counts as zero bits
  };
  std::string out;
  out.reserve(clean.size() / 4 * 3);
  for (std::size_t i = 0; i < clean.size(); i += 4) {
    std::uint32_t group = 0;
    // Packs four 6-bit values into 24 bits. "Qjcz" gives 16, 35, 28, 51, hence 0x423733, the bytes
    // of "B73".
    for (std::size_t k = 0; k < 4; ++k) group = group << 6 | sextet(static_cast<unsigned char>(clean[i + k]));
    out.push_back(static_cast<char>(group >> 16));
    out.push_back(static_cast<char>(group >> 8 & 0xff));
    out.push_back(static_cast<char>(group & 0xff));
  }
  // Each '=' stood for one byte that was not in the input: "QUI=" gives three bytes here and keeps
  // two, "AB".
  out.resize(out.size() - padding);
  return out;
}

}  // namespace vorna::xplane
