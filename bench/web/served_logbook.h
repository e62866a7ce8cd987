#pragma once
// A logbook of typical flights (bench_logbook.h, the same logbooks the figures at scale are measured
// on) in a folder of its own and the web server over it, driven through the server's handler in the
// process (no socket), so the benchmarks of the pages and the downloads measure the server's work.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "../scale/bench_logbook.h"
#include "store/sqlite.h"
#include "web/server.h"
#include "web/store_flights.h"

namespace vorna::bench {

struct ServedLogbook {
  std::filesystem::path dir;
  std::shared_ptr<store::SQLite> store;
  std::shared_ptr<web::Server> server;
  web::HandlerFunc handler;

  // Makes the logbook of `flights` flights, says how large it is and how long that took, and
  // opens it; serve() starts the server once any flights of the benchmark's own are stored.
  ServedLogbook(const std::string& name, int flights)
      : dir(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
    auto made = makeLogbook(dir / "logbook.db", flights);
    if (!made) {
      std::fprintf(stderr, "make logbook: %s\n", made.error().Text().c_str());
      std::abort();
    }
    std::fprintf(stderr, "logbook of %d flights: %.0f MB, %.1f KB of payload per flight, made in %.1f s\n", flights,
                 static_cast<double>(made->fileBytes) / 1e6, made->payloadBytesPerFlight / 1e3, made->seconds);
    auto db = store::SQLite::Open(dir / "logbook.db");
    if (!db) std::abort();
    store = std::move(*db);
  }
  ServedLogbook(const ServedLogbook&) = delete;
  ServedLogbook& operator=(const ServedLogbook&) = delete;
  ~ServedLogbook() {
    store->Close();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  void Serve() {
    auto s = web::newServer(std::make_shared<web::StoreFlights<store::SQLite>>(store), nullptr, "1.1.15", nullptr,
                            nullptr, "en",
                            web::ServerConfig{"127.0.0.1:5111 (auto)", 19870, (dir / "logbook.db").string()}, nullptr);
    if (!s) std::abort();
    server = *s;
    handler = server->Handler();
  }
};

// A GET of `target` ("/logbook?q=x") as the pages send it.
inline httplib::Request getRequest(const std::string& target) {
  httplib::Request req;
  req.method = "GET";
  req.target = target;
  const auto q = target.find('?');
  req.path = target.substr(0, q);
  if (q != std::string::npos) httplib::detail::parse_query_text(target.substr(q + 1), req.params);
  req.headers.emplace("Host", "127.0.0.1:19870");
  return req;
}

// Drains a streamed answer as the HTTP library would; the number of bytes, or -1 on a failure.
inline long long drainAnswer(httplib::Response& res) {
  if (!res.content_provider_) return static_cast<long long>(res.body.size());
  long long bytes = 0;
  bool done = false;
  httplib::DataSink sink;
  sink.write = [&](const char* data, std::size_t n) {
    benchmark::DoNotOptimize(data);
    bytes += static_cast<long long>(n);
    return true;
  };
  sink.done = [&] { done = true; };
  sink.is_writable = [] { return true; };
  while (!done) {
    if (!res.content_provider_(static_cast<std::size_t>(bytes), 0, sink)) return -1;
  }
  return bytes;
}

}  // namespace vorna::bench
