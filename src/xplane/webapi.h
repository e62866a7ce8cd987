#pragma once
// X-Plane's local Web API (HTTP, port 8086): tells whether X-Plane runs and reads the texts the
// UDP interface cannot carry, above all the aircraft's identity. Every request gives up after the
// client's time limit (5 s), so a hung X-Plane costs a caller at most that long per request.
//
// One task at a time uses a client: its id cache is not locked.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace vorna::xplane {

struct AircraftIdentity {
  std::string icao;
  std::string registration;
  std::string description;
  std::string atcId;
};

class WebAPIClient {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{5000};

  // Base address "http://host:port".
  WebAPIClient(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout = kDefaultTimeout);
  ~WebAPIClient();
  WebAPIClient(const WebAPIClient&) = delete;
  WebAPIClient& operator=(const WebAPIClient&) = delete;

  // Requests made while `ctx` has ended give up at once (within about a second when in flight).
  void SetContext(const Context& ctx) { ctx_ = ctx; }

  // True exactly when GET /api/capabilities answers 200.
  bool IsAvailable();

  // The text of a dataref; byte-array datarefs come as Base64 and are decoded, trailing NULs cut.
  Result<std::string> ReadString(std::string_view name);

  // ICAO type (required), description, registration and ATC id (each empty when unreadable).
  Result<AircraftIdentity> AircraftInfo();

  // The Web API's numeric id of a dataref, asked for once per client.
  Result<std::int64_t> ResolveID(std::string_view name);
  // The registration, from the add-on's own dataref where the description names a known add-on.
  std::string ResolveRegistration(std::string_view description);

  const std::string& BaseURL() const { return baseURL_; }

 private:
  struct Response {
    long status = 0;
    std::string body;
  };
  Result<Response> get(const std::string& url);

  std::string baseURL_;
  std::chrono::milliseconds timeout_;
  std::optional<Context> ctx_;
  std::map<std::string, std::int64_t, std::less<>> idCache_;
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

// Standard Base64 (with padding) → bytes; nullopt when the text is not valid Base64.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace vorna::xplane
