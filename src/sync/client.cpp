/*
 * Signs this device in to the cloud service, keeps the sign-in state on disk and exchanges flights
 * with the service. A sign-in runs from RequestDeviceCode through repeated PollDeviceAuth calls to
 * a state that counts as current only once SaveState is given it; on a later start LoadState
 * brings it back. A synchronisation measures the changed flights, groups them into chunks by size,
 * posts the chunks in order and then follows the service's cursor until nothing is left to
 * download. Every answer is applied to the logbook as it arrives, while the sync time moves only
 * at the very end. Methods ending in Locked expect the caller to hold mu_.
 */
#include "sync/client.h"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/files.h"
#include "core/log.h"
#include "http/json_answer.h"
#include "logbook/entry_json.h"
#include "text/case.h"

namespace vorna::sync {

namespace fs = std::filesystem;

// The 60 s wait for response headers is shorter than kSyncRequestDeadline (90 s), so a service
// that stays silent is given up before the deadline of the whole request.
http::ClientOptions defaultHTTPOptions() {
  http::ClientOptions o;
  o.responseHeaderTimeout = std::chrono::seconds(60);
  return o;
}

namespace {

// Counted in bytes after trimming: a body of 300 bytes is shown whole, one of 301 as its first 300
// and three dots.
constexpr std::size_t kErrorBodyShown = 300;

// A service's error page may be a whole HTML document; the message shows its start.
std::string bodyExcerpt(std::string_view body) {
  body = text::trimAsciiSpace(body);
  if (body.size() <= kErrorBodyShown) return std::string(body);
  return std::string(body.substr(0, kErrorBodyShown)) + "...";
}

}  // namespace

// A null secret store or HTTP client is replaced here, so both can be used without a check later.
// The logbook may stay null and is tested wherever it is used. No state is read yet: the client is
// signed out until LoadState or SaveState.
Client::Client(ClientConfig config)
    : dataDir_(std::move(config.dataDir)),
      cloudBaseURL_(std::move(config.cloudBaseURL)),
      logbook_(std::move(config.logbook)),
      secrets_(config.secrets ? std::move(config.secrets) : platform::systemSecretStore()),
      http_(config.http ? std::move(config.http) : std::make_shared<http::Client>(defaultHTTPOptions())) {}

// State -------------------------------------------------------------------------------------------

std::optional<AuthState> Client::LoadState() {
  std::lock_guard lock(mu_);
  // Everything held is dropped first, so each early return below leaves the client signed out
  // instead of keeping an older state.
  state_.reset();
  protectedToken_.clear();
  protectedFor_.clear();

  auto text = files::readAll(authPath());
  if (!text) {
    // A missing file is the ordinary signed-out case and is not logged; other read errors are.
    if (!text.error().Is(ErrorKind::NotFound)) {
      log::warning("sync: cannot read auth.json, signed out", {{"error", text.error()}});
    }
    return std::nullopt;
  }
  auto decoded = decodeAuthFile(*text);
  if (!decoded) {
    log::warning("sync: auth.json unreadable, signed out", {{"error", decoded.error()}});
    return std::nullopt;
  }
  AuthState state = std::move(*decoded);
  // Keeps the token as it stood in the file, because DeviceToken is overwritten with the revealed
  // one and the stored form is still needed below.
  const std::string stored = state.DeviceToken;
  if (stored.empty()) return std::nullopt;
  auto token = secrets_->Reveal(stored);
  if (!token) {
    log::warning("sync: device token could not be read, signed out", {{"error", token.error()}});
    return std::nullopt;
  }
  if (token->empty()) return std::nullopt;
  state.DeviceToken = std::move(*token);

  bool changed = false;
  if (state.APIURL.empty() || state.APIURL.find("localhost") != std::string::npos) {
    state.APIURL = cloudBaseURL_;
    changed = true;
  }
  // Must come before the save below, since the device id is handed to Protect with the token;
  // saving it also keeps the id the same at the next load.
  if (state.DeviceID.empty()) {
    state.DeviceID = newUUID();
    changed = true;
  }
  // Remembering the stored form with the token it belongs to lets saveStateLocked write it again
  // without another call to Protect.
  if (platform::isProtectedForm(stored)) {
    protectedToken_ = stored;
    protectedFor_ = state.DeviceToken;
  } else if (secrets_->Protects()) {
    changed = true;  // a token written in the clear is protected now, not only at the next save
  }
  state_ = std::move(state);
  // A failed save is only a warning: the state in memory is complete and stays in use.
  if (changed) {
    if (auto saved = saveStateLocked(); !saved) {
      log::warning("sync: migrated state save failed", {{"error", saved.error()}});
    }
  }
  return state_;
}

// The new state is held before it is written, so it stays current in memory even when an error is
// returned.
Result<void> Client::SaveState(const AuthState& state) {
  std::lock_guard lock(mu_);
  state_ = state;
  return saveStateLocked();
}

// The caller must hold mu_, which is not recursive. The protected form is made anew only when the
// token differs from the one it was made for; a save that moves just LastSyncAt reuses it. If
// Protect fails, nothing is written, so the token never falls back to being stored in the clear by
// this path.
Result<void> Client::saveStateLocked() {
  if (!state_) return fail("not authenticated");
  if (protectedFor_ != state_->DeviceToken || protectedToken_.empty()) {
    auto prot = secrets_->Protect(state_->DeviceID, state_->DeviceToken);
    if (!prot) return fail(wrap("protect device token", prot.error()));
    protectedToken_ = std::move(*prot);
    protectedFor_ = state_->DeviceToken;
  }
  return files::writeAtomic(authPath(), encodeAuthFile(*state_, protectedToken_), fs::perms(0600));
}

// The callback runs under mu_, so it must not call a method of this client that takes the lock, or
// it would deadlock.
Result<void> Client::UpdateState(const std::function<void(AuthState&)>& change) {
  std::lock_guard lock(mu_);
  if (!state_) return {};
  change(*state_);
  return saveStateLocked();
}

bool Client::IsAuthenticated() {
  std::lock_guard lock(mu_);
  return state_ && !state_->DeviceToken.empty();
}

// Hands out a copy, which a later synchronisation or sign-in does not update.
std::optional<AuthState> Client::State() {
  std::lock_guard lock(mu_);
  return state_;
}

Result<void> Client::Logout() {
  std::lock_guard lock(mu_);
  state_.reset();
  // Forget needs the protected form, so it has to run before the form is cleared.
  if (!protectedToken_.empty()) secrets_->Forget(protectedToken_);
  protectedToken_.clear();
  protectedFor_.clear();
  std::error_code ec;
  // Removing a file that does not exist sets no error code, so signing out twice succeeds.
  fs::remove(authPath(), ec);
  if (ec) return fail("remove " + files::utf8FromPath(authPath()) + ": " + ec.message(), ErrorKind::Io);
  return {};
}

// Unlike UpdateState this fails while signed out. The empty time is saved at once, so the request
// for a full run outlives a restart.
Result<void> Client::ForceResync() {
  std::lock_guard lock(mu_);
  if (!state_ || state_->DeviceToken.empty()) return fail("not authenticated");
  state_->LastSyncAt.clear();
  return saveStateLocked();
}

// Sign-in -----------------------------------------------------------------------------------------

Result<DeviceCode> Client::RequestDeviceCode(const std::string& baseURL) {
  http::Request req;
  req.method = "POST";
  req.url = baseURL + "/api/v1/devices/request";
  req.headers = {{"Content-Type", "application/json"}};
  req.maxBodyBytes = kMaxSmallAnswerBytes;
  auto res = http_->Do(req);
  if (!res) return fail(res.error());
  // The status is not examined: the service's answer says what happened.
  auto doc = http::decodeJSONObject(res->body);
  if (!doc) return fail(wrap("decode device code response", doc.error()));
  auto code = http::textMember(*doc, "code");
  auto url = http::textMember(*doc, "auth_url");
  if (!code) return fail(wrap("decode device code response", code.error()));
  if (!url) return fail(wrap("decode device code response", url.error()));
  // Without a code PollDeviceAuth would have nothing to put at the end of its path.
  if (code->empty()) return fail("decode device code response: the answer holds no code", ErrorKind::Invalid);
  return DeviceCode{std::move(*code), std::move(*url)};
}

// Every status other than "authorized" gives an empty result, so the caller decides when to stop
// polling. The returned state is not held by the client.
Result<std::optional<AuthState>> Client::PollDeviceAuth(const std::string& baseURL, const std::string& code) {
  http::Request req;
  req.url = baseURL + "/api/v1/devices/poll/" + code;
  req.maxBodyBytes = kMaxSmallAnswerBytes;
  auto res = http_->Do(req);
  if (!res) return fail(res.error());
  auto doc = http::decodeJSONObject(res->body);
  if (!doc) return fail(wrap("decode poll response", doc.error()));
  auto status = http::textMember(*doc, "status");
  if (!status) return fail(wrap("decode poll response", status.error()));
  if (*status != "authorized") return std::optional<AuthState>();

  AuthState state;
  auto token = http::textMember(*doc, "token");
  auto email = http::textMember(*doc, "email");
  auto tier = http::textMember(*doc, "tier");
  // All three members are checked before any is dereferenced below.
  for (auto* member : {&token, &email, &tier}) {
    if (!*member) return fail(wrap("decode poll response", member->error()));
  }
  if (token->empty()) return fail("decode poll response: authorized without a token", ErrorKind::Invalid);
  state.DeviceToken = std::move(*token);
  state.DeviceID = newUUID();
  state.UserEmail = std::move(*email);
  state.Tier = std::move(*tier);
  // Later synchronisations go to the service that issued the token, even if the setting changes.
  state.APIURL = baseURL;
  return std::optional<AuthState>(std::move(state));
}

// Synchronisation ---------------------------------------------------------------------------------

Result<SyncResult> Client::DoSync() {
  std::lock_guard lock(mu_);
  return doSyncLocked();
}

// The changed flights in store order with the size of their JSON form. Each flight is read and
// serialised on its own, so only one is in memory at a time; its JSON is set aside in a temporary
// file (removed when closed) for the upload, so the upload does not read and serialise it again.
// Without a temporary file the upload reads the flight from the logbook once more.
Result<Client::ChangedFlights> Client::measureChangedFlights() {
  // Offsets are running sums of the sizes: JSON forms of 1200, 800 and 500 bytes lie at 0, 1200
  // and 2000. A flight skipped as deleted adds neither an entry nor bytes, so the offsets still
  // match the file.
  ChangedFlights out;
  if (!logbook_) return out;
  auto ids = logbook_->ChangedIDs(state_->LastSyncAt);
  if (!ids) return fail(ids.error());
  out.flights.reserve(ids->size());
  out.spill.reset(std::tmpfile());
  std::uint64_t offset = 0;
  for (std::string& id : *ids) {
    auto e = logbook_->Get(id);
    if (!e) {
      if (e.error().Is(ErrorKind::NotFound)) continue;  // deleted since the listing: nothing to send
      return fail(e.error());
    }
    const std::string json = entryToJSON(*e);
    // A short write gives up the whole temporary file, but the loop goes on, because the sizes are
    // still needed to form the chunks.
    if (out.spill && std::fwrite(json.data(), 1, json.size(), out.spill.get()) != json.size()) out.spill.reset();
    out.flights.push_back(ChangedFlight{std::move(id), json.size(), offset});
    offset += json.size();
  }
  // Buffered bytes may fail to reach the disk only at this point, so the file is not relied on
  // before the flush succeeds.
  if (out.spill && std::fflush(out.spill.get()) != 0) out.spill.reset();
  return out;
}

// Writes one changed flight into the request being built: from the set-aside JSON when there is
// one, else read from the logbook. Returns false when the flight is gone.
Result<bool> Client::writeChangedFlight(ChangedFlights& changed, const ChangedFlight& f, json::Writer& w,
                                        std::string& buffer) {
  // The caller passes the same buffer for a whole chunk, so its memory is reused from flight to
  // flight.
  if (changed.spill) {
    buffer.resize(f.size);
    if (::fseeko(changed.spill.get(), static_cast<off_t>(f.offset), SEEK_SET) == 0 &&
        std::fread(buffer.data(), 1, f.size, changed.spill.get()) == f.size) {
      w.Raw(buffer);
      return true;
    }
    changed.spill.reset();  // unreadable: fall back to the logbook for this and later flights
  }
  auto e = logbook_->Get(f.id);
  if (!e) {
    if (e.error().Is(ErrorKind::NotFound)) return false;
    return fail(e.error());
  }
  logbook::writeValue(w, *e);
  return true;
}

void Client::SyncInBackground(std::chrono::milliseconds delay, std::string failureMessage) {
  background_.Spawn([this, delay, failureMessage = std::move(failureMessage)](const Context& stop) {
    // False means the client is being stopped: the task ends without a synchronisation or a
    // warning.
    if (!stop.SleepFor(delay)) return;
    if (auto r = DoSync(); !r) log::warning(failureMessage, {{"error", r.error()}});
  });
}

Result<SyncResult> Client::doSyncLocked() {
  if (!state_ || state_->DeviceToken.empty()) return fail("not authenticated");

  auto flights = measureChangedFlights();
  if (!flights) return fail(wrap("query updated flights", flights.error()));
  std::vector<std::size_t> sizes;
  sizes.reserve(flights->flights.size());
  for (const auto& f : flights->flights) sizes.push_back(f.size);
  const auto chunks = chunkFlights(sizes, kChunkMaxFlights, kChunkMaxBytes);
  sizes = {};

  // With no changed flights one request is still sent, without uploads, because its answer starts
  // the download. Three chunks give indexes 0, 1 and 2 of a total of 3.
  const std::int64_t n = chunks.empty() ? 1 : static_cast<std::int64_t>(chunks.size());
  const std::string session = newUUID();
  SyncResult totals;
  std::optional<SyncCursor> cursor;
  bool hasMore = false;
  std::string tier;
  std::string syncAt;

  // Each answer replaces what the one before it said, so the last one decides whether downloading
  // goes on and which sync time is stored.
  auto remember = [&](const SyncResponse& resp) {
    cursor = resp.DownloadCursor;
    hasMore = resp.HasMore;
    tier = resp.Tier;
    syncAt = resp.SyncAt;
  };

  for (std::int64_t i = 0; i < n; ++i) {
    SyncRequest req;
    req.DeviceID = state_->DeviceID;
    // The same for every request of the run, as state_ changes only after both loops.
    req.LastSyncAt = state_->LastSyncAt;
    req.UploadSessionID = session;
    req.UploadChunkIndex = i;
    req.UploadChunkTotal = n;
    req.DownloadCursor = cursor;
    std::int64_t uploads = 0;
    std::optional<Error> readError;
    if (!chunks.empty()) {
      const auto [begin, end] = chunks[static_cast<std::size_t>(i)];
      // The chunk's flights are written straight into the request body, so the body is the only
      // whole copy of them.
      req.Upload = [&, begin = begin, end = end](json::Writer& w) {
        std::string buffer;
        // The callback has no way to return an error, so it leaves it in readError and stops
        // writing.
        for (std::size_t k = begin; k < end && !readError; ++k) {
          auto written = writeChangedFlight(*flights, flights->flights[k], w, buffer);
          if (!written) {
            readError = written.error();
          } else if (*written) {
            ++uploads;
          }
        }
      };
    }
    std::string body = encodeSyncRequest(req);
    // Has to be tested before posting: after a read error the body lacks part of the chunk's
    // flights.
    if (readError) return fail(wrap("query updated flights", *readError));
    auto resp = postSyncChunk(std::move(body), i, n, uploads);
    if (!resp) return fail(resp.error());
    applySyncResponse(*resp, totals);
    remember(*resp);
  }

  while (hasMore) {
    const std::optional<SyncCursor> sent = cursor;
    if (!sent) return fail("sync: the service announced more downloads without a cursor", ErrorKind::Invalid);
    SyncRequest req;
    req.DeviceID = state_->DeviceID;
    req.LastSyncAt = state_->LastSyncAt;
    req.UploadSessionID = session;
    req.DownloadCursor = cursor;
    // The zeros only feed the log line, marking a request that uploads nothing.
    auto resp = postSyncChunk(encodeSyncRequest(req), 0, 0, 0);
    if (!resp) return fail(resp.error());
    applySyncResponse(*resp, totals);
    remember(*resp);
    // A service that keeps answering the same position would hold the lock for ever.
    if (hasMore && cursor == sent) {
      return fail("sync: the service's download cursor did not advance", ErrorKind::Invalid);
    }
  }

  // Reached only when every request succeeded. An earlier return keeps the old time, so the next
  // run lists the same changes again.
  if (!syncAt.empty()) state_->LastSyncAt = syncAt;
  if (!tier.empty() && tier != state_->Tier) {
    log::info("tier updated from server", {{"old_tier", state_->Tier}, {"new_tier", tier}});
    state_->Tier = tier;
  }
  // The flights are already exchanged, so a failed save does not turn the result into an error.
  if (auto saved = saveStateLocked(); !saved) {
    log::warning("sync: persisting state after sync failed", {{"error", saved.error()}});
  }
  log::info("sync completed", {{"uploaded", totals.Uploaded},
                               {"failed", totals.Failed},
                               {"downloaded", totals.Downloaded},
                               {"deleted", totals.Deleted},
                               {"chunks", n}});
  return totals;
}

Result<SyncResponse> Client::postSyncChunk(std::string body, std::int64_t chunkIdx, std::int64_t chunkTotal,
                                           std::int64_t uploads) {
  http::Request hr;
  hr.method = "POST";
  hr.url = state_->APIURL + "/api/v1/sync";
  hr.body = std::move(body);
  log::debug(
      "sync: posting chunk",
      {{"chunk_idx", chunkIdx}, {"chunk_total", chunkTotal}, {"upload", uploads}, {"body_bytes", hr.body.size()}});
  hr.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + state_->DeviceToken}};
  hr.deadline = kSyncRequestDeadline;
  // Ties the request to the client's own task group, so stopping the group also ends a request
  // made through DoSync.
  hr.ctx = &background_.context();
  hr.maxBodyBytes = kMaxSyncAnswerBytes;
  auto res = http_->Do(hr);
  hr.body = {};
  if (!res) return fail(wrap("sync request", res.error()));
  if (res->status == 401) return fail("auth expired — please sign in again");
  if (res->status != 200) {
    return fail(fmt::format("sync HTTP {}: {}", res->status, bodyExcerpt(res->body)), ErrorKind::Unavailable);
  }
  auto resp = decodeSyncResponse(res->body);
  if (!resp) return fail(wrap("decode sync response", resp.error()));
  return resp;
}

