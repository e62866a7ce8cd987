/*
 * Serves canned GET replies over real HTTP on a background thread. Serve and Forget edit a map of
 * replies by path. Start installs a counting hook and a catch-all GET handler that looks the path
 * up in that map, then binds the port and starts the thread. The mutex mu_ guards the replies, the
 * hit counts and the stop flag, since server threads and the test's thread both touch them. Stop
 * wakes delayed replies before it joins the thread.
 */
#include "http_stand_in.h"

#include <httplib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace vorna::fakeservices {

// Repeats a 38-byte line and cuts the last copy to fit: n = 100 appends 38, 38 and 24 bytes. With
// n = 0 the body stays empty.
Reply sizedReply(std::size_t n) {
  Reply r;
  r.contentType = "text/plain";
  r.body.reserve(n);
  static constexpr std::string_view kLine = "filler line of the local test service\n";
  while (r.body.size() < n) r.body.append(kLine.substr(0, std::min(kLine.size(), n - r.body.size())));
  return r;
}

Result<Reply> fileReply(const std::filesystem::path& file, std::string contentType) {
  // Binary mode keeps line endings and zero bytes as they are in the file.
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("open " + file.string() + ": cannot read", ErrorKind::NotFound);
  std::ostringstream ss;
  ss << in.rdbuf();
  Reply r;
  r.body = ss.str();
  r.contentType = std::move(contentType);
  return r;
}

HttpStandIn::HttpStandIn() : server_(std::make_unique<httplib::Server>()) {}

HttpStandIn::~HttpStandIn() { Stop(); }

void HttpStandIn::Serve(const std::string& path, Reply reply) {
  std::lock_guard lock(mu_);
  replies_.insert_or_assign(path, std::move(reply));
}

void HttpStandIn::Forget(const std::string& path) {
  std::lock_guard lock(mu_);
  replies_.erase(path);
}

int HttpStandIn::Hits(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = hits_.find(path);
  // Looks up without inserting, so asking about a path that was never requested gives 0 and leaves
  // the map unchanged.
  return it == hits_.end() ? 0 : it->second;
}

std::string HttpStandIn::Url(std::string_view path) const {
  return "http://" + host_ + ":" + std::to_string(port_) + std::string(path);
}

Result<void> HttpStandIn::Start(const std::string& host, int port) {
  // Assigning to a std::thread that is still joinable terminates the program, so a second Start
  // must be refused before anything changes.
  if (thread_.joinable()) return fail("stand-in already running");
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(mu_);
    ++hits_[req.path];
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Registered last, so handlers a stand-in added on server() take precedence.
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    Reply reply;
    {
      std::unique_lock lock(mu_);
      auto it = replies_.find(req.path);
      if (it == replies_.end()) {
        res.status = 404;
        res.set_content("not found\n", "text/plain");
        return;
      }
      // Copied because the wait below releases mu_, and Serve or Forget may replace or erase the
      // entry meanwhile. The answer is then built without the lock.
      reply = it->second;
      if (reply.delay.count() > 0) stopping_.wait_for(lock, reply.delay, [this] { return stopped_; });
    }
    res.status = reply.status;
    // A body of 10 bytes with a claimed length of 100 sends 10 bytes at offset 0; the next call,
    // at offset 10, returns false and ends the transfer 90 bytes short. A claimed length no larger
    // than the body is ignored.
    if (reply.claimedLength && *reply.claimedLength > reply.body.size()) {
      // The provider runs after this handler has returned, so it must share ownership of the body.
      auto body = std::make_shared<std::string>(std::move(reply.body));
      res.set_content_provider(*reply.claimedLength, reply.contentType,
                               [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset < body->size()) {
                                   sink.write(body->data() + offset, body->size() - offset);
                                   return true;
                                 }
                                 return false;  // cut the transfer short
                               });
    } else {
      res.set_content(reply.body, reply.contentType);
    }
  });

  host_ = host;
  if (port == 0) {
    port_ = server_->bind_to_any_port(host);
    if (port_ <= 0) return fail("listen on " + host + ": no free port", ErrorKind::Io);
  } else {
    if (!server_->bind_to_port(host, port))
      return fail("listen on " + host + ":" + std::to_string(port), ErrorKind::Io);
    port_ = port;
  }
  {
    // Without this reset, a flag left by an earlier Stop would end every delay at once.
    std::lock_guard lock(mu_);
    stopped_ = false;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop() before the server loop runs would be lost and the loop would never end.
  for (int i = 0; i < 5000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!server_->is_running()) return fail("stand-in did not start serving", ErrorKind::Io);
  return {};
}

void HttpStandIn::Stop() {
  {
    // Set under the lock so that a handler about to wait cannot miss the notification.
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  stopping_.notify_all();
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

}  // namespace vorna::fakeservices
