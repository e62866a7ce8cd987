#pragma once
// Checks the cloud service for a newer release of the connector, downloads its installer with
// size and SHA-256 checks, verifies the installer's code signature and starts it elevated.
//
// One lock guards the status; checks, downloads and status reads may run from several tasks at
// once, and the network work runs outside the lock. A check's outcome lands in the status; a
// download or install failure is returned to the caller only.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/context.h"
#include "core/error.h"
#include "core/task_group.h"
#include "http/client.h"

namespace vorna::updater {

inline constexpr auto kCheckInterval = std::chrono::hours(6);
inline constexpr auto kDownloadDeadline = std::chrono::minutes(10);

struct Status {
  bool available = false;
  std::string current_version;
  std::string latest_version;
  std::string download_url;
  std::string release_notes;
  std::string release_url;  // never set
  bool checking = false;
  bool downloading = false;
  std::string downloaded_path;
  std::string error;
  // Not part of the JSON form.
  std::int64_t expectedSize = 0;  // 0: unknown
  std::string expectedSHA256;     // lower-case hex; empty: unknown
};

// The status's JSON form: keys in order, the empty texts marked so left out.
nlohmann::ordered_json statusToJSON(const Status& s);

// The common name under which the product's installers are signed (a build setting).
inline constexpr const char* kInstallerPublisher = VORNA_INSTALLER_PUBLISHER;

// True when `candidate` is a later version than `current`: pre-release suffixes after "-" are
// ignored, and the first three dot-separated components compare as numbers.
bool isNewer(std::string_view candidate, std::string_view current);

// Errors: "download size mismatch: got %d bytes, expected %d",
// "download SHA-256 mismatch: got %s, expected %s".
Result<void> verifyDownloadIntegrity(std::int64_t gotSize, std::int64_t expectedSize, std::string_view gotSHA256,
                                     std::string_view expectedSHA256);

// The transport settings of the download client.
http::ClientOptions downloadHTTPOptions();

struct Config {
  std::string currentVersion;
  std::string channel = "stable";
  std::string cloudBaseURL;
  std::string expectedPublisher;                 // the common name the product's installers are signed with
  std::filesystem::path downloadDir;             // empty: the system's temporary folder
  std::shared_ptr<http::Client> checkClient;     // null: 30 s overall limit
  std::shared_ptr<http::Client> downloadClient;  // null: downloadHTTPOptions()
  // The platform's signature check and elevated start; tests replace them.
  std::function<Result<void>(const std::filesystem::path&, std::string_view)> verify;
  std::function<Result<void>(const std::filesystem::path&)> launch;
};

class Updater {
 public:
  explicit Updater(Config config);
  ~Updater();  // ends the periodic task
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  Status GetStatus();

  // A check now in the background, then one every six hours until `ctx` ends or the updater goes.
  void StartPeriodicCheck(const Context& ctx);

  void Check();
  // A check now, on a task of the updater's own; the updater waits for it as it goes.
  void CheckInBackground();
  // The path of the verified download.
  Result<std::string> Download();
  // Nothing when the installer was started.
  Result<void> Install();

 private:
  Config config_;
  std::shared_ptr<http::Client> checkClient_;
  std::shared_ptr<http::Client> downloadClient_;
  std::mutex mu_;
  Status status_;
  Context stop_;  // ends the periodic task with the updater
  std::jthread periodic_;
  TaskGroup background_;  // last: stopped first, its tasks use the members above
};

}  // namespace vorna::updater
