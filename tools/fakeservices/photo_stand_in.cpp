/*
 * Imitates a photo lookup by registration, with switchable failures. The constructor registers one
 * handler on the inner server, which records each request and then answers according to the
 * current mode. Tests change the mode and photos from their own thread under mu_. The condition
 * variable changed_ serves two waits: WaitForCalls for arrivals, and hanging handlers for Release.
 */
#include "photo_stand_in.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

namespace vorna::fakeservices {

PhotoStandIn::PhotoStandIn() {
  http_.server().Get(R"(/pub/photos/reg/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mu_);
    calls_.push_back(PhotoCall{req.target, req.get_header_value("User-Agent")});
    // Announced before the mode is looked at, so WaitForCalls also sees requests that are about to
    // hang.
    changed_.notify_all();
    switch (mode_) {
      case Mode::Hang:
        // The wait gives up mu_, so other requests and the test's calls go on. After Release,
        // further requests in this mode get the 503 at once until SetMode(Hang) is called again.
        changed_.wait(lock, [this] { return released_; });
        res.status = 503;
        res.set_content("released", "text/plain");
        return;
      case Mode::Error:
        res.status = 500;
        res.set_content("{\"error\":\"internal\"}", "application/json");
        return;
      case Mode::Garbage:
        res.set_content("<html><body>not a photo list {\"photos\":[", "application/json");
        return;
      case Mode::Normal:
        break;
    }
    nlohmann::json list = nlohmann::json::array();
    if (auto it = photos_.find(req.matches[1]); it != photos_.end()) {
      // Numbering restarts for each request: two photos get the ids "1000001" and "1000002".
      int id = 1000000;
      for (const auto& p : it->second) {
        list.push_back({{"id", std::to_string(++id)},
                        {"thumbnail", {{"src", p.src + "?small"}, {"size", {{"width", 200}, {"height", 133}}}}},
                        {"thumbnail_large", {{"src", p.src}, {"size", {{"width", 420}, {"height", 280}}}}},
                        {"link", p.link},
                        {"photographer", "Stand-in"}});
      }
    }
    res.set_content(nlohmann::json{{"photos", list}}.dump(), "application/json");
  });
}

PhotoStandIn::~PhotoStandIn() { Stop(); }

Result<void> PhotoStandIn::Start(const std::string& host, int port) { return http_.Start(host, port); }

void PhotoStandIn::Stop() {
  // Must come first: http_.Stop() waits for running handlers, and a hanging one ends only when
  // released_ is set.
  Release();
  http_.Stop();
}

void PhotoStandIn::SetPhotos(const std::string& registration, std::vector<StandInPhoto> photos) {
  std::lock_guard lock(mu_);
  photos_[registration] = std::move(photos);
}

void PhotoStandIn::SetMode(Mode mode) {
  std::lock_guard lock(mu_);
  mode_ = mode;
  if (mode == Mode::Hang) released_ = false;
}

void PhotoStandIn::Release() {
  std::lock_guard lock(mu_);
  released_ = true;
  changed_.notify_all();
}

std::vector<PhotoCall> PhotoStandIn::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

bool PhotoStandIn::WaitForCalls(std::size_t n, std::chrono::milliseconds limit) const {
  // Counts all calls since construction, so it returns true at once if n have already arrived, and
  // false when the limit runs out.
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] { return calls_.size() >= n; });
}

}  // namespace vorna::fakeservices