void Client::applySyncResponse(const SyncResponse& resp, SyncResult& totals) {
  if (!resp.FailedIDs.empty()) {
    if (logbook_) {
      // Moves the change time of refused flights past this run; otherwise the next listing since
      // LastSyncAt would pass them over.
      if (auto bumped = logbook_->BumpUpdatedAt(resp.FailedIDs); !bumped) {
        log::warning("failed to bump updated_at for failed flights", {{"error", bumped.error()}});
      }
    }
    log::warning("sync: some flights failed to upload, will retry",
                 {{"count", static_cast<std::int64_t>(resp.FailedIDs.size())}});
  }
  if (logbook_) {
    for (const logbook::Entry& e : resp.Download) {
      if (auto r = logbook_->UpsertFromCloud(e, resp.SyncAt); !r) {
        log::warning("failed to upsert cloud flight", {{"error", r.error()}, {"flight_id", e.ID}});
      }
    }
    // Deletions come after the downloads, so an id present in both lists ends up deleted.
    for (const std::string& id : resp.Deleted) (void)logbook_->MarkDeleted(id);
  }
  // Adds up over all answers of a run. Downloaded and Deleted count what the service sent,
  // including rows the logbook did not take in.
  totals.Uploaded += resp.Uploaded;
  totals.Failed += static_cast<std::int64_t>(resp.FailedIDs.size());
  totals.Downloaded += static_cast<std::int64_t>(resp.Download.size());
  totals.Deleted += static_cast<std::int64_t>(resp.Deleted.size());
}

}  // namespace vorna::sync
