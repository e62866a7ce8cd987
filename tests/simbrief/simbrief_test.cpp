// The SimBrief client and its endpoints against the SimBrief stand-in.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "simbrief/client.h"
#include "simbrief/endpoints.h"
#include "simbrief_stand_in.h"
#include "support/process.h"

namespace vorna::simbrief {
namespace {

using namespace std::chrono_literals;
using fakeservices::Reply;
using fakeservices::SimBriefStandIn;

struct FlexCase {
  const char* json;
  const char* text;
};

class FlexStringTest : public ::testing::TestWithParam<FlexCase> {};

TEST_P(FlexStringTest, AnyJSONValueAsText) {
  EXPECT_EQ(flexString(nlohmann::json::parse(GetParam().json)), GetParam().text) << GetParam().json;
}

// Null and the empty string, object and list all end as empty text, so a caller needs just one
// test for a missing value. 35000.0 loses its zero fraction while 0.78 keeps its digits, and a
// filled object comes back as compact JSON without its spaces.
INSTANTIATE_TEST_SUITE_P(Values, FlexStringTest,
                         ::testing::Values(FlexCase{"null", ""}, FlexCase{"\"\"", ""}, FlexCase{"\"EGLL\"", "EGLL"},
                                           FlexCase{"35000", "35000"}, FlexCase{"35000.0", "35000"},
                                           FlexCase{"0.78", "0.78"}, FlexCase{"-12", "-12"}, FlexCase{"{}", ""},
                                           FlexCase{"[]", ""}, FlexCase{"true", "true"},
                                           FlexCase{" {\"a\": 1} ", "{\"a\":1}"}, FlexCase{"[1,2]", "[1,2]"}));

// The C library functions of the same names would read 12 from "12.5" and " 12". The ones called
// here have to accept the whole text or give 0, so a half-numeric value can't slip through as a
// plausible number.
TEST(NumberTextTest, WholeAndDecimalNumbersOrZero) {
  EXPECT_EQ(atoi("7260"), 7260);
  EXPECT_EQ(atoi("-9"), -9);
  EXPECT_EQ(atoi("+5"), 5);
  // The twenty-digit value doesn't fit in 64 bits; overflow gives 0 and is not clamped to the
  // largest integer.
  for (const char* bad : {"12.5", " 12", "12 ", "", "x", "99999999999999999999"}) EXPECT_EQ(atoi(bad), 0) << bad;
  EXPECT_DOUBLE_EQ(atof("0.78"), 0.78);
  EXPECT_DOUBLE_EQ(atof("-3.5"), -3.5);
  // Common floating-point parsers accept nan and inf as numbers, so these two need a check beyond
  // "did it parse".
  for (const char* bad : {"", "abc", "1.5x", "nan", "inf"}) EXPECT_EQ(atof(bad), 0) << bad;
}

// The sample plan mixes numbers written as text, real JSON numbers and empty objects, so this
// covers the flexible conversion as well as the field mapping. Units change on the way: 7260
// seconds become 7260 / 60 = 121 minutes.
TEST(ParseOFPTest, MapsSimBriefShapesToThePlan) {
  // The time is passed in instead of being read by the parser, which allows the exact comparison
  // with FetchedAt below.
  const Instant now = std::chrono::system_clock::now();
  auto o = parseOFP(SimBriefStandIn::SamplePlan("EGLL", "LEMD"), now);
  ASSERT_TRUE(o.has_value()) << o.error().message;
  EXPECT_EQ(o->SimBriefID, "151234567");
  EXPECT_EQ(o->FetchedAt, now);
  EXPECT_EQ(o->Origin, "EGLL");
  EXPECT_EQ(o->Destination, "LEMD");
  EXPECT_EQ(o->Alternate, "LEZG");
  EXPECT_EQ(o->Airline, "BAW");
  EXPECT_EQ(o->FlightNumber, "BAW123");
  EXPECT_EQ(o->CostIndex, 35);  // a JSON number
  EXPECT_EQ(o->CruiseFL, 350);  // "35000" / 100
  EXPECT_DOUBLE_EQ(o->CruiseMach, 0.78);
  EXPECT_EQ(o->CruiseIAS, 451);
  EXPECT_EQ(o->Distance, 671);
  EXPECT_EQ(o->AircraftICO, "A320");
  EXPECT_EQ(o->TOW, 70112);
  EXPECT_EQ(o->FuelBlock, 9078);
  EXPECT_EQ(o->FuelContingency, 303);
  EXPECT_EQ(o->TimeBlock, 121);  // "7260" s
  EXPECT_EQ(o->TimeFlight, 105);
  EXPECT_EQ(o->TimeTaxiOut, 15);
  EXPECT_EQ(o->TimeTaxiIn, 7);
  EXPECT_EQ(o->TimeClimb, 0);
  EXPECT_EQ(o->ArrMETAR, "");  // {}
  EXPECT_EQ(o->STAR, "");      // {}
  EXPECT_EQ(o->SID, "MAXIT1F");
  EXPECT_EQ(o->PlannedApproachType, "ILS32R");
  EXPECT_EQ(o->PlannedDepRunway, "27R");
  EXPECT_TRUE(o->RawJSON.empty());
  // Must be an ASSERT: the lines after it index the list and would read past its end if it were
  // shorter.
  ASSERT_EQ(o->Waypoints.size(), 3u);  // TOC and TOD left out
  EXPECT_EQ(o->Waypoints[0].Ident, "MAXIT");
  EXPECT_EQ(o->Waypoints[0].FL, 120);
  EXPECT_EQ(o->Waypoints[0].OAT, -9);
  EXPECT_DOUBLE_EQ(o->Waypoints[1].Latitude, 46.5);  // a JSON number
  EXPECT_EQ(o->Waypoints[1].FL, 350);
  EXPECT_EQ(o->Waypoints[2].Airway, "DELOG1E");
}

struct BadPlanCase {
  const char* name;
  std::string body;
  std::string error;
};

class BadPlanTest : public ::testing::TestWithParam<BadPlanCase> {};

// The time argument doesn't matter here, since no plan comes back to carry it.
TEST_P(BadPlanTest, ClearErrors) {
  auto o = parseOFP(GetParam().body, Instant{});
  ASSERT_FALSE(o.has_value());
  EXPECT_EQ(o.error().message, GetParam().error);
}

// Wrong JSON shapes give "json unmarshal:" errors, and a readable answer with a bad status gives a
// "simbrief:" one. The client reports the two kinds differently, as malformed or as not found. An
// empty object is well-formed, so it falls through to the status check, where the missing status
// reads as empty text; hence the trailing space in that message.
INSTANTIATE_TEST_SUITE_P(
    Plans, BadPlanTest,
    ::testing::Values(BadPlanCase{"NotJSON", "<html>", "json unmarshal: invalid JSON at byte 1"},
                      BadPlanCase{"Array", "[1]", "json unmarshal: the answer is not a JSON object"},
                      BadPlanCase{"SectionText", R"({"fetch":{"status":"Success"},"general":"x"})",
                                  "json unmarshal: \"general\" is not an object"},
                      BadPlanCase{"FixNotList", R"({"fetch":{"status":"Success"},"navlog":{"fix":{"ident":"A"}}})",
                                  "json unmarshal: \"fix\" is not a list"},
                      BadPlanCase{"StatusError", R"({"fetch":{"status":"Error: Unknown UserID"}})",
                                  "simbrief: fetch status not Success: Error: Unknown UserID"},
                      BadPlanCase{"NoFetch", R"({})", "simbrief: fetch status not Success: "}),
    [](const auto& info) { return std::string(info.param.name); });

class ClientTest : public ::testing::Test {
 protected:
  // One plan is stored under a numeric identifier and one under a name, with different airports,
  // so a test can tell which one was served. A failed ASSERT in SetUp makes gtest skip the test
  // body.
  void SetUp() override {
    ASSERT_TRUE(service.Start().has_value());
    service.SetPlan("123456", SimBriefStandIn::SamplePlan("EGLL", "LEMD"));
    service.SetPlan("pilot_x", SimBriefStandIn::SamplePlan("EDDF", "KJFK"));
  }
  // Each call builds a new client with its own cache and request spacing, so a test that checks
  // either must keep using the same one. The short default interval keeps retries quick.
  std::shared_ptr<Client> client(std::chrono::milliseconds interval = 200ms,
                                 std::shared_ptr<http::Client> http = nullptr) {
    ClientConfig c;
    c.baseURL = service.BaseURL();
    c.minInterval = interval;
    c.http = std::move(http);
    // Adds skew to the real steady clock, so time can jump without sleeping. The lambda holds the
    // fixture's address: the client must not be used after the fixture is gone.
    c.clock = [this] { return std::chrono::steady_clock::now() + skew; };
    return std::make_shared<Client>(c);
  }
  SimBriefStandIn service;
  // Change it only between client calls; it is a plain field that the client's clock reads without
  // a lock.
  std::chrono::seconds skew{0};
};

// An identifier made of digits goes out as userid and another as username. The EDDF origin shows
// that the second lookup reached the other plan and was not answered from the first one's cache
// entry.
TEST_F(ClientTest, NumericIdentifiersAreUserIDsOthersUserNames) {
  auto c = client();
  ASSERT_TRUE(c->FetchLatest("123456").has_value());
  auto named = c->FetchLatest("pilot_x");
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->Origin, "EDDF");
  auto calls = service.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].query, "json=1&userid=123456");
  EXPECT_EQ(calls[1].query, "json=1&username=pilot_x");
}

