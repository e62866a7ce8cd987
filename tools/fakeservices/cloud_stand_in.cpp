/*
 * Answers device sign-in, flight synchronisation and release checks over HTTP from maps held in
 * memory, which a test can change directly between requests. Test calls and request handlers run
 * on different threads and share that state under one mutex; the helpers whose names end in
 * Locked, and nowStamp, expect the caller to hold it. A sync request first meets the queue of
 * faults, and only without one goes on to be parsed, checked against the issued tokens, stored and
 * answered with a page of flights. The strictly rising stamps from nowStamp give flights, sessions
 * and page cursors one common order, which the paging depends on.
 */
#include "cloud_stand_in.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <tuple>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/json_io.h"

namespace vorna::fakeservices {

namespace {

// Gives two digits per byte, so 6 bytes become 12 characters; the zero padding keeps a byte of 10
// as "0a" instead of "a".
std::string randomHex(std::size_t bytes) {
  std::vector<unsigned char> b(bytes);
  RAND_bytes(b.data(), static_cast<int>(b.size()));
  std::string out;
  for (unsigned char c : b) out += fmt::format("{:02x}", c);
  return out;
}

// The alphabet leaves out I, O, 0 and 1, which are easily mistaken for one another. It has 32
// characters, and 256 is a multiple of 32, so the remainder favours none of them; the -1 leaves
// out the literal's closing NUL. Eight characters and a hyphen after the fourth give nine in all.
std::string randomCode() {
  static constexpr char kLetters[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::vector<unsigned char> b(8);
  RAND_bytes(b.data(), static_cast<int>(b.size()));
  std::string code;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4) code.push_back('-');
    code.push_back(kLetters[b[i] % (sizeof(kLetters) - 1)]);
  }
  return code;
}

// The last flight the client has already received. Both parts are needed to place it in the
// (stamp, id) order of the download pages.
struct Cursor {
  std::string updatedAt;
  std::string lastID;
};

struct Upload {
  std::string id;
  std::string json;
};

// A key absent from the request leaves its default here, and handleSync gives these a meaning:
// protocol version 0 is refused, an empty session id makes the request a session of its own, and 0
// bytes selects the built-in page limit.
struct ParsedSync {
  std::string deviceID;
  std::string lastSyncAt;
  std::vector<Upload> uploads;
  std::int64_t protocolVersion = 0;
  std::string sessionID;
  std::int64_t chunkIndex = 0;
  std::int64_t chunkTotal = 0;
  // Empty on the first page of a download; handleSync sends deletions only then.
  std::optional<Cursor> cursor;
  std::int64_t maxBytes = 0;
};

// Reads the request with a general JSON reader; the flights are kept as the text received.
Result<ParsedSync> parseSync(std::string_view body) {
  ParsedSync p;
  json::Reader r(body);
  // The callback has to consume the value of each key, so unknown keys are skipped explicitly.
  // Errors stay in the reader and are looked at once, after the end.
  r.Object([&](std::string_view key) {
    if (key == "device_id") {
      json::readValue(r, p.deviceID);
    } else if (key == "last_sync_at") {
      json::readValue(r, p.lastSyncAt);
    } else if (key == "upload") {
      // null counts as no uploads, the same as a missing key.
      if (r.ConsumeNull()) return;
      r.Array([&] {
        Upload u;
        u.json = std::string(r.Raw());
        // Entries put their id first; a plain id is taken without walking the whole entry again.
        static constexpr std::string_view kLead = "{\"id\":\"";
        // The lead is 7 characters long, so in {"id":"a1","x":2} the closing quote is found at
        // index 9 and the id is "a1". An entry shorter than the lead gives npos. A backslash
        // before the quote means an escaped id, where this quote may not be the real end, so such
        // an entry goes through the reader.
        const auto close = u.json.find('"', kLead.size());
        if (u.json.starts_with(kLead) && close != std::string::npos &&
            u.json.substr(kLead.size(), close - kLead.size()).find('\\') == std::string::npos) {
          u.id = u.json.substr(kLead.size(), close - kLead.size());
        } else {
          json::Reader inner(u.json);
          inner.Object([&](std::string_view k) {
            if (k == "id") {
              json::readValue(inner, u.id);
            } else {
              inner.Skip();
            }
          });
          // The inner reader's error is handed to the outer one, so a single broken entry makes
          // the whole request invalid.
          if (!inner.Ok()) r.Fail("upload element: " + inner.Error());
        }
        p.uploads.push_back(std::move(u));
      });
    } else if (key == "protocol_version") {
      json::readValue(r, p.protocolVersion);
    } else if (key == "upload_session_id") {
      json::readValue(r, p.sessionID);
    } else if (key == "upload_chunk_index") {
      json::readValue(r, p.chunkIndex);
    } else if (key == "upload_chunk_total") {
      json::readValue(r, p.chunkTotal);
    } else if (key == "download_max_bytes") {
      json::readValue(r, p.maxBytes);
    } else if (key == "download_cursor") {
      if (r.ConsumeNull()) return;
      Cursor c;
      r.Object([&](std::string_view k) {
        if (k == "updated_at") {
          json::readValue(r, c.updatedAt);
        } else if (k == "last_id") {
          json::readValue(r, c.lastID);
        } else {
          r.Skip();
        }
      });
      p.cursor = c;
    } else {
      r.Skip();
    }
  });
  r.Finish();
  if (!r.Ok()) return fail(r.Error(), ErrorKind::Invalid);
  return p;
}

std::string errorJSON(std::string_view text) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.key("error");
  w.String(text);
  w.EndObject();
  return out;
}

}  // namespace

