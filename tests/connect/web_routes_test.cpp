// The connector's whole route table: every path once, each with the methods its handler accepts,
// and every request through the guard.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "../web/fakes.h"
#include "web_routes.h"

namespace vorna::connect {
namespace {

using web::Methods;

// What a request got back, with the status as a client would see it.
struct Answer {
  int status;
  std::string body;
};

class WebRouteTable : public ::testing::Test {
 protected:
  // Builds the server over the fakes, then the table from its pages, then the handler from the
  // table. A failed ASSERT here keeps the test body from running, so no test meets a null table.
  void SetUp() override {
    auto s = web::newServer(store, status, "1.1.15", nullptr, nullptr, "en", web::ServerConfig{}, nullptr);
    ASSERT_TRUE(s) << s.error().message;
    pages = *s;
    // No online service is configured: their handlers answer their not-available forms.
    table = std::make_unique<web::RouteTable>(connectorRoutes(
        *pages, OnlineServices{nullptr, nullptr, simbrief::EndpointDeps{nullptr, status, nullptr, {}}}));
    handler = table->Handler();
  }

  // Calls the handler directly with a hand-made request; no socket or listening server is
  // involved.
  Answer send(const std::string& method, const std::string& path, httplib::Headers headers = {}) {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.headers = std::move(headers);
    // Headers keeps equal keys side by side, so a Host given by the caller stays and this one is
    // added next to it.
    req.headers.emplace("Host", "127.0.0.1:19870");
    httplib::Response res;
    handler(req, res);
    // httplib leaves the status at -1 when a handler sets none, and its server turns that into 200
    // while sending. No server sends this response, so the step is done here.
    return {res.status == -1 ? 200 : res.status, res.body};
  }
  // The same-origin header gets the request past the guard, so the answer is the handler's own.
  Answer post(const std::string& path) { return send("POST", path, {{"Sec-Fetch-Site", "same-origin"}}); }