// Put into the URL unescaped, the & would begin a second key and the # would cut off the rest as a
// fragment. The result is ignored because only the query matters here.
TEST_F(ClientTest, IdentifierCannotAddQueryKeys) {
  auto c = client();
  (void)c->FetchLatest("x&userid=1#");
  ASSERT_EQ(service.Calls().size(), 1u);
  EXPECT_EQ(service.Calls()[0].query, "json=1&username=x&userid=1#");  // one user name, decoded by the server
}

TEST_F(ClientTest, CacheServesFiveMinutesAndForceAsksAgainAfterTheInterval) {
  auto c = client(300ms);
  ASSERT_TRUE(c->FetchLatest("123456").has_value());
  ASSERT_TRUE(c->FetchLatest("123456").has_value());
  EXPECT_EQ(service.Calls().size(), 1u);
  // 301 seconds is one past the five minutes (300 s) for which a plan is cached, so the next plain
  // call has to ask the service again.
  skew = std::chrono::seconds(301);
  ASSERT_TRUE(c->FetchLatest("123456").has_value());
  EXPECT_EQ(service.Calls().size(), 2u);
  // Force skips the cache but not the spacing: this call waits until the interval since the second
  // request has passed.
  ASSERT_TRUE(c->FetchLatest("123456", true).has_value());
  auto calls = service.Calls();
  ASSERT_EQ(calls.size(), 3u);
  // The limit sits 50 ms under the 300 ms interval because the two requests may take different
  // times to arrive.
  EXPECT_GE(calls[2].at - calls[1].at, 250ms);  // spacing as seen by the service
  c->ClearCache();
  // Not forced, and the cached plan is still fresh, so only the cleared cache can explain a fourth
  // request.
  ASSERT_TRUE(c->FetchLatest("123456").has_value());
  EXPECT_EQ(service.Calls().size(), 4u);
}