// The routes are in place before Start can let a request in.
CloudStandIn::CloudStandIn() { registerRoutes(); }

// Handlers use this object's members, so the server is stopped before they are destroyed.
CloudStandIn::~CloudStandIn() { Stop(); }

Result<void> CloudStandIn::Start(const std::string& host, int port) {
  {
    std::lock_guard lock(mu_);
    stopped_ = false;
  }
  return http_.Start(host, port);
}

// A handler held by the Hang fault waits for this flag, so it is set and announced before the
// server is asked to stop. The lock is given back first, because the waiting handler must take it
// again before it can leave.
void CloudStandIn::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  stopping_.notify_all();
  http_.Stop();
}

std::string CloudStandIn::nowStamp() {
  // Nanosecond UTC stamps of fixed width, strictly increasing, so text order is change order.
  auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  auto secs = std::chrono::floor<std::chrono::seconds>(now);
  // The result has 30 characters: 19 up to the seconds, a point, nine digits and Z. handleSync
  // relies on these positions when it cuts and widens stamps.
  auto stamp = fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:09d}Z", fmt::gmtime(std::chrono::system_clock::to_time_t(secs)),
                           (now - secs).count());
  if (stamp <= lastStamp_) {
    // Same nanosecond (or a clock step back): one past the last stamp, in the same form.
    std::string next = lastStamp_;
    // Starts at the last digit, just before the Z, and carries leftwards: a stamp ending in 199Z
    // is followed by one ending in 200Z.
    std::size_t i = next.size() - 2;
    while (next[i] == '9') next[i--] = '0';
    ++next[i];
    stamp = next;
  }
  lastStamp_ = stamp;
  return stamp;
}

// Creates the account on first mention. std::map never moves its elements, so the reference stays
// valid while other accounts are added.
CloudStandIn::User& CloudStandIn::userLocked(const std::string& email) {
  auto [it, added] = users_.try_emplace(email);
  if (added) it->second.id = "user-" + randomHex(6);
  return it->second;
}

// Earlier tokens of the same account stay valid, so several devices can be signed in at once.
std::string CloudStandIn::issueTokenLocked(const std::string& email) {
  std::string token = "vt_" + randomHex(24);
  tokens_[token] = email;
  userLocked(email);
  return token;
}

// A code that was never given out, or that a poll has already used up, is ignored.
void CloudStandIn::Authorize(const std::string& code, const std::string& email) {
  std::lock_guard lock(mu_);
  auto it = codes_.find(code);
  if (it == codes_.end()) return;
  it->second.authorized = true;
  it->second.email = email;
}

// Looked up at poll time, so it also covers codes handed out before this call.
void CloudStandIn::SetAutoAuthorize(const std::string& email) {
  std::lock_guard lock(mu_);
  autoAuthorize_ = email;
}

// Only tokens issued so far are affected; signing in again gives one that works. Revoked tokens
// stay in the token map, so IssuedTokens still lists them.
void CloudStandIn::RevokeTokens(const std::string& email) {
  std::lock_guard lock(mu_);
  for (const auto& [token, owner] : tokens_) {
    if (owner == email) revoked_.insert(token);
  }
}

