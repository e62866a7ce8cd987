// The real connector against the cloud service and SimBrief stand-ins: sign-in, synchronisation,
// flight plans and the updater through the connector's own web endpoints, and the device token
// kept out of every answer and every log line.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "cloud_stand_in.h"
#include "core/files.h"
#include "sample_flights.h"
#include "simbrief_stand_in.h"
#include "store/sqlite.h"
#include "support/process.h"
#include "support/sim_ports.h"

namespace vorna::sync {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::Process;
using testing::ProcessOptions;
using testing::withOwnSimulatorPorts;

constexpr const char* kEmail = "pilot@example.com";

class ConnectorOnlineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud.SetAutoAuthorize(kEmail);
    ASSERT_TRUE(cloud.Start().has_value());
    cloud.PublishInstaller("1.2.0", std::string(5000, 'i'), "Faster sync");
    simbrief.SetPlan("123456", fakeservices::SimBriefStandIn::SamplePlan("EGLL", "LEMD"));
    ASSERT_TRUE(simbrief.Start().has_value());
    fs::create_directories(data());
    // The logbook is filled through a handle that ends with SetUp, before startConnector lets the
    // program open the same file.
    auto db = store::SQLite::Open(data() / "logbook.db");
    ASSERT_TRUE(db.has_value());
    for (int i = 0; i < 3; ++i) {
      auto e = testflights::sampleFlight(i, 50);
      ASSERT_TRUE((*db)->Insert(e).has_value());
      localIDs.insert(e.ID);
    }
  }

  fs::path data() const { return home.Path() / "data"; }

  // Returns once the log shows the detection loop and the web server answers, or when the
  // 20-second limits run out. A missing log line fails the test here; a silent web server shows up
  // only in the first request that follows.
  std::unique_ptr<Process> startConnector() {
    ProcessOptions o;
    o.args = {VORNA_CONNECT_BINARY, "-notray", "-data", data().string(), "-port", std::to_string(port)};
    // HOME points into the temporary directory and the nullopt entries are removed, so these
    // settings of the developer's own session do not reach the connector.
    o.env = {{"HOME", home.Path().string()},
             {"LOCALAPPDATA", std::nullopt},
             {"APPDATA", std::nullopt},
             {"VORNALOG_NOTRAY", std::nullopt},
             {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},  // no keyring: the owner-only file form
             {"VORNALOG_CLOUD_URL", cloud.BaseURL()},
             {"VORNALOG_SIMBRIEF_URL", simbrief.BaseURL()},
             {"TZ", "UTC"}};
    o.env = withOwnSimulatorPorts(std::move(o.env));
    auto p = std::make_unique<Process>(o);
    EXPECT_TRUE(p->WaitForErr("starting simulator detection loop", 20s)) << p->Err();
    // The web server binds on its own thread, which may still be starting when the loop begins.
    httplib::Client probe("127.0.0.1", port);
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
      if (probe.Get("/api/auth/status")) break;
      std::this_thread::sleep_for(100ms);
    }
    return p;
  }

  // A request as the connector's own pages send it; every answer is kept for the token check.
  nlohmann::json post(const std::string& path, const std::string& body = "") {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(120s);
    httplib::Headers h{{"Sec-Fetch-Site", "same-origin"}};
    auto r = c.Post(path, h, body, "application/json");
    EXPECT_TRUE(r) << path;
    if (!r) return nullptr;
    // Collected before the status check, so the bodies of failed requests are searched for the
    // token as well.
    answers += r->body;
    EXPECT_EQ(r->status, 200) << path << ": " << r->body;
    // With exceptions off, a body that is not JSON becomes a discarded value instead of throwing,
    // and the caller's comparison fails.
    return nlohmann::json::parse(r->body, nullptr, false);
  }
  nlohmann::json get(const std::string& path) {
    httplib::Client c("127.0.0.1", port);
    auto r = c.Get(path);
    EXPECT_TRUE(r) << path;
    if (!r) return nullptr;
    answers += r->body;
    return nlohmann::json::parse(r->body, nullptr, false);
  }

  testing::TempDir home;
  fakeservices::CloudStandIn cloud;
  fakeservices::SimBriefStandIn simbrief;
  int port = testing::freePort();
  std::set<std::string> localIDs;
  std::string answers;
};

