#pragma once
// The web server on a loopback port with stand-ins for the logbook, the sync client and the
// recorder, and a client that sends requests as our own pages do.

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "aviation/airport.h"
#include "fakes.h"
#include "web/server.h"

namespace vorna::web::testing {

struct Reply {
  int status = 0;
  std::string body;
  httplib::Headers headers;
  std::string Header(const std::string& k) const {
    auto it = headers.find(k);
    return it == headers.end() ? "" : it->second;
  }
};

class ServedWeb : public ::testing::Test {
 protected:
  static ServerConfig config() {
    ServerConfig cfg;
    cfg.SimConnectAddr = "127.0.0.1:5111 (auto)";
    cfg.DBPath = "/home/pilot/.vornalog/logbook.db";
    return cfg;
  }
  void start(ServerConfig cfg = config(), bool withStatus = true) {
    std::shared_ptr<SyncAccess> access = preferences ? preferences : std::shared_ptr<SyncAccess>(sync);
    auto s = newServer(store, withStatus ? status : nullptr, "1.1.15", nullptr, access, lang, std::move(cfg), airports);
    ASSERT_TRUE(s) << s.error().message;
    server = *s;
    mount(http, server->Handler());
    port = http.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    // The socket already listens; connections wait in its backlog until the loop accepts them.
    thread = std::thread([this] { http.listen_after_bind(); });
  }
  void TearDown() override {
    http.stop();
    if (thread.joinable()) thread.join();
  }

  // Sends the given method and headers, adding no origin header of its own, so guard tests can
  // leave the proof out.
  Reply send(const std::string& method, const std::string& path, httplib::Headers headers = {},
             const std::string& body = "") {
    httplib::Client cli("127.0.0.1", port);
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.headers = std::move(headers);
    // A POST gets its body and JSON type even when the body is empty.
    if (!body.empty() || method == "POST") {
      req.body = body;
      req.set_header("Content-Type", "application/json");
    }
    auto r = cli.send(req);
    if (!r) return {};
    return {r->status, r->body, r->headers};
  }
  Reply get(const std::string& path) {
    httplib::Client cli("127.0.0.1", port);
    auto r = cli.Get(path);
    if (!r) return {};
    return {r->status, r->body, r->headers};
  }
  Reply post(const std::string& path, const std::string& body = "{}") {
    httplib::Client cli("127.0.0.1", port);
    // The origin header is what our own pages send and lets the request pass the guard.
    auto r = cli.Post(path, {{"Sec-Fetch-Site", "same-origin"}}, body, "application/json");
    if (!r) return {};
    return {r->status, r->body, r->headers};
  }

  std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
  std::shared_ptr<FakeSync> sync = std::make_shared<FakeSync>();
  std::shared_ptr<SyncAccess> preferences;  // set: the pages keep preferences here instead of `sync`
  std::shared_ptr<FakeStatus> status = std::make_shared<FakeStatus>();
  std::shared_ptr<const aviation::airport::DB> airports;
  std::string lang = "en";
  std::shared_ptr<Server> server;
  httplib::Server http;
  int port = 0;
  std::thread thread;
};

}  // namespace vorna::web::testing