// May be called before the first sign-in, as the account is created if needed.
void CloudStandIn::SetTier(const std::string& email, const std::string& tier) {
  std::lock_guard lock(mu_);
  userLocked(email).tier = tier;
}

std::vector<std::string> CloudStandIn::IssuedTokens() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [token, owner] : tokens_) out.push_back(token);
  return out;
}

// Replaces whatever is stored under the id, including a deletion mark, so unlike an upload this
// can bring a deleted flight back. "web" as the last device sends the flight to each device whose
// id is not "web".
void CloudStandIn::PutFlight(const std::string& email, const std::string& entryJSON) {
  std::string id;
  json::Reader r(entryJSON);
  r.Object([&](std::string_view k) {
    if (k == "id") {
      json::readValue(r, id);
    } else {
      r.Skip();
    }
  });
  std::lock_guard lock(mu_);
  auto& f = userLocked(email).flights[id];
  f = Flight{entryJSON, nowStamp(), "web", false};
}

// The entry is marked and not erased: its new stamp lets later syncs report the deletion, and the
// mark stops a later upload from restoring the flight.
void CloudStandIn::DeleteFlight(const std::string& email, const std::string& id) {
  std::lock_guard lock(mu_);
  auto& flights = userLocked(email).flights;
  auto it = flights.find(id);
  if (it == flights.end()) return;
  it->second.deleted = true;
  it->second.updatedAt = nowStamp();
  it->second.lastDevice = "web";
}

std::set<std::string> CloudStandIn::FlightIDs(const std::string& email) const {
  std::lock_guard lock(mu_);
  std::set<std::string> out;
  // Uses find and not userLocked, so that a mere question does not create an account.
  auto u = users_.find(email);
  if (u == users_.end()) return out;
  for (const auto& [id, f] : u->second.flights) {
    if (!f.deleted) out.insert(id);
  }
  return out;
}

std::optional<std::string> CloudStandIn::FlightJSON(const std::string& email, const std::string& id) const {
  std::lock_guard lock(mu_);
  auto u = users_.find(email);
  if (u == users_.end()) return std::nullopt;
  auto f = u->second.flights.find(id);
  if (f == u->second.flights.end() || f->second.deleted) return std::nullopt;
  return f->second.json;
}

// Replaces the earlier set; an empty one lets all uploads through again.
void CloudStandIn::FailUploads(std::set<std::string> ids) {
  std::lock_guard lock(mu_);
  failing_ = std::move(ids);
}

// Faults are used up in the order queued, one per sync request.
void CloudStandIn::QueueSyncFault(SyncFault fault) {
  std::lock_guard lock(mu_);
  faults_.push_back(fault);
}

void CloudStandIn::KeepBodies(bool keep) {
  std::lock_guard lock(mu_);
  keepBodies_ = keep;
}

std::vector<SyncCall> CloudStandIn::SyncCalls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

void CloudStandIn::SetReleaseAnswer(int status, std::string body) {
  std::lock_guard lock(mu_);
  releaseStatus_ = status;
  releaseBody_ = std::move(body);
}

// SHA-256 gives 32 bytes, so the text has 64 lower-case digits.
std::string CloudStandIn::Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

// The file is served before the release is announced, so a client that sees the release can
// already fetch it. For version "1.2.3" the path ends in Vorna-Setup-1.2.3.exe while the answer
// says "v1.2.3". The mutex is not held here, because SetReleaseAnswer takes it itself.
void CloudStandIn::PublishInstaller(const std::string& version, const std::string& bytes, const std::string& notes) {
  const std::string path = "/downloads/Vorna-Setup-" + version + ".exe";
  Reply file;
  file.body = bytes;
  http_.Serve(path, file);
  std::string body;
  json::Writer w(body);
  w.BeginObject();
  w.key("version");
  w.String("v" + version);
  w.key("download_url");
  w.String(http_.Url(path));
  w.key("release_notes");
  w.String(notes);
  w.key("size");
  w.Integer(static_cast<std::int64_t>(bytes.size()));
  w.key("sha256");
  w.String(Sha256Hex(bytes));
  w.EndObject();
  SetReleaseAnswer(200, std::move(body));
}

