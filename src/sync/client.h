#pragma once
// The cloud sync client: device-code sign-in, the sign-in state in auth.json, and the two-phase
// synchronisation (upload the flights changed since the last run in chunks, then download the
// cloud's flights page by page, applying its deletions).
//
// One lock guards the state and is held for every operation on it, a whole synchronisation
// included, so concurrent synchronisations run one after another and readers of the state wait
// for a running one. The two sign-in calls do not take it.
//
// The device token is a secret: it is kept in auth.json only in the secret store's protected form
// where the platform offers one, and no log line or error text ever carries it.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/task_group.h"
#include "http/client.h"
#include "platform/secret_store.h"
#include "sync/logbook_access.h"
#include "sync/messages.h"
#include "sync/state.h"

namespace vorna::sync {

// The transport settings the synchronisation's requests run with.
http::ClientOptions defaultHTTPOptions();

inline constexpr auto kSyncRequestDeadline = std::chrono::seconds(90);
// Largest answer taken from the service; a download page is kept near 5 kMiB by the service.
inline constexpr std::size_t kMaxSyncAnswerBytes = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxSmallAnswerBytes = 1024 * 1024;

struct ClientConfig {
  std::filesystem::path dataDir;
  std::string cloudBaseURL;                        // the setting; used for migration and sign-in
  std::shared_ptr<LogbookAccess> logbook;          // may be null: nothing to upload or take in
  std::shared_ptr<platform::SecretStore> secrets;  // null: the platform's store
  std::shared_ptr<http::Client> http;              // null: a client with defaultHTTPOptions()
};

struct DeviceCode {
  std::string code;
  std::string authURL;
};

class Client {
 public:
  explicit Client(ClientConfig config);

  const std::string& CloudBaseURL() const { return cloudBaseURL_; }

  // Reads auth.json; holds and returns the state when it is valid, else none (signed out).
  std::optional<AuthState> LoadState();
  // Makes `state` current and writes auth.json (0600, atomically); returns the write error.
  Result<void> SaveState(const AuthState& state);
  // Changes the held state in place and saves it; does nothing while signed out. Unlike a State
  // copy stored back with SaveState, a synchronisation running meanwhile cannot be overwritten.
  Result<void> UpdateState(const std::function<void(AuthState&)>& change);
  bool IsAuthenticated();
  std::optional<AuthState> State();
  // Drops the state and deletes auth.json; a file already gone is no error.
  Result<void> Logout();

  Result<DeviceCode> RequestDeviceCode(const std::string& baseURL);
  // None while the service is still waiting for the user; a fresh state once authorized.
  Result<std::optional<AuthState>> PollDeviceAuth(const std::string& baseURL, const std::string& code);

  Result<SyncResult> DoSync();
  // A synchronisation after `delay`, on a task of the client's own; a failure is logged with
  // `failureMessage`. The client waits for it as it goes, and its requests end at once then.
  void SyncInBackground(std::chrono::milliseconds delay, std::string failureMessage);
  // Clears last_sync_at so the next synchronisation sends every flight.
  Result<void> ForceResync();

 private:
  std::filesystem::path authPath() const { return dataDir_ / kAuthFileName; }
  Result<void> saveStateLocked();
  Result<SyncResult> doSyncLocked();
  Result<SyncResponse> postSyncChunk(std::string body, std::int64_t chunkIdx, std::int64_t chunkTotal,
                                     std::int64_t uploads);
  void applySyncResponse(const SyncResponse& resp, SyncResult& totals);
  struct ChangedFlight {
    std::string id;
    std::size_t size = 0;      // bytes of its JSON form
    std::uint64_t offset = 0;  // where that JSON sits in the spill file
  };
  struct ChangedFlights {
    std::vector<ChangedFlight> flights;
    std::unique_ptr<std::FILE, decltype(&std::fclose)> spill{nullptr, &std::fclose};
  };
  Result<ChangedFlights> measureChangedFlights();
  Result<bool> writeChangedFlight(ChangedFlights& changed, const ChangedFlight& f, json::Writer& w,
                                  std::string& buffer);

  std::filesystem::path dataDir_;
  std::string cloudBaseURL_;
  std::shared_ptr<LogbookAccess> logbook_;
  std::shared_ptr<platform::SecretStore> secrets_;
  std::shared_ptr<http::Client> http_;

  std::mutex mu_;
  std::optional<AuthState> state_;
  // The protected form last written for the current token, so saves do not protect it again.
  std::string protectedToken_;
  std::string protectedFor_;

  // Last, so that it is stopped first: its tasks use the members above.
  TaskGroup background_;
};

}  // namespace vorna::sync