  // Members are destroyed in reverse order: the handler goes first, then the table it came from,
  // then the pages and the fakes beneath them.
  std::shared_ptr<web::testing::FakeStore> store = std::make_shared<web::testing::FakeStore>();
  std::shared_ptr<web::testing::FakeStatus> status = std::make_shared<web::testing::FakeStatus>();
  std::shared_ptr<web::Server> pages;
  std::unique_ptr<web::RouteTable> table;
  web::HandlerFunc handler;
};

// Every path the connector has served, with the methods its handler accepts.
const std::map<std::string, Methods> kServed = {
    {"/static/", Methods::Any},
    {"/", Methods::Any},
    {"/logbook", Methods::Any},
    {"/flight", Methods::Any},
    {"/landings", Methods::Any},
    {"/settings", Methods::Any},
    {"/api/live", Methods::Any},
    {"/api/start-recording", Methods::Post},
    {"/api/end-flight", Methods::Post},
    {"/api/set-registration", Methods::Post},
    {"/api/set-callsign", Methods::Post},
    {"/api/set-flight-rules", Methods::Post},
    {"/api/set-remarks", Methods::Post},
    {"/api/simbrief/import", Methods::Post},
    {"/api/simbrief/clear", Methods::Post},
    {"/api/simbrief/settings", Methods::GetOrPost},
    {"/api/xplane/settings", Methods::GetOrPost},
    {"/api/xplane/browse", Methods::Post},
    {"/api/appearance/settings", Methods::GetOrPost},
    {"/api/flights/paths", Methods::Any},
    {"/api/switch-sim", Methods::Post},
    {"/api/dismiss-sim-prompt", Methods::Post},
    {"/api/update/status", Methods::Any},
    {"/api/update/check", Methods::Post},
    {"/api/update/install", Methods::Post},
    {"/api/auth/status", Methods::Any},
    {"/api/auth/signin", Methods::Post},
    {"/api/auth/poll", Methods::Post},
    {"/api/auth/logout", Methods::Post},
    {"/api/sync/now", Methods::Post},
    {"/api/sync/force-resync", Methods::Post},
    {"/api/flights/delete", Methods::Post},
    {"/api/flights/update", Methods::Post},
    {"/api/flights/restore", Methods::Post},
    {"/api/logbook/totals", Methods::Get},
    {"/export/csv", Methods::Any},
    {"/export/gpx", Methods::Any},
    {"/export/kml", Methods::Any},
};

TEST_F(WebRouteTable, ListsEveryServedPathOnce) {
  // The streamed front() is evaluated only when the check fails, which is when the list has an
  // entry.
  EXPECT_TRUE(table->Duplicates().empty()) << table->Duplicates().front();
  std::map<std::string, Methods> listed;
  for (const auto& route : table->routes()) listed.emplace(route.path, route.methods);
  EXPECT_EQ(listed, kServed);
  // emplace drops a path it already holds, so a route listed twice would still give an equal map.
  // Comparing the sizes catches it.
  EXPECT_EQ(table->routes().size(), kServed.size());
}

// The method column says what the handler itself does with another method.
TEST_F(WebRouteTable, HandlersRefuseTheMethodsTheTableDoesNotList) {
  // Methods::Any has no entry because it refuses nothing. The loop has to skip those routes, or
  // at() would throw.
  const std::map<Methods, Answer> refusal = {{Methods::Get, {405, "GET required\n"}},
                                             {Methods::Post, {405, "POST required\n"}},
                                             {Methods::GetOrPost, {405, "GET or POST required\n"}}};
  for (const auto& route : table->routes()) {
    if (route.methods == Methods::Any) continue;
    // PUT is in none of the method lists, so each remaining route must refuse it. The same-origin
    // header makes sure the 405 comes from the handler and not a 403 from the guard.
    Answer a = send("PUT", route.path, {{"Sec-Fetch-Site", "same-origin"}});
    EXPECT_EQ(a.status, refusal.at(route.methods).status) << route.path;
    EXPECT_EQ(a.body, refusal.at(route.methods).body) << route.path;
  }
  // A refused method must be turned away before the handler acts on the status object.
  EXPECT_TRUE(status->calls.empty());
}

// Takes the routes that accept POST, GetOrPost included, and sends each one two requests the guard
// must stop: one from another site, one for a foreign host.
TEST_F(WebRouteTable, EveryStateChangingRoutePassesTheGuard) {
  for (const auto& route : table->routes()) {
    if (route.methods == Methods::Any || route.methods == Methods::Get) continue;
    Answer a = send("POST", route.path, {{"Sec-Fetch-Site", "cross-site"}});
    EXPECT_EQ(a.status, 403) << route.path;
    EXPECT_EQ(a.body, "cross-origin request rejected\n") << route.path;
    // The fetch header is acceptable here, so the refusal can only be due to the host.
    Answer foreignHost = send("POST", route.path, {{"Sec-Fetch-Site", "same-origin"}, {"Host", "evil.example"}});
    EXPECT_EQ(foreignHost.status, 403) << route.path;
  }
  // The guard answers before the handlers, so none of the refused requests has reached the status
  // object.
  EXPECT_TRUE(status->calls.empty());
}

// The "/" route also receives paths that no other route matches, so it must tell its own page from
// unknown ones and answer those with 404. Paths under /static/ get their 404 for a missing file in
// the same way.
TEST_F(WebRouteTable, UnlistedPathsReachTheMapRoute) {
  EXPECT_EQ(send("GET", "/").status, 200);
  EXPECT_EQ(send("GET", "/unknown").status, 404);
  EXPECT_EQ(send("GET", "/static/style.css").status, 200);
  EXPECT_EQ(send("GET", "/static/none.css").status, 404);
}

// Services the connector runs without answer their not-available forms.
TEST_F(WebRouteTable, OnlineServicesAnswerTheirAbsentForms) {
  EXPECT_EQ(send("GET", "/api/update/status").body, "{\"available\":false}\n");
  EXPECT_EQ(send("GET", "/api/auth/status").body, "{\"authenticated\":false}\n");
  EXPECT_EQ(post("/api/auth/signin").body, "{\"error\":\"sync not available\"}\n");
  // The request has no body, so the complaint is about the missing fields and not about the absent
  // service.
  EXPECT_EQ(post("/api/auth/poll").body, "{\"error\":\"missing code or api_url\"}\n");
  EXPECT_EQ(post("/api/sync/now").body, "{\"error\":\"not authenticated\"}\n");
  Answer install = post("/api/update/install");
  // Unlike the sign-in and sync routes, this one answers in plain text and with an explicit 500.
  EXPECT_EQ(install.status, 500);
  EXPECT_EQ(install.body, "updater not available\n");
  Answer import = post("/api/simbrief/import");
  EXPECT_EQ(import.status, 400);
  EXPECT_EQ(import.body, "{\"error\":\"simbrief_not_configured\"}\n");
  EXPECT_EQ(send("GET", "/api/simbrief/settings").body, "{\"simbrief_id\":\"\"}\n");
}

}  // namespace
}  // namespace vorna::connect
