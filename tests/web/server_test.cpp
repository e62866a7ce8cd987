// The web server over real loopback HTTP: route methods, response conventions, the request guard,
// static files, pages with hostile values, preferences and bad input.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "fakes.h"
#include "served.h"
#include "web/server.h"

namespace vorna::web {
namespace {

using testing::FakeStatus;
using testing::FakeStore;
using testing::FakeSync;
using ::testing::HasSubstr;
using ::testing::Not;

using testing::Reply;

// Requests as they come, and POSTs as our own pages make them (an empty body unless given).
class WebServer : public testing::ServedWeb {
 protected:
  // Hides the base fixture's post, whose default body is "{}": here an omitted body stays empty.
  // Going through send still labels it application/json, because send sets that type on a POST
  // even when the body is empty.
  Reply post(const std::string& path, const std::string& body = "") {
    return send("POST", path, {{"Sec-Fetch-Site", "same-origin"}}, body);
  }
};

// The hook run when the last connection in flight has been served: never while one is still being
// answered, once more after each burst.
TEST(Mount, RunsTheRestHookOnlyOnceNoConnectionIsInFlight) {
  // Atomic because the server's threads change the counters while the test thread polls them.
  // restsWhileAnswering records an early hook as a count, so the test thread can check it at the
  // end instead of asserting inside the hook.
  std::atomic<int> answering{0}, rests{0}, restsWhileAnswering{0};
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu. The held handlers wait for this flag and not for the notification alone, so a
  // handler that reaches the wait after the notify still gets through.
  bool release = false;
  httplib::Server http;
  mount(
      http,
      [&](const httplib::Request& req, httplib::Response& res) {
        // The count goes up before the wait and down as the handler's last act, so it covers the
        // handler's own run and not the writing of the answer that follows. A hook that sees it
        // above zero has fired while a request was still being handled.
        answering.fetch_add(1);
        if (req.path == "/held") {
          std::unique_lock lock(mu);
          cv.wait(lock, [&] { return release; });
        }
        res.set_content("ok", "text/plain");
        answering.fetch_sub(1);
      },
      [&] {
        if (answering.load() != 0) restsWhileAnswering.fetch_add(1);
        rests.fetch_add(1);
      });
  // Binding before the thread starts makes the port known to the clients, and requests sent before
  // the accept loop runs wait in the backlog instead of being refused.
  const int port = http.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread loop([&] { http.listen_after_bind(); });
  // Gives 0 when no answer came, so a failed connection shows up as a status mismatch. The client
  // is local to the call, so its connection does not outlive it and cannot hold back the hook.
  const auto get = [port](const std::string& path) {
    httplib::Client cli("127.0.0.1", port);
    auto r = cli.Get(path);
    return r ? r->status : 0;
  };

  EXPECT_EQ(get("/one"), 200);
  // The client can have its answer before the server has finished with the connection and run the
  // hook, so the count is polled: 200 rounds of 5 ms, about a second at most. The loop ends early
  // on success and leaves the verdict to the check below.
  for (int i = 0; i < 200 && rests.load() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(rests.load(), 1);

  // Five held at once, and others answered beside them: no rest until the held ones are done.
  std::vector<std::thread> held;
  // Each request needs a thread of its own because get blocks until the answer arrives, and these
  // handlers do not answer until release is set.
  for (int i = 0; i < 5; ++i) held.emplace_back([&] { EXPECT_EQ(get("/held"), 200); });
  // The requests beside them must not start until all five are inside the handler. Otherwise the
  // server could fall idle between two of them and run the hook rightly, which would spoil the
  // count of 1 below.
  for (int i = 0; i < 400 && answering.load() < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(answering.load(), 5);
  // Ten connections open and close one after another while five stay open, so the number in flight
  // falls back to five and not to zero. A hook tied to the end of any single connection would
  // raise the count here.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(get("/beside"), 200);
  // Still the one rest that followed /one.
  EXPECT_EQ(rests.load(), 1);
  {
    // Setting the flag under the lock closes the gap between a handler's test of the predicate and
    // its going to sleep. Without the lock the change and the notify could both fall into that
    // gap, and the handler would sleep on.
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  for (auto& t : held) t.join();
  for (int i = 0; i < 200 && rests.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // One rest after /one and at least one after the burst. The upper bound is left open, and the
  // next check is the one that rules out a hook run at the wrong moment.
  EXPECT_GE(rests.load(), 2);
  EXPECT_EQ(restsWhileAnswering.load(), 0);
  // The order matters: listen_after_bind returns once the server is stopped, so joining first
  // would wait forever.
  http.stop();
  loop.join();
}

// Method rules ------------------------------------------------------------------------------

TEST_F(WebServer, PostOnlyRoutesRefuseOtherMethods) {
  // The requests below carry the same-origin header because the guard also wants proof for PUT and
  // DELETE on these routes. Without it they would end in 403 and never reach the method check.
  start();
  // The online services' routes are checked with the connector's whole table.
  const char* routes[] = {"/api/start-recording", "/api/end-flight",       "/api/set-registration",
                          "/api/set-callsign",    "/api/set-flight-rules", "/api/set-remarks",
                          "/api/xplane/browse",   "/api/switch-sim",       "/api/dismiss-sim-prompt",
                          "/api/flights/delete",  "/api/flights/update",   "/api/flights/restore"};
  for (const char* path : routes) {
    for (const char* method : {"GET", "PUT", "DELETE"}) {
      Reply r = send(method, path, {{"Sec-Fetch-Site", "same-origin"}});
      EXPECT_EQ(r.status, 405) << method << " " << path;
      EXPECT_EQ(r.body, "POST required\n") << method << " " << path;
      EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
    }
  }
  // None of the 36 refused requests, twelve routes by three methods, may have reached the recorder
  // on its way to the 405.
  EXPECT_TRUE(status->calls.empty());
}

TEST_F(WebServer, GetOrPostRoutesRefuseOtherMethods) {
  start();
  for (const char* path : {"/api/xplane/settings", "/api/appearance/settings"}) {
    // Both the proof and the body are acceptable, which leaves the method as the reason for the
    // refusal.
    Reply r = send("PUT", path, {{"Sec-Fetch-Site", "same-origin"}}, "{}");
    EXPECT_EQ(r.status, 405) << path;
    EXPECT_EQ(r.body, "GET or POST required\n") << path;
  }
}

TEST_F(WebServer, AnyMethodRoutesAnswerEveryMethod) {
  start();
  for (const char* method : {"GET", "POST"}) {
    // The header is there for the POST round, as a POST under /api without proof is refused.
    EXPECT_EQ(send(method, "/api/live", {{"Sec-Fetch-Site", "same-origin"}}).status, 200) << method;
    EXPECT_EQ(send(method, "/logbook", {{"Sec-Fetch-Site", "same-origin"}}).status, 200) << method;
    // Sent without proof even as a POST: the guard asks for it under /api, and this path lies
    // outside.
    EXPECT_EQ(send(method, "/export/csv").status, 200) << method;
  }
}

// Response conventions ------------------------------------------------------------------------

TEST_F(WebServer, AcknowledgementIsElevenBytesOfJSON) {
  start();
  for (const char* path : {"/api/start-recording", "/api/end-flight", "/api/switch-sim", "/api/dismiss-sim-prompt"}) {
    Reply r = post(path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, R"({"ok":true})") << path;
    // The eleven bytes leave no room for a trailing newline, unlike the answer of /api/live, which
    // must end with one.
    EXPECT_EQ(r.body.size(), 11u);
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
  }
  // ElementsAre compares order and number too, so each of the four posts must have made exactly
  // one call, in the order of the paths above.
  EXPECT_THAT(status->calls,
              ::testing::ElementsAre("StartRecording", "EndFlight", "RequestSimSwitch", "DismissSimPrompt"));
}

TEST_F(WebServer, JSONEscapesMarkupCharactersAndEndsWithNewline) {
  status->simName = "MSFS2024";
  // The frame has to exist before a callsign can be written through it.
  status->frame = sim::Frame{};
  status->frame->Callsign = "</script><b>&amp;";
  status->remarks = "a<b>&c";
  start();
  Reply r = send("GET", "/api/live");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.Header("Cache-Control"), "no-cache");
  EXPECT_EQ(r.body.back(), '\n');
  EXPECT_THAT(r.body, HasSubstr(R"("callsign":"\u003c/script\u003e\u003cb\u003e\u0026amp;")"));
  EXPECT_THAT(r.body, Not(HasSubstr("<")));
  // Parsing undoes the escapes, so a script reading the answer gets the texts exactly as they were
  // set.
  auto j = nlohmann::json::parse(r.body);
  EXPECT_EQ(j["callsign"], "</script><b>&amp;");
  EXPECT_EQ(j["remarks"], "a<b>&c");
  EXPECT_EQ(j["connected"], true);
}

TEST_F(WebServer, LiveWithoutRecorderCarriesZeroValuesAndLeavesOutOptionalKeys) {
  // With withStatus false, start hands newServer a null status, which stands for a server with no
  // recorder attached.
  start(config(), /*withStatus=*/false);
  Reply r = send("GET", "/api/live");
  // ordered_json keeps the keys in the order sent. The default json type sorts them, so neither
  // the first-key check nor the navdata dump, where xplane_avail comes before msfs_avail, would
  // say anything about the server's order.
  auto j = nlohmann::ordered_json::parse(r.body);
  EXPECT_EQ(j["connected"], false);
  EXPECT_EQ(j["sim_name"], "");
  EXPECT_EQ(j["lat"], 0);
  // Zero values are sent for the basic fields, but these keys must be missing altogether, so a
  // page can tell "not there" from "empty".
  for (const char* key : {"trail", "ofp", "reg_override", "callsign_override", "touchdown_rate", "aircraft_photo",
                          "auto_record_started", "other_sim_name", "other_sim_dismissed"})
    EXPECT_FALSE(j.contains(key)) << key;
  EXPECT_EQ(j.begin().key(), "connected");
  EXPECT_EQ(j["navdata"].dump(), R"({"xplane_avail":false,"msfs_avail":false,"msfs_cache_len":0})");
}

// Guard ----------------------------------------------------------------------------------------

struct GuardCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters and digits.
  std::string name;
  std::string method;
  std::string path;
  httplib::Headers headers;
  int status;
  // Empty means the body is not compared. The first accepted case fills it in as well, to pin the
  // acknowledgement.
  std::string body;  // expected body for refusals
};

// ServedWeb already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would add a second Test base.
class Guard : public WebServer, public ::testing::WithParamInterface<GuardCase> {};

// "{port}" in a header stands for the server's own port, "{other}" for another local one.
httplib::Headers withPorts(httplib::Headers headers, int port) {
  // Works on the by-value copy, so the shared table of cases keeps its marks.
  for (auto& [name, value] : headers) {
    for (auto [mark, n] : {std::pair{std::string("{port}"), port}, std::pair{std::string("{other}"), port + 1}}) {
      if (auto at = value.find(mark); at != std::string::npos) value.replace(at, mark.size(), std::to_string(n));
    }
  }
  return headers;
}

TEST_P(Guard, Decides) {
  start();
  const GuardCase& c = GetParam();
  // withPorts may run only after start, which is what gives port its value.
  Reply r = send(c.method, c.path, withPorts(c.headers, port));
  EXPECT_EQ(r.status, c.status);
  if (!c.body.empty()) {
    EXPECT_EQ(r.body, c.body);
  }
  // Checked in both directions: an accepted POST to /api/end-flight must reach the recorder, and a
  // refusal must not. The accepted cases on /logbook and /export/csv must leave it untouched too.
  bool reachedRecorder = !status->calls.empty();
  EXPECT_EQ(reachedRecorder, c.status == 200 && c.path == "/api/end-flight");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Guard,
    ::testing::Values(
        GuardCase{"SameOrigin", "POST", "/api/end-flight", {{"Sec-Fetch-Site", "same-origin"}}, 200, R"({"ok":true})"},
        GuardCase{"FetchSiteNone", "POST", "/api/end-flight", {{"Sec-Fetch-Site", "none"}}, 200, ""},
        GuardCase{"CrossSite",
                  "POST",
                  "/api/end-flight",
                  {{"Sec-Fetch-Site", "cross-site"}},
                  403,
                  "cross-origin request rejected\n"},
        GuardCase{"SameSite",
                  "POST",
                  "/api/end-flight",
                  {{"Sec-Fetch-Site", "same-site"}},
                  403,
                  "cross-origin request rejected\n"},
        GuardCase{"LoopbackOrigin", "POST", "/api/end-flight", {{"Origin", "http://127.0.0.1:{port}"}}, 200, ""},
        GuardCase{"LocalhostOrigin", "POST", "/api/end-flight", {{"Origin", "http://localhost:{port}"}}, 200, ""},
        GuardCase{"LocalhostOriginThroughLocalhostHost",
                  "POST",
                  "/api/end-flight",
                  {{"Host", "localhost:{port}"}, {"Origin", "http://localhost:{port}"}},
                  200,
                  ""},
        GuardCase{"OtherLocalAppOrigin",
                  "POST",
                  "/api/end-flight",
                  {{"Origin", "http://127.0.0.1:{other}"}},
                  403,
                  "cross-origin request rejected\n"},
        GuardCase{"OtherLocalAppOnLocalhost",
                  "POST",
                  "/api/end-flight",
                  {{"Origin", "http://localhost:{other}"}},
                  403,
                  "cross-origin request rejected\n"},
        GuardCase{"LocalhostOriginNoPort",
                  "POST",
                  "/api/end-flight",
                  {{"Origin", "http://localhost"}},
                  403,
                  "cross-origin request rejected\n"},
        GuardCase{"OriginPortNotANumber",
                  "POST",
                  "/api/end-flight",
                  {{"Origin", "http://localhost:{port}x"}},
                  403,
                  "cross-origin request rejected\n"},
        GuardCase{
            "NullOrigin", "POST", "/api/end-flight", {{"Origin", "null"}}, 403, "cross-origin request rejected\n"},
        GuardCase{"HttpsOrigin",
                  "POST",
                  "/api/end-flight",
                  {{"Origin", "https://localhost:{port}"}},
                  403,
                  "cross-origin request rejected\n"},
        GuardCase{"IPv6Origin",
                  "POST",
                  "/api/end-flight",
                  {{"Origin", "http://[::1]:{port}"}},
                  403,
                  "cross-origin request rejected\n"},
        GuardCase{"LookalikeOrigin",
                  "POST",
                  "/api/end-flight",
                  {{"Origin", "http://localhost.evil.com"}},
                  403,
                  "cross-origin request rejected\n"},
        GuardCase{"NoProof", "POST", "/api/end-flight", {}, 403, "missing origin proof\n"},
        GuardCase{"GetPassesToHandler", "GET", "/api/end-flight", {}, 405, "POST required\n"},
        GuardCase{"CsvOutsideApi", "POST", "/export/csv", {{"Origin", "http://evil.example"}}, 200, ""},
        GuardCase{"PutNeedsProof", "PUT", "/api/end-flight", {}, 403, "missing origin proof\n"},
        GuardCase{"RebindHost", "GET", "/logbook", {{"Host", "attacker.example:19870"}}, 403, "host not allowed\n"},
        GuardCase{"RebindHostSameOrigin",
                  "POST",
                  "/api/end-flight",
                  {{"Host", "attacker.example:19870"}, {"Sec-Fetch-Site", "same-origin"}},
                  403,
                  "host not allowed\n"},
        GuardCase{"RebindHostLiveData", "GET", "/api/live", {{"Host", "attacker.example"}}, 403, "host not allowed\n"},
        GuardCase{"HostLocalhost",
                  "POST",
                  "/api/end-flight",
                  {{"Host", "localhost:19870"}, {"Sec-Fetch-Site", "same-origin"}},
                  200,
                  ""},
        GuardCase{"HostIPv6", "GET", "/logbook", {{"Host", "[::1]:19870"}}, 200, ""},
        GuardCase{"HostNoPort", "GET", "/logbook", {{"Host", "127.0.0.1"}}, 200, ""},
        GuardCase{"HostWithSuffix", "GET", "/logbook", {{"Host", "127.0.0.1.nip.io"}}, 403, "host not allowed\n"},
        GuardCase{"HostBadPort", "GET", "/logbook", {{"Host", "localhost:80x"}}, 403, "host not allowed\n"}),
    [](const auto& info) { return info.param.name; });

TEST(GuardRules, OwnOriginAndLoopbackHost) {
  // The two names count as the same machine, so the ports decide: 3000 on both sides matches here,
  // while 3000 against 19870 fails further down.
  EXPECT_TRUE(isOwnOrigin("http://localhost:3000", "127.0.0.1:3000"));
  // A missing port counts as 80, so both sides agree here, and the explicit :80 in the next line
  // matches a Host without a port.
  EXPECT_TRUE(isOwnOrigin("http://127.0.0.1", "localhost"));
  EXPECT_TRUE(isOwnOrigin("http://127.0.0.1:80", "[::1]"));
  EXPECT_FALSE(isOwnOrigin("http://localhost:3000", "127.0.0.1:19870"));
  // The origin is compared with regard to case, while a Host may be written as LocalHost, as the
  // checks below show.
  EXPECT_FALSE(isOwnOrigin("http://LOCALHOST:3000", "localhost:3000"));
  EXPECT_FALSE(isOwnOrigin("http://localhostx", "localhost"));
  // A colon with no digits after it is malformed and does not mean port 80, even though both sides
  // have the same fault.
  EXPECT_FALSE(isOwnOrigin("http://127.0.0.1:", "127.0.0.1:"));
  EXPECT_TRUE(isLoopbackHost("LocalHost:19870"));
  EXPECT_FALSE(isLoopbackHost(""));
  EXPECT_FALSE(isLoopbackHost("localhost:"));
  EXPECT_FALSE(isLoopbackHost("[::1"));
  EXPECT_FALSE(isLoopbackHost("[::2]:80"));
  EXPECT_FALSE(isLoopbackHost("127.0.0.2"));
}

// Routing and static files ---------------------------------------------------------------------

TEST_F(WebServer, UnmatchedPathsAreNotFound) {
  start();
  // Page addresses get the page in the product's layout; endpoints get the short text.
  for (const char* path : {"/logbook/", "/unknown", "/index.html", "/static"}) {
    // "/static" without its slash counts as a page address and gets the page, while
    // "/static/nothing.js" below gets the short text.
    Reply r = send("GET", path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_THAT(r.body, HasSubstr("id=\"back-to-logbook\" href=\"/logbook\"")) << path;
  }
  for (const char* path : {"/api/nothing", "/static/nothing.js"}) {
    Reply r = send("GET", path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "404 page not found\n") << path;
  }
}

TEST_F(WebServer, StaticFilesComeFromMemoryWithTheirTypes) {
  start();
  struct {
    const char* path;
    const char* type;
  } files[] = {{"/static/style.css", "text/css; charset=utf-8"},
               {"/static/leaflet.js", "text/javascript; charset=utf-8"},
               {"/static/leaflet.css", "text/css; charset=utf-8"},
               {"/static/header-status.js", "text/javascript; charset=utf-8"},
               {"/static/onboarding.js", "text/javascript; charset=utf-8"},
               {"/static/favicon.ico", "image/vnd.microsoft.icon"},
               {"/static/logo-dark.png", "image/png"},
               {"/static/logo-light.png", "image/png"},
               {"/static/logo-icon.png", "image/png"},
               {"/static/fonts/IBMPlexSans-Regular.woff2", "font/woff2"},
               {"/static/fonts/IBMPlexSans-Medium.woff2", "font/woff2"},
               {"/static/fonts/IBMPlexSans-SemiBold.woff2", "font/woff2"},
               {"/static/fonts/IBMPlexSans-Bold.woff2", "font/woff2"}};
  for (const auto& f : files) {
    Reply r = send("GET", f.path);
    EXPECT_EQ(r.status, 200) << f.path;
    EXPECT_EQ(r.Header("Content-Type"), f.type) << f.path;
    // A floor that catches an empty or cut-off file, which would still come with status 200 and
    // the right type.
    EXPECT_GT(r.body.size(), 100u) << f.path;
  }
  EXPECT_THAT(send("GET", "/static/leaflet.js").body, HasSubstr("Leaflet 1.9.4"));
  // "wOF2" is the signature that opens each WOFF2 file, so finding it first shows that the binary
  // data arrives unchanged from its first byte.
  EXPECT_EQ(send("GET", "/static/fonts/IBMPlexSans-Bold.woff2").body.substr(0, 4), "wOF2");
}

TEST_F(WebServer, StaticRefusesEverythingOutsideItsFolder) {
  start();
  for (const char* path :
       {"/static/missing.css", "/static/", "/static/fonts/", "/static/fonts", "/static/../templates/logbook.html",
        "/static/%2e%2e/templates/logbook.html", "/static/..%2flocales/en.json", "/static//style.css",
        "/static/./style.css", "/static/style.css/", "/static/STYLE.CSS"}) {
    Reply r = send("GET", path);
    // Accepts any 4xx, since the paths range from a plain missing file to encoded dots and
    // slashes. What must not happen is a success or a server error.
    EXPECT_GE(r.status, 400) << path;
    EXPECT_LT(r.status, 500) << path;
    // Some of the paths aim at a page template, whose unrendered source would give itself away by
    // its "{{".
    EXPECT_THAT(r.body, Not(HasSubstr("{{"))) << path;
  }
}

TEST_F(WebServer, MapRouteRendersTheLiveMap) {
  start();
  Reply r = send("GET", "/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_THAT(r.body, HasSubstr("<title>Vorna - Live Map</title>"));
}

// Bad input --------------------------------------------------------------------------------------

TEST_F(WebServer, MalformedBodiesAreRefused) {
  start();
  struct {
    const char* path;
    const char* body;
    const char* answer;
  } cases[] = {{"/api/set-registration", "{", "invalid request\n"},
               {"/api/set-registration", "", "invalid request\n"},
               {"/api/set-registration", "[\"N1\"]", "invalid request\n"},
               {"/api/set-callsign", R"({"callsign": 42})", "invalid request\n"},
               {"/api/set-flight-rules", "nonsense", "invalid request\n"},
               {"/api/set-remarks", R"({"remarks": {"a": 1}})", "invalid request\n"},
               {"/api/appearance/settings", R"({"theme_mode": true})", "invalid request\n"},
               {"/api/flights/delete", "{", "missing flight id\n"},
               {"/api/flights/delete", R"({"id": ""})", "missing flight id\n"},
               {"/api/flights/delete", R"({"id": 7})", "missing flight id\n"}};
  for (const auto& c : cases) {
    // The empty body in the table really goes out empty, thanks to this class's own post. The
    // delete route answers broken JSON, an empty id and a numeric id alike with "missing flight
    // id", where the others say "invalid request".
    Reply r = post(c.path, c.body);
    EXPECT_EQ(r.status, 400) << c.path << " " << c.body;
    EXPECT_EQ(r.body, c.answer) << c.path << " " << c.body;
  }
  // A refusal must leave nothing half done, either in the recorder or in the store.
  EXPECT_TRUE(status->calls.empty());
  EXPECT_TRUE(store->deleted.empty());
}

// Sends `request` as it is on a fresh connection; the whole answer.
std::string rawExchange(int port, const std::string& request) {
  // A plain socket, because the HTTP client builds well-formed requests and fills in the length
  // itself, so it could not send these.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  // If the connection fails the answer stays empty, which then fails the caller's checks.
  // MSG_NOSIGNAL keeps a server that closes early from ending the test process with SIGPIPE.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    timeval limit{10, 0};  // the server closes after its answer; this only bounds a fault
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buf[4096];
    // The answer may arrive in pieces, so it is collected until recv gives 0 for a closed
    // connection or a negative value for an error or the timeout. Callers therefore need a server
    // that closes after answering.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

TEST_F(WebServer, RequestsTheLibraryRefusesGetATextAnswer) {
  start();
  struct {
    const char* name;
    std::string request;
    const char* status;
    const char* body;
  } cases[] = {
      {"post_without_length", "POST /api/end-flight HTTP/1.1\r\nHost: 127.0.0.1\r\nSec-Fetch-Site: same-origin\r\n\r\n",
       "HTTP/1.1 400 ", "\r\n\r\ninvalid request\n"},
      {"broken_request_line", "NONSENSE\r\n\r\n", "HTTP/1.1 400 ", "\r\n\r\ninvalid request\n"},
      {"body_past_the_limit",
       "POST /api/set-remarks HTTP/1.1\r\nHost: 127.0.0.1\r\nSec-Fetch-Site: same-origin\r\nContent-Length: 10000000\r\n\r\n{",
       "HTTP/1.1 413 ", "\r\n\r\nrequest body too large\n"}};
  // The third request announces 10,000,000 bytes but sends a single one, so the 413 has to come
  // from the announced length without waiting for the rest.
  for (const auto& c : cases) {
    const std::string answer = rawExchange(port, c.request);
    // Searching backwards from position 0 can match at the start alone, which makes this a test
    // for the prefix.
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.name << ": " << answer;
    // The expected text begins with the blank line that ends the headers, so the match covers the
    // whole body and not just its tail.
    EXPECT_TRUE(answer.ends_with(c.body)) << c.name << ": " << answer;
    EXPECT_NE(answer.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos)
        << c.name << ": " << answer;
    EXPECT_NE(answer.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos) << c.name << ": " << answer;
  }
  EXPECT_TRUE(status->calls.empty());
}

TEST_F(WebServer, HugeBodiesAreRefusedBeforeAnyHandler) {
  start();
  // Valid JSON of 2,097,166 bytes: 2 MiB of x and 14 bytes around them. The size is thus the one
  // reason to refuse it.
  std::string huge = R"({"remarks":")" + std::string(2 * 1024 * 1024, 'x') + R"("})";
  Reply r = post("/api/set-remarks", huge);
  EXPECT_EQ(r.status, 413);
  EXPECT_TRUE(status->calls.empty());
}

// The length limit of a remark is the recorder's (RecorderTest.RemarksAreCutTo255BytesOnACharacterBoundary).
TEST_F(WebServer, ControlsPassTextsAsSent) {
  start();
  // The spaces and the lower case must reach the recorder unchanged, and the unknown key must not
  // make the request fail.
  EXPECT_EQ(post("/api/set-registration", R"({"registration":" d-aibl ","ignored":1})").status, 200);
  EXPECT_EQ(post("/api/set-callsign", R"({"callsign":"DLH4AB"})").status, 200);
  EXPECT_EQ(post("/api/set-flight-rules", R"({"flight_rules":"IFR"})").status, 200);
  EXPECT_EQ(post("/api/set-remarks", R"({"remarks":")" + std::string(300, 'r') + R"("})").status, 200);
  EXPECT_THAT(status->calls, ::testing::ElementsAre("SetRegistrationOverride: d-aibl ", "SetCallsignOverride:DLH4AB",
                                                    "SetFlightRules:IFR", "SetRemarks:" + std::string(300, 'r')));
}

TEST_F(WebServer, DeleteMarksTheFlightAndReportsStoreFailures) {
  start();
  EXPECT_EQ(post("/api/flights/delete", R"({"id":"abc"})").body, R"({"ok":true})");
  EXPECT_THAT(store->deleted, ::testing::ElementsAre("abc"));
  // Switched on after a delete of the same id has succeeded, so the store's failure is the one
  // thing that differs in the second request.
  store->failDelete = true;
  Reply r = post("/api/flights/delete", R"({"id":"abc"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "delete failed\n");
}

TEST_F(WebServer, CorrectionsAreCheckedAndNamedForThePageToTranslate) {
  logbook::Entry e;
  e.ID = "known";
  store->flights.push_back(e);
  start();
  // The inside of an object without its braces, so that each case below can put an id in front,
  // leave it out or damage the end.
  const std::string good = R"("departure_icao":"eddf","arrival_icao":"","aircraft_type":"C172","aircraft_model":"",)"
                           R"("aircraft_reg":"","callsign":"","flight_rules":"VFR","remarks":"ok")";
  struct {
    std::string body;
    int status;
    std::string code;
  } cases[] = {
      {"{\"id\":\"known\"," + good + "}", 200, ""},
      {"{\"id\":\"gone\"," + good + "}", 404, "not_found"},
      {"{" + good + "}", 400, "missing"},
      {"{\"id\":\"known\"}", 400, "missing"},
      {"[1]", 400, "bad_request"},
      {"{\"id\":\"known\"," + good.substr(0, good.size() - 4) + "5}", 400, "not_text"},
  };
  // The last case cuts the four characters of "ok" with its quotes from the end and puts 5 in
  // their place, giving "remarks":5, a number where text is wanted. An absent id and absent fields
  // both count as "missing", while an id the store does not hold is "not_found".
  for (const auto& c : cases) {
    Reply r = post("/api/flights/update", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    if (c.status != 200) {
      auto j = nlohmann::json::parse(r.body, nullptr, false);
      EXPECT_EQ(j.value("code", ""), c.code) << r.body;
    }
  }
  // Of the six requests the first alone may reach the store. Its "eddf" arrives in upper case, and
  // the remark as it was typed.
  ASSERT_EQ(store->edits.size(), 1u);
  EXPECT_EQ(store->edits[0].second.DepartureICAO, "EDDF");
  EXPECT_EQ(store->edits[0].second.Remarks, "ok");
}

TEST_F(WebServer, ADeletionIsTakenBackAndTheSumsAnswerForAView) {
  logbook::Entry e;
  e.ID = "a";
  e.RealTotalTime = 1.5;
  e.FullStops = 1;
  store->flights.push_back(e);
  start();
  // An ASSERT, because the restore below proves nothing unless the flight was marked as deleted
  // first.
  ASSERT_EQ(post("/api/flights/delete", R"({"id":"a"})").status, 200);
  EXPECT_EQ(post("/api/flights/restore", R"({"id":"a"})").body, R"({"ok":true})");
  EXPECT_TRUE(store->deleted.empty());
  EXPECT_EQ(post("/api/flights/restore", R"({"id":""})").status, 400);

  Reply sums = send("GET", "/api/logbook/totals?q=x");
  ASSERT_EQ(sums.status, 200);
  auto j = nlohmann::json::parse(sums.body);
  // The answer carries two sets of sums, "all" and "view". The one flight of 1.5 hours gives a
  // count of 1 in the first and 1.5 in the second.
  EXPECT_EQ(j["all"]["flights"], 1);
  EXPECT_EQ(j["view"]["real_hours"], 1.5);
  EXPECT_EQ(send("GET", "/api/logbook/totals?group=type").status, 200);
  // Unknown groupings and unreadable dates are refused with 400 instead of being ignored, which
  // would return sums for a view that was not asked for.
  EXPECT_EQ(send("GET", "/api/logbook/totals?group=weekday").status, 400);
  EXPECT_EQ(send("GET", "/api/logbook/totals?from=yesterday").status, 400);
}

// Preferences ----------------------------------------------------------------------------------

TEST_F(WebServer, UnsetPreferencesAnswerTheirDefaults) {
  sync->prefs = Preferences{};
  start();
  Reply r = send("GET", "/api/appearance/settings");
  // Compared as one string, so it also pins the order of the keys, the closing newline and
  // auto_record being the text "true" and not a boolean. The language has no default and stays
  // empty.
  EXPECT_EQ(r.body,
            "{\"icon_style\":\"chevron\",\"font_zoom\":\"medium\",\"theme_mode\":\"dark\",\"auto_record\":\"true\","
            "\"language\":\"\",\"hours_format\":\"decimal\",\"time_display\":\"utc\",\"altitude_unit\":\"ft\","
            "\"speed_unit\":\"kt\"}\n");
  EXPECT_THAT(send("GET", "/logbook").body, HasSubstr("class=\"theme-dark\""));
}

TEST_F(WebServer, PreferencesSignedInAreStoredAndShapeThePages) {
  sync->prefs = Preferences{};
  start();
  EXPECT_EQ(post("/api/appearance/settings", R"({"theme_mode":"light","font_zoom":"xl","auto_record":"false"})").status,
            200);
  EXPECT_EQ(sync->prefs->themeMode, "light");
  EXPECT_EQ(sync->prefs->fontZoom, "xl");
  // This preference has a second destination: besides being stored it is handed to the recorder,
  // where the text "false" becomes a boolean.
  EXPECT_EQ(status->autoRecord, false);
  // Empty fields leave stored values alone.
  EXPECT_EQ(post("/api/appearance/settings", R"({"theme_mode":"","icon_style":"plane"})").status, 200);
  auto j = nlohmann::json::parse(send("GET", "/api/appearance/settings").body);
  // The second post sent an empty theme_mode and no auto_record, and both keep their earlier
  // values, so a page may send just the fields it changes.
  EXPECT_EQ(j["theme_mode"], "light");
  EXPECT_EQ(j["icon_style"], "plane");
  EXPECT_EQ(j["auto_record"], "false");
  std::string page = send("GET", "/settings").body;
  // The stored "xl" turns into a zoom of 1.25 on the page.
  EXPECT_THAT(page, HasSubstr("class=\"theme-light\" style=\"zoom: 1.25\""));
}

// Pages -----------------------------------------------------------------------------------------

logbook::Entry hostileFlight() {
  // Each script or handler here carries its own number in alert(), so a failing check shows which
  // field leaked. The ID closes a quoted attribute before it opens a tag, and the callsign closes
  // a script block, for places where values are written inside one.
  logbook::Entry e;
  e.ID = "f1\"><script>alert(1)</script>";
  e.DepartureICAO = "<b>EGLL</b>";
  e.ArrivalICAO = "EDDF";
  e.AircraftType = "<img src=x onerror=alert(2)>";
  e.AircraftModel = "A320 \"Neo\" 'x'";
  e.AircraftReg = "D-<i>AIBL";
  e.Callsign = "</script><script>alert(3)</script>";
  e.Simulator = "MSFS<2024>";
  e.Remarks = "<script>alert(4)</script> & more";
  e.RealTotalTime = 1.25;
  e.TouchdownRate = 180;
  // The list must exist before records can be added through the pointer syntax below.
  e.Phases = std::vector<aviation::PhaseRecord>{};
  aviation::PhaseRecord p;
  p.PhaseName = "</div><script>alert(5)</script>";
  p.Latitude = 51.47;
  p.Longitude = -0.45;
  e.Phases->push_back(p);
  // push_back took a copy, so the same record is reused: the second phase keeps the position and
  // lies 30 minutes later.
  p.Timestamp += std::chrono::minutes(30);
  p.PhaseName = "Cruise";
  e.Phases->push_back(p);
  return e;
}

TEST_F(WebServer, UserAndSimulatorTextsAreInertInEveryPage) {
  store->flights.push_back(hostileFlight());
  status->simName = "<svg onload=alert(6)>";
  start();
  ServerConfig cfg;
  // The ID holds quotes and angle brackets, so it is percent-encoded to survive as a query value.
  for (const std::string& path : {std::string("/"), std::string("/logbook"), std::string("/settings"),
                                  "/flight?id=" + httplib::detail::encode_query_param(store->flights[0].ID)}) {
    Reply r = send("GET", path);
    ASSERT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
    // These are openings that a browser would act on. Their escaped forms do not match, so the
    // texts may appear on the page as long as they stay plain text.
    for (const char* live : {"<script>alert", "<b>EGLL", "<img src=x", "<i>AIBL", "<svg onload", "MSFS<2024>",
                             "\"><script", "</div><script"})
      EXPECT_THAT(r.body, Not(HasSubstr(live))) << path << " lets through " << live;
  }
  std::string flight = send("GET", "/flight?id=" + httplib::detail::encode_query_param(store->flights[0].ID)).body;
  // The positive side of the test: the texts must still be shown in escaped form. A page that
  // simply dropped them would pass the loop above.
  EXPECT_THAT(flight, HasSubstr("&lt;script&gt;alert(4)&lt;/script&gt; &amp; more"));
  EXPECT_THAT(flight, HasSubstr("A320 &quot;Neo&quot; &apos;x&apos;"));
  std::string logbook = send("GET", "/logbook").body;
  EXPECT_THAT(logbook, HasSubstr("data-id=\"f1&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\""));
}

TEST_F(WebServer, LogbookShowsRecentFlightsAndCountsAll) {
  for (int i = 0; i < 60; ++i) {
    logbook::Entry e;
    e.ID = "id-" + std::to_string(i);
    e.RealTotalTime = 1;
    e.FullStops = 1;
    // The first flight adds two touch-and-goes, so landings come to 60 full stops plus 2, that is
    // 62, and cannot be mistaken for the number of flights.
    e.TouchAndGos = i == 0 ? 2 : 0;
    store->flights.push_back(e);
  }
  start();
  std::string page = send("GET", "/logbook").body;
  EXPECT_THAT(page, HasSubstr("<title>Vorna - Logbook</title>"));
  EXPECT_THAT(page, HasSubstr("id=\"total-flights\">60<"));
  EXPECT_THAT(page, HasSubstr("id=\"total-landings\">62<"));
  EXPECT_THAT(page, HasSubstr("id=\"real-hours\">60.0<"));
  // The page lists the first 50 flights, id-0 to id-49, while the totals above cover all 60.
  EXPECT_THAT(page, HasSubstr("data-id=\"id-49\""));
  EXPECT_THAT(page, Not(HasSubstr("data-id=\"id-50\"")));
  EXPECT_THAT(page, HasSubstr("<a href=\"/logbook\" class=\"active\">"));
  EXPECT_THAT(page, HasSubstr("window.__i18n = {"));
}

TEST_F(WebServer, EmptyLogbookInvitesTheFirstFlight) {
  start();
  std::string page = send("GET", "/logbook").body;
  EXPECT_THAT(page, HasSubstr("No flights recorded yet"));
  EXPECT_THAT(page, HasSubstr("Go to the <a href=\"/\">Map</a> page to record your first flight."));
  // With nothing to show the list is left out altogether, not rendered empty.
  EXPECT_THAT(page, Not(HasSubstr("id=\"flights\"")));
}

TEST_F(WebServer, LogbookListFailureIsAnInternalError) {
  store->failList = true;
  start();
  Reply r = send("GET", "/logbook");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "Internal error\n");
  // The export reads the same list, so the failure must end in an error and not in a file without
  // flights.
  EXPECT_EQ(send("GET", "/export/csv").status, 500);
}

TEST_F(WebServer, LandingsPageFiltersEscapesAndFailsClosed) {
  logbook::LandingRow r;
  r.ID = "a";
  r.Date = *parseRFC3339("2025-03-07T10:00:00Z");
  r.AircraftType = "<script>window.__pwned=1</script>";
  r.ArrivalICAO = "EDDF";
  r.TouchdownRate = 150;
  r.TouchdownDistM = 400;
  r.LandingScore = 70;
  r.Landings = 1;
  // The row is copied into the store, then changed and added again as "b", so whatever is not
  // overwritten, such as the date and the score, is the same in both.
  store->landings = {r};
  r.ID = "b";
  r.AircraftType = "C172";
  r.ArrivalICAO = "KSEA";
  r.TouchdownRate = 250;
  // Leaves the second landing with a rate but without a measured distance.
  r.TouchdownDistM.reset();
  store->landings.push_back(r);
  start();
  Reply all = send("GET", "/landings");
  EXPECT_EQ(all.status, 200);
  // (150 + 250) / 2 = 200.
  EXPECT_THAT(all.body, HasSubstr("id=\"avg-rate\">200<"));
  // The average covers the landings that have a distance. Counting the missing one as zero would
  // give 200 in place of 400.
  EXPECT_THAT(all.body, HasSubstr("id=\"avg-distance\">400<"));
  EXPECT_THAT(all.body, ::testing::Not(HasSubstr("<script>window.__pwned")));
  EXPECT_THAT(all.body, HasSubstr("\\u003cscript\\u003e"));  // in the script literal
  // The airport arrives with a space on either side and must be trimmed, or it would match no row.
  Reply one = send("GET", "/landings?type=C172&airport=%20KSEA%20");
  EXPECT_THAT(one.body, HasSubstr("id=\"landing-count\">1<"));
  // A dash and not 0, which would read as a measured value.
  EXPECT_THAT(one.body, HasSubstr("id=\"avg-distance\">\u2014<")) << "no runway measured";
  EXPECT_THAT(send("GET", "/landings?type=B738").body, HasSubstr("id=\"no-landings\""));
  // The same address worked a moment ago. With the store failing it must give an error and not a
  // page that claims there are no landings.
  store->failList = true;
  Reply failed = send("GET", "/landings");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "Internal error\n");
}

TEST_F(WebServer, FlightPageStates) {
  store->flights.push_back(hostileFlight());
  store->flights[0].ID = "known";
  start();
  struct {
    std::string target;
    int status;
  } cases[] = {
      {"/flight", 303}, {"/flight?id=%20%20", 303}, {"/flight?id=unknown", 404}, {"/flight?id=%20known%20", 200}};
  // The id is trimmed before use: two spaces count as no id and lead back to the logbook, while "
  // known " finds the flight.
  for (const auto& c : cases) {
    Reply r = send("GET", c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    // The client does not follow redirects unless told to, so the 303 and its Location can be seen
    // here.
    if (c.status == 303) {
      EXPECT_EQ(r.Header("Location"), "/logbook");
    }
    if (c.status == 404) {
      EXPECT_THAT(r.body, HasSubstr("href=\"/logbook\""));
    }
  }
  // A store that fails is kept apart from a flight that does not exist: the same id that gave 200
  // now gives 500, not 404.
  store->failGet = true;
  Reply r = send("GET", "/flight?id=known");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "Internal error\n");
}

TEST_F(WebServer, SettingsPageShowsConfigurationAndCounts) {
  // Three blank entries are enough, as the page needs only their number.
  store->flights.resize(3);
  status->simName = "XP12";
  start();
  std::string page = send("GET", "/settings").body;
  EXPECT_THAT(page, HasSubstr("id=\"db-path\">/home/pilot/.vornalog/logbook.db<"));
  EXPECT_THAT(page, HasSubstr("id=\"simconnect-addr\">127.0.0.1:5111 (auto)<"));
  // Not the port under test: the server is created before the socket is bound, so it never learns
  // that number.
  EXPECT_THAT(page, HasSubstr("http://localhost:19870"));
  EXPECT_THAT(page, HasSubstr("id=\"about-flights\">3<"));
  EXPECT_THAT(page, HasSubstr("71234 airports"));
  EXPECT_THAT(page, HasSubstr("Connected to XP12"));
  // The version text that start passes to newServer, shown with a "v" in front.
  EXPECT_THAT(page, HasSubstr("v1.1.15"));
}

TEST_F(WebServer, PagesFollowTheLanguage) {
  // Has to be set before start, which hands the language to newServer.
  lang = "de";
  store->flights.push_back(hostileFlight());
  store->flights[0].ID = "x";
  start();
  std::string logbook = send("GET", "/logbook").body;
  EXPECT_THAT(logbook, HasSubstr("<html lang=\"de\""));
  EXPECT_THAT(logbook, HasSubstr(">Flugbuch<"));
  std::string flight = send("GET", "/flight?id=x").body;
  // The flight page is checked next to the logbook, as its title and navigation are translated
  // separately from the list.
  EXPECT_THAT(flight, HasSubstr("<title>Vorna - Flugdetails</title>"));
  EXPECT_THAT(flight, HasSubstr(">Einstellungen<"));
}

}  // namespace
}  // namespace vorna::web
