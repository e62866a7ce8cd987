#pragma once
// A local stand-in for SimBrief's flight-plan fetch (GET /api/xml.fetcher.php?userid=… or
// ?username=…&json=1). It answers each known pilot's latest plan in the shapes SimBrief's JSON
// really has: numbers and texts in the same fields, empty objects where a value is missing, a
// navlog with TOC and TOD entries. An unknown pilot gets a fetch status that is not "Success".
// Tests can queue raw replies (a 503, an HTML page, a slow answer) and read every request back.

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/error.h"
#include "http_stand_in.h"

namespace vorna::fakeservices {

struct SimBriefCall {
  std::string query;  // "userid=123456&json=1"
  std::chrono::steady_clock::time_point at;
};

class SimBriefStandIn {
 public:
  SimBriefStandIn();
  ~SimBriefStandIn();

  Result<void> Start(const std::string& host = "127.0.0.1", int port = 0);
  void Stop();
  std::string BaseURL() const { return http_.Url(""); }

  // The plan answered for `pilot` (a pilot ID or user name, as the request names it).
  void SetPlan(const std::string& pilot, std::string planJSON);
  // Replies used, in order, for the next requests whatever pilot they name.
  void QueueReply(Reply reply);
  std::vector<SimBriefCall> Calls() const;

  // A plan from `origin` to `destination` in SimBrief's mixed shapes.
  static std::string SamplePlan(const std::string& origin, const std::string& destination);

 private:
  HttpStandIn http_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> plans_;
  std::deque<Reply> queued_;
  std::vector<SimBriefCall> calls_;
};

}  // namespace vorna::fakeservices
