#pragma once
// A local stand-in for the product's cloud service: device-code sign-in, the chunked
// synchronisation and the release check, with its own storage (accounts, tokens, per-user flights,
// deletions), so tests can run the real sync client and the real connector against it.
//
// Behaviour, as the service contract describes it:
//   - POST /api/v1/devices/request gives a code and an auth_url (a page here with an "Authorize"
//     button); GET /api/v1/devices/poll/<code> answers "pending" until the code is authorized, then
//     once "authorized" with the token, user id, e-mail and tier.
//   - POST /api/v1/sync needs "Authorization: Bearer <token>" (401 for an unknown or revoked one),
//     stores every uploaded flight (again and again: uploads are idempotent; a flight deleted in the
//     cloud stays deleted), refuses the ids a test
//     marked as failing, and answers a download page of the flights other devices changed after the
//     request's last_sync_at, kept near download_max_bytes, with has_more and a cursor that the
//     client passes back; deletions made in the cloud after last_sync_at come with the first page.
//     sync_at is the second the upload session began, so nothing changed during a session is missed
//     (a flight changed within that second may be sent or received once more, which is harmless).
//   - GET /api/v1/releases/latest?channel=stable gives the published release.
// Tests can queue faults for the next sync requests (garbage, HTML, huge or hanging answers,
// other statuses) and read every sync request back.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"
#include "http_stand_in.h"

namespace vorna::fakeservices {

enum class SyncFault {
  Garbage,    // 200 with a body that is not JSON
  HTML,       // 500 with an HTML error page
  HTML200,    // 200 with an HTML page (a captive portal, a proxy's sign-in page)
  Huge,       // 200 announcing and streaming 128 kMiB
  Hang,       // accepts the request and never answers (until the stand-in stops)
  Status503,  // 503 with a short text
  Status401,  // 401 although the token is valid
};

// One POST /api/v1/sync as received.
struct SyncCall {
  std::string body;  // the request's JSON text
  std::string deviceID;
  std::string sessionID;
  std::size_t uploads = 0;
  int status = 0;      // what the stand-in answered
  std::string answer;  // the answer's body (sync answers only)
};

class CloudStandIn {
 public:
  CloudStandIn();
  ~CloudStandIn();
  CloudStandIn(const CloudStandIn&) = delete;
  CloudStandIn& operator=(const CloudStandIn&) = delete;

  Result<void> Start(const std::string& host = "127.0.0.1", int port = 0);
  void Stop();
  std::string BaseURL() const { return http_.Url(""); }
  HttpStandIn& Http() { return http_; }

  // Sign-in. A code the user approves on the auth_url page, or here.
  void Authorize(const std::string& code, const std::string& email);
  // Every code is approved for `email` at its first poll (for runs without a person).
  void SetAutoAuthorize(const std::string& email);
  void RevokeTokens(const std::string& email);
  void SetTier(const std::string& email, const std::string& tier);
  // Every token handed out so far (tests grep logs and answers for them).
  std::vector<std::string> IssuedTokens() const;

  // Storage, as another device or the web site would change it.
  void PutFlight(const std::string& email, const std::string& entryJSON);
  void DeleteFlight(const std::string& email, const std::string& id);
  std::set<std::string> FlightIDs(const std::string& email) const;
  std::optional<std::string> FlightJSON(const std::string& email, const std::string& id) const;
  // Uploads of these ids are refused (returned in failed_ids) until cleared.
  void FailUploads(std::set<std::string> ids);

  void QueueSyncFault(SyncFault fault);
  std::vector<SyncCall> SyncCalls() const;
  // Benchmarks move hundreds of megabytes; they keep only the counts.
  void KeepBodies(bool keep);

  // Releases: the raw answer of the release check, or an installer served at
  // /downloads/Vorna-Setup-<version>.exe with its true size and SHA-256.
  void SetReleaseAnswer(int status, std::string body);
  void PublishInstaller(const std::string& version, const std::string& bytes, const std::string& notes);
  static std::string Sha256Hex(const std::string& bytes);

 private:
  struct Flight {
    std::string json;
    std::string updatedAt;  // server time of the last change, fixed-width so text order is time order
    std::string lastDevice;
    bool deleted = false;
  };
  struct User {
    std::string id;
    std::string tier = "fo";
    std::map<std::string, Flight> flights;
  };
  struct Code {
    bool authorized = false;
    std::string email;
  };

  void registerRoutes();
  std::string nowStamp();
  User& userLocked(const std::string& email);
  std::string issueTokenLocked(const std::string& email);
  void handleSync(const std::string& authorization, const std::string& body, int& status, std::string& out);

  HttpStandIn http_;
  mutable std::mutex mu_;
  std::condition_variable stopping_;
  bool stopped_ = false;
  std::map<std::string, User> users_;
  std::map<std::string, std::string> tokens_;  // token → e-mail
  std::set<std::string> revoked_;
  std::map<std::string, Code> codes_;
  std::optional<std::string> autoAuthorize_;
  std::set<std::string> failing_;
  std::deque<SyncFault> faults_;
  std::vector<SyncCall> calls_;
  bool keepBodies_ = true;
  std::map<std::string, std::string> sessionStart_;
  std::string lastStamp_;
  int releaseStatus_ = 404;
  std::string releaseBody_ = "{\"error\":\"no release\"}";
};

}  // namespace vorna::fakeservices