void CloudStandIn::registerRoutes() {
  httplib::Server& s = http_.server();

  s.Post("/api/v1/devices/request", [this](const httplib::Request&, httplib::Response& res) {
    std::string code;
    {
      std::lock_guard lock(mu_);
      code = randomCode();
      codes_[code] = Code{};
    }
    std::string body;
    json::Writer w(body);
    w.BeginObject();
    w.key("code");
    w.String(code);
    w.key("auth_url");
    w.String(http_.Url("/device?code=" + code));
    w.EndObject();
    res.set_content(body, "application/json");
  });

  s.Get(R"(/api/v1/devices/poll/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string code = req.matches[1];
    // Held for the whole handler, so checking, using up the code and issuing the token are one
    // step; two polls at the same moment can't both get a token.
    std::lock_guard lock(mu_);
    auto it = codes_.find(code);
    // A code that was already used has been erased and so gets the same answer as an unknown one.
    if (it == codes_.end()) {
      res.status = 404;
      res.set_content("{\"status\":\"expired\"}", "application/json");
      return;
    }
    if (!it->second.authorized && autoAuthorize_) {
      it->second.authorized = true;
      it->second.email = *autoAuthorize_;
    }
    if (!it->second.authorized) {
      res.set_content("{\"status\":\"pending\"}", "application/json");
      return;
    }
    // Copied before the erase, which destroys the entry it comes from.
    const std::string email = it->second.email;
    codes_.erase(it);  // a code signs in one device once
    const std::string token = issueTokenLocked(email);
    const User& user = userLocked(email);
    std::string body;
    json::Writer w(body);
    w.BeginObject();
    w.key("status");
    w.String("authorized");
    w.key("token");
    w.String(token);
    w.key("user_id");
    w.String(user.id);
    w.key("email");
    w.String(email);
    w.key("tier");
    w.String(user.tier);
    w.EndObject();
    res.set_content(body, "application/json");
  });

  // The page auth_url opens: the user approves the code with an e-mail address.
  s.Get("/device", [](const httplib::Request& req, httplib::Response& res) {
    std::string code = req.get_param_value("code");
    std::string safe;
    // The code is pasted into the page's HTML as it is, so only letters, digits and hyphens are
    // let through; codes from randomCode consist of just these and come out unchanged. The cast is
    // needed because isalnum is undefined for negative char values.
    for (char c : code) {
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') safe.push_back(c);
    }
    res.set_content(
        "<!doctype html><html><head><title>Authorize device</title></head><body>"
        "<h1>Authorize this device</h1><form method=\"post\" action=\"/device/authorize\">"
        "<p>Code: <strong id=\"code\">" +
            safe +
            "</strong></p>"
            "<input type=\"hidden\" name=\"code\" value=\"" +
            safe +
            "\">"
            "<label>E-mail <input id=\"email\" name=\"email\" value=\"pilot@example.com\"></label>"
            "<button id=\"authorize\" type=\"submit\">Authorize</button></form></body></html>",
        "text/html; charset=utf-8");
  });

  s.Post("/device/authorize", [this](const httplib::Request& req, httplib::Response& res) {
    // Authorize takes the mutex itself, so this handler must not hold it.
    Authorize(req.get_param_value("code"), req.get_param_value("email"));
    res.set_content("<!doctype html><html><body><h1 id=\"done\">Device authorized</h1></body></html>",
                    "text/html; charset=utf-8");
  });

  s.Post("/api/v1/sync", [this](const httplib::Request& req, httplib::Response& res) {
    std::optional<SyncFault> fault;
    {
      std::unique_lock lock(mu_);
      if (!faults_.empty()) {
        fault = faults_.front();
        faults_.pop_front();
      }
      if (fault == SyncFault::Hang) {
        // Recorded before the wait, so a test can see the request while it hangs; status 0 marks
        // it as unanswered.
        calls_.push_back(SyncCall{req.body, {}, {}, 0, 0, {}});
        // Waiting releases the mutex, so other requests and test calls go on meanwhile. The
        // condition is checked first, so a Stop that has already happened is not missed.
        stopping_.wait(lock, [this] { return stopped_; });
        return;
      }
    }
    // A fault is answered before the token check and the parsing, so nothing from the request is
    // stored and the recorded call carries no device, session or upload count.
    if (fault) {
      switch (*fault) {
        case SyncFault::Garbage:
          res.set_content("{\"uploaded\": 1, \"download\": [tr", "application/json");
          break;
        case SyncFault::HTML:
          res.status = 500;
          res.set_content(
              "<html><head><title>500 Internal Server Error</title></head><body><h1>Internal Server "
              "Error</h1></body></html>",
              "text/html");
          break;
        case SyncFault::HTML200:
          res.set_content("<!doctype html><html><body>Please sign in to the network</body></html>", "text/html");
          break;
        case SyncFault::Huge: {
          constexpr std::size_t kHuge = 128u * 1024 * 1024;
          // The body is produced piece by piece from one shared block of 64 KiB, 2048 of them for
          // 128 MiB, so the full size is announced without ever being held in memory. The minimum
          // keeps the last piece within the announced length.
          res.set_content_provider(kHuge, "application/json",
                                   [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     static const std::string kBlock(64 * 1024, ' ');
                                     (void)offset;
                                     return sink.write(kBlock.data(), std::min(length, kBlock.size()));
                                   });
          break;
        }
        case SyncFault::Status503:
          res.status = 503;
          res.set_content("service unavailable", "text/plain");
          break;
        case SyncFault::Status401:
          res.status = 401;
          res.set_content("{\"error\":\"unauthorized\"}", "application/json");
          break;
        case SyncFault::Hang:
          break;
      }
      std::lock_guard lock(mu_);
      calls_.push_back(SyncCall{req.body, {}, {}, 0, res.status, {}});
      return;
    }
    int status = 200;
    std::string out;
    handleSync(req.get_header_value("Authorization"), req.body, status, out);
    res.status = status;
    res.set_content(out, "application/json");
  });

  s.Get("/api/v1/releases/latest", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    // A missing channel parameter reads as an empty text and is refused as well.
    if (req.get_param_value("channel") != "stable") {
      res.status = 404;
      res.set_content("{\"error\":\"unknown channel\"}", "application/json");
      return;
    }
    res.status = releaseStatus_;
    res.set_content(releaseBody_, "application/json");
  });
}