// The empty identifier is refused before anything is sent, which the empty call log proves.
TEST_F(ClientTest, EmptyIdentifierIsNotConfigured) {
  EXPECT_EQ(client()->FetchLatest("").error().message, "simbrief: not configured");
  EXPECT_TRUE(service.Calls().empty());
}

// The replies are served in order, and requests is how many calls the service must have seen,
// which shows whether the client retried. An error that ends in * is compared only up to the star,
// for messages whose tail comes from a library.
struct FetchCase {
  const char* name;
  std::vector<Reply> replies;
  std::string error;
  std::size_t requests;
};

Reply reply(int status, std::string body, std::chrono::milliseconds delay = 0ms) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.contentType = "application/json";
  r.delay = delay;
  return r;
}

// ClientTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class FetchErrorTest : public ClientTest, public ::testing::WithParamInterface<FetchCase> {};

TEST_P(FetchErrorTest, ClassesAndRetries) {
  const auto& c = GetParam();
  for (const auto& r : c.replies) service.QueueReply(r);
  http::ClientOptions quick;
  // Must stay below the 3000 ms delay of the timeout case, or those replies would arrive in time.
  quick.timeout = 1s;
  auto r = client(200ms, std::make_shared<http::Client>(quick))->FetchLatest("123456");
  ASSERT_FALSE(r.has_value());
  // back() needs a non-empty string, so a new case must carry an error text.
  if (c.error.back() == '*') {
    EXPECT_TRUE(r.error().message.starts_with(c.error.substr(0, c.error.size() - 1))) << r.error().message;
  } else {
    EXPECT_EQ(r.error().message, c.error);
  }
  EXPECT_EQ(service.Calls().size(), c.requests);
}

