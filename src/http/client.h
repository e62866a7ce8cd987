#pragma once
// HTTP client for the outside services (cloud service, SimBrief, release downloads), over libcurl.
//
// One Client per purpose, each with the time limits its service calls for. Connections are kept
// and reused between requests of the same client from any thread. Proxy settings come from the
// environment (http_proxy, https_proxy, no_proxy), as users configure them for other tools.
//
// A request ends with an error, never a hang: a connect limit, a limit from sending the request to
// the first byte of the answer, the client's overall limit and the request's own deadline all
// apply, and a cancelled context stops the transfer at once. Answers larger than the request's
// byte limit are cut off with an error instead of filling memory.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace vorna::http {

using namespace std::chrono_literals;

struct ClientOptions {
  std::chrono::milliseconds timeout{0};                // whole request; 0: none
  std::chrono::milliseconds connectTimeout{10s};       // TCP connect and TLS handshake
  std::chrono::milliseconds keepAlive{30s};            // TCP keep-alive probe interval
  std::chrono::milliseconds responseHeaderTimeout{0};  // request sent → answer begins; 0: none
  std::chrono::milliseconds expectContinueTimeout{1s};
  std::chrono::milliseconds idleConnTimeout{90s};  // kept connections older than this are closed
  long maxIdleConns = 10;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds deadline{0};  // this request's own limit; 0: only the client's
  const Context* ctx = nullptr;           // ends the transfer when it ends
  std::size_t maxBodyBytes = 0;           // 0: unlimited
  // When set, the body of a 200 answer goes here piece by piece instead of into Response::body
  // (the body of any other answer, an error page, still goes to Response::body); an error from it
  // ends the transfer with that error.
  std::function<Result<void>(std::string_view)> sink;
};

struct Response {
  int status = 0;
  std::string body;
};

class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Performs the request. Any answer with a status is a success here, whatever the status; the
  // error cases are transport failures ("<METHOD> <url>: <reason>") with kind Timeout, Cancelled,
  // Invalid (answer over the byte limit, bad URL) or Unavailable, and a sink's own error.
  Result<Response> Do(const Request& req);

  const ClientOptions& Options() const { return options_; }

 private:
  struct Shared;
  ClientOptions options_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace vorna::http