void CloudStandIn::handleSync(const std::string& authorization, const std::string& body, int& status,
                              std::string& out) {
  // Parsed before the lock is taken, so a large body does not hold up other requests. The outcome
  // is looked at only after the token check: a bad token with a bad body gives 401, not 400.
  auto parsed = parseSync(body);
  std::lock_guard lock(mu_);
  SyncCall call{keepBodies_ ? body : std::string(), {}, {}, 0, 0, {}};
  // Each way out of this function goes through here, which sets the answer and records the call.
  // It moves the record away, so it may run only once and must come last.
  auto finish = [&](int st, std::string text) {
    status = st;
    out = std::move(text);
    call.status = st;
    if (keepBodies_) call.answer = out;
    calls_.push_back(std::move(call));
  };

  static constexpr std::string_view kBearer = "Bearer ";
  if (!authorization.starts_with(kBearer)) return finish(401, errorJSON("missing token"));
  const std::string token = authorization.substr(kBearer.size());
  auto owner = tokens_.find(token);
  if (owner == tokens_.end() || revoked_.contains(token)) return finish(401, errorJSON("invalid or revoked token"));
  if (!parsed) return finish(400, errorJSON("bad request: " + parsed.error().message));
  const ParsedSync& p = *parsed;
  call.deviceID = p.deviceID;
  call.sessionID = p.sessionID;
  call.uploads = p.uploads.size();
  if (p.protocolVersion != 2) return finish(400, errorJSON("unsupported protocol_version"));
  if (p.deviceID.empty()) return finish(400, errorJSON("device_id required"));

  User& user = userLocked(owner->second);
  // The first request of a session fixes its start, and later ones with the same id find that
  // stamp again, so all pages of a download share one upper bound. Without a session id a random
  // key makes the request its own session.
  auto [session, fresh] = sessionStart_.try_emplace(p.sessionID.empty() ? randomHex(8) : p.sessionID);
  if (fresh) session->second = nowStamp();
  const std::string& sessionStart = session->second;
  // sync_at is the session's start in whole seconds, the form of the logbook's own stamps (which
  // the client compares it with), rounded down: a flight changed earlier in that second is sent
  // once more rather than never.
  const std::string syncAt = sessionStart.substr(0, 19) + "Z";
  std::string since;
  if (!p.lastSyncAt.empty()) {
    if (p.lastSyncAt.size() == 20 && p.lastSyncAt.back() == 'Z') {
      // The short form is widened to 30 characters because stamps are compared as text: '.' sorts
      // before 'Z', so a change at 10:00:07.25 would otherwise count as earlier than 10:00:07Z and
      // be left out.
      since = p.lastSyncAt.substr(0, 19) + ".000000000Z";
    } else if (p.lastSyncAt.size() == 30) {
      since = p.lastSyncAt;
    } else {
      return finish(400, errorJSON("last_sync_at is not a time this service gave out"));
    }
  }

  std::int64_t uploaded = 0;
  std::vector<std::string> failed;
  for (const Upload& u : p.uploads) {
    // A refused entry does not stop the rest; its id goes back in failed_ids.
    if (u.id.empty() || failing_.contains(u.id)) {
      failed.push_back(u.id);
      continue;
    }
    // Counted before the deletion check, so an upload that is dropped because the flight was
    // deleted is still reported as taken and not as failed.
    ++uploaded;
    auto existing = user.flights.find(u.id);
    // A deletion in the cloud wins over a later upload of the same flight: devices send flights
    // they took in from the cloud back up, and that must not bring a deleted flight back.
    if (existing != user.flights.end() && existing->second.deleted) continue;
    // The new stamp offers the flight to other devices, and the device id keeps it from being sent
    // back to its sender.
    user.flights[u.id] = Flight{u.json, nowStamp(), p.deviceID, false};
  }

  // The download page: flights other devices changed after last_sync_at, after the cursor.
  using Key = std::tuple<std::string, std::string>;
  // The pointers stay valid because the mutex is held and no flight is added or removed from here
  // on.
  std::vector<std::pair<Key, const Flight*>> pending;
  std::vector<std::string> deleted;
  for (const auto& [id, f] : user.flights) {
    if (f.lastDevice == p.deviceID) continue;
    if (!since.empty() && f.updatedAt <= since) continue;
    if (f.updatedAt > sessionStart) continue;  // changed during this session: the next run takes it
    if (f.deleted) {
      if (!p.cursor) deleted.push_back(id);
      continue;
    }
    Key key{f.updatedAt, id};
    // Tuples compare by stamp, then by id; the equality leaves out the cursor's own flight, which
    // was already sent.
    if (p.cursor && key <= Key{p.cursor->updatedAt, p.cursor->lastID}) continue;
    pending.emplace_back(std::move(key), &f);
  }
  // The map runs in id order, while the cursor needs the order of change.
  std::sort(pending.begin(), pending.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  const std::size_t limit = p.maxBytes > 0 ? static_cast<std::size_t>(p.maxBytes) : 5u * 1024 * 1024;
  std::size_t bytes = 0;
  std::size_t taken = 0;
  while (taken < pending.size()) {
    const std::size_t size = pending[taken].second->json.size();
    // The first flight is taken whatever its size; otherwise one larger than the limit would block
    // the download for good. With a limit of 100 and sizes 60, 30 and 20, two are taken (90) and
    // has_more is true, since 110 would exceed it. Only the flights' own text is counted.
    if (taken > 0 && bytes + size > limit) break;
    bytes += size;
    ++taken;
  }
  // An empty page hands the client's cursor back unchanged, so it keeps its place.
  std::optional<Cursor> cursor = p.cursor;
  if (taken > 0) cursor = Cursor{std::get<0>(pending[taken - 1].first), std::get<1>(pending[taken - 1].first)};

  std::string resp;
  resp.reserve(bytes + 512);
  json::Writer w(resp);
  w.BeginObject();
  w.key("uploaded");
  w.Integer(uploaded);
  w.key("failed_ids");
  w.BeginArray();
  for (const auto& id : failed) w.String(id);
  w.EndArray();
  w.key("download");
  w.BeginArray();
  // The stored text goes out exactly as it was received, without being parsed again.
  for (std::size_t i = 0; i < taken; ++i) w.Raw(pending[i].second->json);
  w.EndArray();
  w.key("deleted");
  w.BeginArray();
  for (const auto& id : deleted) w.String(id);
  w.EndArray();
  w.key("sync_at");
  w.String(syncAt);
  w.key("tier");
  w.String(user.tier);
  w.key("protocol_version");
  w.Integer(2);
  w.key("has_more");
  w.Boolean(taken < pending.size());
  if (cursor) {
    w.key("download_cursor");
    w.BeginObject();
    w.key("updated_at");
    w.String(cursor->updatedAt);
    w.key("last_id");
    w.String(cursor->lastID);
    w.EndObject();
  }
  w.EndObject();
  finish(200, std::move(resp));
}

}  // namespace vorna::fakeservices