// Server errors, unexpected statuses and timeouts are tried twice; a 404, a malformed body, a bad
// fetch status and an empty plan are final after one request. With 302 followed by 418 the message
// names 418, so the last attempt decides the text. In the first case the client's prefix stands
// before the parser's own error, hence two "simbrief:" parts.
INSTANTIATE_TEST_SUITE_P(
    Answers, FetchErrorTest,
    ::testing::Values(
        FetchCase{"StatusNotSuccess",
                  {reply(200, R"({"fetch":{"status":"Error: No flight plan"}})")},
                  "simbrief: user or OFP not found: simbrief: fetch status not Success: Error: No flight plan",
                  1},
        FetchCase{"NotFound", {reply(404, "no")}, "simbrief: user or OFP not found: HTTP 404", 1},
        FetchCase{"Malformed", {reply(200, "{\"fetch\":")}, "simbrief: malformed response: json unmarshal: *", 1},
        FetchCase{"EmptyPlan",
                  {reply(200, R"({"fetch":{"status":"Success"},"origin":{"icao_code":"EGLL"}})")},
                  "simbrief: user or OFP not found: empty OFP (no origin/destination)",
                  1},
        FetchCase{
            "TwoServerErrors", {reply(503, "busy"), reply(503, "busy")}, "simbrief: upstream unavailable: HTTP 503", 2},
        FetchCase{"UnexpectedStatus", {reply(302, ""), reply(418, "")}, "simbrief: upstream unavailable: HTTP 418", 2},
        FetchCase{
            "TwoTimeouts", {reply(200, "{}", 3000ms), reply(200, "{}", 3000ms)}, "simbrief: request timed out: *", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Only one reply is queued, so the retry gets the stored plan and the fetch succeeds. It uses the
// real minimum interval, which makes this test take about six seconds.
TEST_F(ClientTest, ServerErrorIsRetriedOnceAfterSixSeconds) {
  service.QueueReply(reply(503, "busy"));
  auto r = client(kMinInterval)->FetchLatest("123456");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  auto calls = service.Calls();
  ASSERT_EQ(calls.size(), 2u);
  // Measured where the requests arrive: the first one's own transit shortens the gap a little.
  EXPECT_GE(calls[1].at - calls[0].at, 5900ms);
}

// Endpoints ---------------------------------------------------------------------------------------

// The recorder as the endpoints see it.
class FakeStatus final : public web::StatusProvider {
 public:
  // Builds a new snapshot from the fields on each call, so what a handler sets is visible in the
  // next one. The frame's registration is fixed and differs from the override used in the tests,
  // which shows which of the two a handler picked.
  web::LiveStatus Live(web::AutoRecordNotice) override {
    web::LiveStatus s;
    s.simName = "MSFS2024";
    s.flightState = recording ? 1 : 0;
    s.phase = "Parked";
    s.frame = sim::Frame{};
    s.frame->AircraftReg = "G-FRAME";
    s.flightRules = rules;
    s.flightRulesManual = rulesManual;
    s.registrationOverride = registration;
    s.callsignOverride = callsign;
    s.plan = ofp;
    return s;
  }
  web::NavdataStatus NavdataStatus() override { return {}; }
  std::int64_t AirportCount() override { return 0; }

  void StartRecording() override {}
  void EndFlight() override {}
  void SetRegistrationOverride(const std::string& r) override { registration = r; }
  void SetCallsignOverride(const std::string& c) override { callsign = c; }
  // The counter tells "not called" apart from "called with the same value", which the rules text
  // alone can't show.
  void SetFlightRules(const std::string& r) override {
    rules = r;
    ++rulesSet;
  }
  void SetRemarks(const std::string&) override {}
  void SetOFP(std::optional<logbook::SimBriefOFP> p) override { ofp = std::move(p); }
  void SetAutoRecord(bool) override {}
  void RequestSimSwitch() override {}
  void DismissSimPrompt() override {}
  void SetDeparturePrepHook(web::DeparturePrepFunc) override {}

  bool recording = false;
  bool rulesManual = false;
  std::string callsign, rules = "VFR", registration;
  int rulesSet = 0;
  std::optional<logbook::SimBriefOFP> ofp;
};

class EndpointTest : public ClientTest {
 protected:
  // The identifier is saved in the sync state before the routes are added, because the endpoints
  // look it up there. The photo hook only records its arguments, registration and airline, for the
  // tests to compare.
  void SetUp() override {
    ClientTest::SetUp();
    sync = std::make_shared<sync::Client>(
        sync::ClientConfig{dir.Path(), "http://127.0.0.1:1", nullptr, platform::plainSecretStore(), nullptr});
    sync::AuthState s;
    s.DeviceToken = "t";
    s.DeviceID = "d";
    s.SimBriefID = "123456";
    ASSERT_TRUE(sync->SaveState(s).has_value());
    status = std::make_shared<FakeStatus>();
    sb = client(100ms);
    addRoutes(routes, EndpointDeps{sb, status, sync, [this](const std::string& reg, const std::string& airline) {
                                     photos.emplace_back(reg, airline);
                                   }});
  }

  // Runs the registered handler directly, without a web server in between.
  std::pair<int, std::string> call(const std::string& path, const std::string& method = "POST",
                                   const std::string& body = "") {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.body = body;
    httplib::Response res;
    routes.At(path)(req, res);
    // httplib starts a response at status -1, and its server turns that into 200 when a handler
    // sets none. No server runs here, so the helper does the same.
    return {res.status == -1 ? 200 : res.status, res.body};
  }

  testing::TempDir dir;
  // Has the same name as the namespace. That works because the lookup of a name before ::
  // considers namespaces and types but not variables.
  std::shared_ptr<sync::Client> sync;
  std::shared_ptr<FakeStatus> status;
  std::shared_ptr<Client> sb;
  web::Routes routes;
  std::vector<std::pair<std::string, std::string>> photos;
};

// With nothing recording and no callsign set, the import attaches the plan, switches the rules
// from VFR to IFR and takes the callsign from the flight number. With no override set, the photo
// request uses the frame's registration.
TEST_F(EndpointTest, ImportBeforeAFlightSetsPlanRulesAndCallsign) {
  auto [code, body] = call("/api/simbrief/import");
  ASSERT_EQ(code, 200) << body;
  auto j = nlohmann::json::parse(body);
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["origin"], "EGLL");
  EXPECT_EQ(j["destination"], "LEMD");
  EXPECT_EQ(j["aircraft"], "A320");
  EXPECT_EQ(j["flight"], "BAW123");
  EXPECT_EQ(j["block_time"], 121);
  EXPECT_EQ(j["flight_time"], 105);
  EXPECT_EQ(j["cruise_fl"], 350);
  ASSERT_EQ(j["waypoints"].size(), 3u);
  // Compares the whole object, so an extra or renamed key in the waypoint answer fails too.
  EXPECT_EQ(j["waypoints"][0], nlohmann::json::parse(R"({"ident":"MAXIT","lat":51.3083,"lon":-1.2167,"fl":120})"));
  ASSERT_TRUE(status->ofp.has_value());
  EXPECT_EQ(status->rules, "IFR");
  EXPECT_EQ(status->callsign, "BAW123");
  EXPECT_EQ(photos, (std::vector<std::pair<std::string, std::string>>{{"G-FRAME", "BAW"}}));
}

// Pilot choices outrank the plan during a flight: the plan is still attached, but the callsign
// stays and the rules setter is not called at all. The registration override wins over the frame's
// value in the photo request.
TEST_F(EndpointTest, ImportMidFlightKeepsCallsignAndManualRules) {
  status->recording = true;
  status->rulesManual = true;
  status->callsign = "MINE";
  status->registration = "G-OVRD";
  ASSERT_EQ(call("/api/simbrief/import").first, 200);
  EXPECT_EQ(status->callsign, "MINE");
  EXPECT_EQ(status->rulesSet, 0);
  EXPECT_TRUE(status->ofp.has_value());
  EXPECT_EQ(photos.back().first, "G-OVRD");
}

TEST_F(EndpointTest, ImportErrors) {
  ASSERT_TRUE(sync->UpdateState([](sync::AuthState& s) { s.SimBriefID = "unknown"; }).has_value());
  auto [code, body] = call("/api/simbrief/import");
  EXPECT_EQ(code, 500);
  EXPECT_EQ(body,
            "Failed to import: simbrief: user or OFP not found: simbrief: fetch status not Success: Error: Unknown "
            "UserID\n");
  EXPECT_FALSE(status->ofp.has_value());

  ASSERT_TRUE(sync->UpdateState([](sync::AuthState& s) { s.SimBriefID.clear(); }).has_value());
  auto missing = call("/api/simbrief/import");
  EXPECT_EQ(missing.first, 400);
  EXPECT_EQ(missing.second, "{\"error\":\"simbrief_not_configured\"}\n");
}

TEST_F(EndpointTest, ClearDropsThePlan) {
  status->ofp = logbook::SimBriefOFP{};
  EXPECT_EQ(call("/api/simbrief/clear").second, R"({"ok":true})");
  EXPECT_FALSE(status->ofp.has_value());
  // Clearing calls the photo hook again with an empty airline, since the plan that supplied it is
  // gone.
  EXPECT_EQ(photos.back(), (std::pair<std::string, std::string>{"G-FRAME", ""}));
}

TEST_F(EndpointTest, SettingsValidateThenStore) {
  EXPECT_EQ(call("/api/simbrief/settings", "GET").second, "{\"simbrief_id\":\"123456\"}\n");
  EXPECT_EQ(call("/api/simbrief/settings", "POST", "not json"),
            (std::pair<int, std::string>{400, "invalid request\n"}));
  EXPECT_EQ(call("/api/simbrief/settings", "POST", R"({"simbrief_id":5})").first, 400);
  // A new identifier is checked by fetching its plan first. On failure the old one must survive,
  // which the State check below confirms.
  auto bad = call("/api/simbrief/settings", "POST", R"({"simbrief_id":"nobody"})");
  EXPECT_EQ(bad.first, 400);
  EXPECT_TRUE(bad.second.starts_with("Invalid SimBrief username: simbrief: user or OFP not found")) << bad.second;
  EXPECT_EQ(sync->State()->SimBriefID, "123456");

  EXPECT_EQ(call("/api/simbrief/settings", "POST", R"({"simbrief_id":"pilot_x"})").second, R"({"ok":true})");
  EXPECT_EQ(sync->State()->SimBriefID, "pilot_x");
  // An empty identifier is how the setting is cleared. It has to be stored without the trial
  // fetch, because the client refuses an empty identifier and clearing would then fail.
  EXPECT_EQ(call("/api/simbrief/settings", "POST", R"({"simbrief_id":""})").second, R"({"ok":true})");
  EXPECT_EQ(sync->State()->SimBriefID, "");
  EXPECT_EQ(call("/api/simbrief/settings", "PUT").first, 405);
}

struct AttachCase {
  const char* name;
  std::string at;
  bool attached;
};

class HandsFreeTest : public EndpointTest, public ::testing::WithParamInterface<AttachCase> {};

TEST_P(HandsFreeTest, AttachesOnlyAtThePlansOrigin) {
  // The photo hook is null here, so the Origin case also shows that a plan can be attached without
  // one.
  DeparturePrep prep(EndpointDeps{sb, status, sync, nullptr});
  prep(GetParam().at);
  EXPECT_EQ(status->ofp.has_value(), GetParam().attached);
  if (GetParam().attached) {
    EXPECT_EQ(status->rules, "IFR");
    EXPECT_EQ(status->callsign, "BAW123");
  }
}

// The airport is compared exactly with the plan's origin, EGLL: lower case doesn't match, and
// neither does the destination or an empty airport.
INSTANTIATE_TEST_SUITE_P(Airports, HandsFreeTest,
                         ::testing::Values(AttachCase{"Origin", "EGLL", true}, AttachCase{"Elsewhere", "LEMD", false},
                                           AttachCase{"LowerCase", "egll", false}, AttachCase{"Unknown", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EndpointTest, HandsFreeKeepsAnAttachedPlanAndRunsOneAtATime) {
  // The delay keeps the first run inside its fetch while the second one is started.
  service.QueueReply(reply(200, SimBriefStandIn::SamplePlan("EGLL", "LEMD"), 1500ms));
  DeparturePrep prep(EndpointDeps{sb, status, sync, nullptr});
  // The future is declared after prep and its destructor waits for the task, so the reference to
  // prep stays valid even if the test leaves early.
  auto first = std::async(std::launch::async, [&] { prep("EGLL"); });
  // Long enough for the first run to begin its fetch, and well within the 1500 ms delay.
  std::this_thread::sleep_for(300ms);
  const auto start = std::chrono::steady_clock::now();
  prep("EGLL");  // the first is still fetching: returns at once
  // About 1200 ms of the first fetch remain at this point, so a second call that waited for it
  // would miss this limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  // Waits for the first run to end; the fake's plan field has no lock and must not be read before
  // that.
  first.get();
  EXPECT_TRUE(status->ofp.has_value());
  EXPECT_EQ(service.Calls().size(), 1u);
  prep("EGLL");  // a plan is attached: nothing is fetched
  EXPECT_EQ(service.Calls().size(), 1u);
}

}  // namespace
}  // namespace vorna::simbrief
