#pragma once
// A local HTTP server that stands in for an outside service in tests: it answers GET requests
// for configured paths with canned replies (status, body, a short or broken transfer, a delay)
// and counts the requests. Stand-ins that need real behaviour register their own handlers on
// server() before start(); canned replies answer every other path, and unknown paths get 404.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/error.h"

namespace httplib {
class Server;
}

namespace vorna::fakeservices {

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/octet-stream";
  // When larger than the body: the reply announces this length, sends the body and then drops
  // the connection, as a transfer cut off half-way looks to the client.
  std::optional<std::size_t> claimedLength;
  // Waited before answering (cut short when the stand-in stops).
  std::chrono::milliseconds delay{0};
};

// A 200 reply of n bytes of filler text.
Reply sizedReply(std::size_t n);
// A 200 reply with the content of a file.
Result<Reply> fileReply(const std::filesystem::path& file, std::string contentType = "text/csv");

class HttpStandIn {
 public:
  HttpStandIn();
  ~HttpStandIn();
  HttpStandIn(const HttpStandIn&) = delete;
  HttpStandIn& operator=(const HttpStandIn&) = delete;

  // Sets the reply for GET `path` (replacing an earlier one); allowed while running.
  void Serve(const std::string& path, Reply reply);
  void Forget(const std::string& path);

  // Listens on host:port (port 0 picks a free one) and serves on a thread of its own.
  Result<void> Start(const std::string& host = "127.0.0.1", int port = 0);
  // Stops serving and waits for the thread; called by the destructor too.
  void Stop();

  int Port() const { return port_; }
  // "http://host:port" + path.
  std::string Url(std::string_view path) const;
  // Number of requests received for a path (any method, any answer).
  int Hits(const std::string& path) const;

  httplib::Server& server() { return *server_; }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string host_;
  int port_ = 0;

  mutable std::mutex mu_;
  std::condition_variable stopping_;
  bool stopped_ = false;
  std::map<std::string, Reply, std::less<>> replies_;
  std::map<std::string, int, std::less<>> hits_;
};

}  // namespace vorna::fakeservices
