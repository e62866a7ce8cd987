#pragma once
// A local stand-in for the aircraft photo service (GET /pub/photos/reg/<registration>). It answers
// the photos set for a registration in the service's answer shape and an empty list for any other.
// Tests can make it hang until released, answer errors, or answer garbage, and read every request
// back (raw target and User-Agent).

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/error.h"
#include "http_stand_in.h"

namespace vorna::fakeservices {

struct StandInPhoto {
  std::string link;  // the photo's page, ".../photo/<number>/<reg>-<airline>-<type>"
  std::string src;   // the large thumbnail's URL
};

struct PhotoCall {
  std::string target;  // as sent, percent escapes kept
  std::string userAgent;
};

class PhotoStandIn {
 public:
  enum class Mode { Normal, Hang, Error, Garbage };

  PhotoStandIn();
  ~PhotoStandIn();

  Result<void> Start(const std::string& host = "127.0.0.1", int port = 0);
  // Releases hanging requests, then stops.
  void Stop();
  std::string BaseURL() const { return http_.Url(""); }

  void SetPhotos(const std::string& registration, std::vector<StandInPhoto> photos);
  void SetMode(Mode mode);
  // Lets every hanging request finish (with 503).
  void Release();

  std::vector<PhotoCall> Calls() const;
  // Waits until at least n requests arrived.
  bool WaitForCalls(std::size_t n, std::chrono::milliseconds limit) const;

 private:
  HttpStandIn http_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  Mode mode_ = Mode::Normal;
  bool released_ = false;
  std::map<std::string, std::vector<StandInPhoto>> photos_;
  std::vector<PhotoCall> calls_;
};

}  // namespace vorna::fakeservices
