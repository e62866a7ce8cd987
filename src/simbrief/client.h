#pragma once
// Fetches the user's latest flight plan (OFP) from SimBrief and maps it to a SimBriefOFP.
//
// Requests to SimBrief are spaced at least six seconds apart across the whole process (callers
// queue), plans are cached for five minutes per identifier, and a timeout or an upstream failure
// is tried once more. Errors carry one of the classes below as their leading text, and an
// ErrorKind that tells the transient ones (Timeout, Unavailable) from the others.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "http/client.h"
#include "logbook/entry.h"

namespace vorna::simbrief {

inline constexpr std::string_view kErrNotConfigured = "simbrief: not configured";
inline constexpr std::string_view kErrTimeout = "simbrief: request timed out";
inline constexpr std::string_view kErrUpstream = "simbrief: upstream unavailable";
inline constexpr std::string_view kErrNotFound = "simbrief: user or OFP not found";
inline constexpr std::string_view kErrMalformed = "simbrief: malformed response";
inline constexpr std::string_view kErrStatus = "simbrief: fetch status not Success";

inline constexpr auto kMinInterval = std::chrono::seconds(6);
inline constexpr auto kCacheTTL = std::chrono::seconds(300);
inline constexpr auto kRequestTimeout = std::chrono::seconds(25);
inline constexpr std::size_t kMaxPlanBytes = 16 * 1024 * 1024;

// SimBrief's JSON puts numbers, texts and empty objects in the same fields; this reads any of them
// as text: null and {} and [] give "", a string its text, a whole number its integer text, another
// number its shortest decimal text, anything else its JSON text.
std::string flexString(const nlohmann::json& v);

// Maps SimBrief's answer to a plan. Errors: "json unmarshal: …" for text that is not the answer's
// shape, "simbrief: fetch status not Success: <status>" when SimBrief reports a failure.
Result<logbook::SimBriefOFP> parseOFP(std::string_view body, Instant now);

// Whole decimal number or 0 ("12.5" and " 12" give 0); decimal number or 0.
std::int64_t atoi(std::string_view s);
double atof(std::string_view s);

struct ClientConfig {
  std::string baseURL;                 // the SimBrief base URL setting
  std::shared_ptr<http::Client> http;  // null: one with a 25 s overall limit
  std::chrono::milliseconds minInterval = kMinInterval;
  std::chrono::milliseconds cacheTTL = kCacheTTL;
  std::function<std::chrono::steady_clock::time_point()> clock;  // null: steady_clock::now
};

class Client {
 public:
  explicit Client(ClientConfig config);

  // The latest plan of a pilot ID (all digits) or user name; `force` bypasses the cache.
  Result<logbook::SimBriefOFP> FetchLatest(const std::string& id, bool force = false);
  // FetchLatest without force, keeping only the error.
  Result<void> Validate(const std::string& id);
  void ClearCache();

 private:
  struct CacheEntry {
    logbook::SimBriefOFP ofp;
    std::chrono::steady_clock::time_point at;
  };
  std::chrono::steady_clock::time_point now() const;
  void waitForRateLimit();
  Result<logbook::SimBriefOFP> fetchOnce(const std::string& url);

  ClientConfig config_;
  std::mutex mu_;  // the cache
  std::map<std::string, CacheEntry> cache_;
  std::mutex rateMu_;  // held while waiting, so callers queue
  std::optional<std::chrono::steady_clock::time_point> lastCall_;
};

}  // namespace vorna::simbrief