// The steps build on each other: signing in relies on the automatic approval from SetUp, and
// synchronising relies on the sign-in. Logout follows the revocation, so it has to work with a
// token the cloud no longer accepts. The token search stands last because it covers the answers of
// all earlier steps.
TEST_F(ConnectorOnlineTest, SignInSyncPlanAndUpdateThroughTheConnector) {
  auto connector = startConnector();
  EXPECT_EQ(get("/api/auth/status"), nlohmann::json::parse(R"({"authenticated":false})"));

  auto signin = post("/api/auth/signin");
  ASSERT_TRUE(signin.contains("code")) << signin.dump();
  EXPECT_EQ(signin["api_url"], cloud.BaseURL());
  EXPECT_EQ(signin["auth_url"], cloud.BaseURL() + "/device?code=" + signin["code"].get<std::string>());

  auto polled = post("/api/auth/poll?code=" + signin["code"].get<std::string>() + "&api_url=" + cloud.BaseURL());
  EXPECT_EQ(polled, nlohmann::json::parse(R"({"status":"authorized","email":"pilot@example.com","tier":"fo"})"));

  // The sign-in starts a synchronisation of its own.
  for (int i = 0; i < 100 && cloud.FlightIDs(kEmail) != localIDs; ++i) std::this_thread::sleep_for(100ms);
  // The loop above allows about 10 seconds for this, 100 turns of 100 ms.
  EXPECT_EQ(cloud.FlightIDs(kEmail), localIDs);

  auto now = post("/api/sync/now");
  // Only the key is checked, not a number, since the earlier synchronisation has already delivered
  // the flights.
  EXPECT_TRUE(now.contains("uploaded")) << now.dump();
  auto status = get("/api/auth/status");
  EXPECT_EQ(status["authenticated"], true);
  EXPECT_EQ(status["email"], kEmail);
  EXPECT_FALSE(status["last_sync_at"].get<std::string>().empty());

  auto resync = post("/api/sync/force-resync");
  // All three flights go up again although the cloud already has them.
  EXPECT_EQ(resync["uploaded"], 3);

  struct stat st {};
  ASSERT_EQ(::stat((data() / "auth.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(post("/api/simbrief/settings", R"({"simbrief_id":"123456"})"), nlohmann::json::parse(R"({"ok":true})"));
  EXPECT_EQ(get("/api/simbrief/settings")["simbrief_id"], "123456");
  auto plan = post("/api/simbrief/import");
  EXPECT_EQ(plan["origin"], "EGLL");
  EXPECT_EQ(plan["flight"], "BAW123");

  // The update may not be known yet at this point, so the status is polled for about 10 seconds
  // before the version is compared.
  for (int i = 0; i < 100 && get("/api/update/status")["available"] != true; ++i) std::this_thread::sleep_for(100ms);
  auto update = get("/api/update/status");
  EXPECT_EQ(update["latest_version"], "1.2.0");
  auto install = post("/api/update/install");
  // The install is expected to stop at the signature check, yet its answer still carries a path.
  EXPECT_EQ(install["error"],
            "installer signature: authenticode chain check: signature verification is not available on this platform");
  EXPECT_TRUE(install.contains("path"));

  cloud.RevokeTokens(kEmail);
  // This failure travels in the body: post still expects status 200.
  EXPECT_EQ(post("/api/sync/now"), nlohmann::json::parse(R"({"error":"auth expired — please sign in again"})"));

  EXPECT_EQ(post("/api/auth/logout"), nlohmann::json::parse(R"({"ok":true})"));
  EXPECT_FALSE(fs::exists(data() / "auth.json"));
  EXPECT_EQ(post("/api/auth/logout"), nlohmann::json::parse(R"({"ok":true})"));  // already gone
  EXPECT_EQ(post("/api/sync/now"), nlohmann::json::parse(R"({"error":"not authenticated"})"));

  connector->Signal(SIGTERM);
  // Exit code 0 shows that the connector handled the signal; dying from SIGTERM (15) would give
  // 143.
  EXPECT_EQ(connector->Wait(15s), 0);
  // Read after the exit, so lines written during shutdown are searched too.
  auto log = files::readAll(data() / "vorna.log");
  ASSERT_TRUE(log.has_value());
  // With no issued token the loop below would pass without checking anything.
  ASSERT_FALSE(cloud.IssuedTokens().empty());
  for (const auto& token : cloud.IssuedTokens()) {
    EXPECT_EQ(answers.find(token), std::string::npos);
    EXPECT_EQ(log->find(token), std::string::npos);
    EXPECT_EQ(connector->Err().find(token), std::string::npos);
  }
}

// The stored state names localhost and has no device_id. Starting must replace the address with
// the one given in VORNALOG_CLOUD_URL and add an id of 36 characters, the length of a UUID in text
// form. Both must be on disk by the time startConnector returns, because the file is read straight
// away.
TEST_F(ConnectorOnlineTest, ALocalhostAddressFromAnOldSignInIsReplacedAtStart) {
  ASSERT_TRUE(files::writeAtomic(data() / "auth.json",
                                 R"({"device_token":"vt_old","user_email":"a@b","tier":"free","last_sync_at":"",)"
                                 R"("api_url":"http://localhost:8787"})",
                                 fs::perms(0600))
                  .has_value());
  auto connector = startConnector();
  auto stored = nlohmann::json::parse(*files::readAll(data() / "auth.json"));
  EXPECT_EQ(stored["api_url"], cloud.BaseURL());
  EXPECT_EQ(stored["device_id"].get<std::string>().size(), 36u);
  connector->Signal(SIGTERM);
  EXPECT_EQ(connector->Wait(15s), 0);
}

}  // namespace
}  // namespace vorna::sync
