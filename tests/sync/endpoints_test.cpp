// The account endpoints' answers without a service behind them, the preferences view, and the
// platform's own secret store where a Secret Service answers.

#include <cstdlib>
#include <gtest/gtest.h>
#include <httplib.h>
#include <string_view>

#include "platform/secret_store.h"
#include "support/process.h"
#include "sync/endpoints.h"

namespace vorna::sync {
namespace {

// Runs the handler registered for the path directly, with no server or socket, and returns status
// and body. The path must be one that addRoutes has registered.
std::pair<int, std::string> call(Routes& routes, const std::string& path, const std::string& method = "POST",
                                 httplib::Params params = {}) {
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.params = std::move(params);
  httplib::Response res;
  routes.At(path)(req, res);
  // A fresh httplib response holds status -1 and a running server turns that into 200 when the
  // handler set nothing; no server runs here, so it is done by hand.
  return {res.status == -1 ? 200 : res.status, res.body};
}

struct AnswerCase {
  const char* path;
  const char* method;
  httplib::Params params;
  std::string body;
};

class NoClientTest : public ::testing::TestWithParam<AnswerCase> {};

// The null client stands for a build or session without sync. Just the body is compared, the
// status is dropped.
TEST_P(NoClientTest, AnswersWithoutASyncClient) {
  Routes routes;
  addRoutes(routes, nullptr);
  const auto& c = GetParam();
  EXPECT_EQ(call(routes, c.path, c.method, c.params).second, c.body);
}

// The two poll rows show that parameters are checked before the client: with a code alone the
// answer names the missing field, with both it gets as far as the missing client. The GET row
// shows the method check coming before the sign-in check.
INSTANTIATE_TEST_SUITE_P(
    Endpoints, NoClientTest,
    ::testing::Values(
        AnswerCase{"/api/auth/status", "GET", {}, "{\"authenticated\":false}\n"},
        AnswerCase{"/api/auth/signin", "POST", {}, "{\"error\":\"sync not available\"}\n"},
        AnswerCase{"/api/auth/poll", "POST", {{"code", "X"}}, "{\"error\":\"missing code or api_url\"}\n"},
        AnswerCase{
            "/api/auth/poll", "POST", {{"code", "X"}, {"api_url", "http://a"}}, "{\"error\":\"sync not available\"}\n"},
        AnswerCase{"/api/auth/logout", "POST", {}, "{\"ok\":true}"},
        AnswerCase{"/api/sync/now", "POST", {}, "{\"error\":\"not authenticated\"}\n"},
        AnswerCase{"/api/sync/force-resync", "POST", {}, "{\"error\":\"not authenticated\"}\n"},
        AnswerCase{"/api/sync/now", "GET", {}, "POST required\n"}));

TEST(PreferencesTest, SignedOutReadsNothingAndStoresNothing) {
  testing::TempDir dir;
  auto client = std::make_shared<Client>(
      ClientConfig{dir.Path(), "http://127.0.0.1:1", nullptr, platform::plainSecretStore(), nullptr});
  auto prefs = preferencesAccess(client);
  EXPECT_FALSE(prefs->StoredPreferences().has_value());
  web::Preferences p;
  p.themeMode = "light";
  // Saving while signed out reports success although nothing is written, so callers need no
  // special case.
  EXPECT_TRUE(prefs->SavePreferences(p).has_value());
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "auth.json"));

  AuthState s;
  s.DeviceToken = "t";
  s.DeviceID = "d";
  // From here the client holds a state, so the same save now has a file to go into.
  ASSERT_TRUE(client->SaveState(s).has_value());
  ASSERT_TRUE(prefs->SavePreferences(p).has_value());
  EXPECT_EQ(prefs->StoredPreferences()->themeMode, "light");
  EXPECT_EQ(client->State()->DeviceToken, "t");  // the sign-in itself is untouched
}

TEST(SystemSecretStoreTest, RoundTripWhereASecretServiceRuns) {
  auto store = platform::systemSecretStore();
  // Under the keyring wrapper a Secret Service must answer; elsewhere there may be none.
  const char* expected = std::getenv("VORNA_EXPECT_SECRET_SERVICE");
  // Setting the variable to 1 turns a missing Secret Service from a skip into a failure.
  if (expected && std::string_view(expected) == "1") {
    ASSERT_TRUE(store->Protects()) << "the keyring daemon did not answer";
  }
  if (!store->Protects()) GTEST_SKIP() << "no Secret Service in this session";
  auto stored = store->Protect("vornalog-test-device", "vt_secret_value");
  ASSERT_TRUE(stored.has_value()) << stored.error().message;
  // The stored form goes into a file, so it must not contain the secret.
  EXPECT_EQ(stored->find("vt_secret_value"), std::string::npos);
  auto back = store->Reveal(*stored);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, "vt_secret_value");
  store->Forget(*stored);
  EXPECT_FALSE(store->Reveal(*stored).has_value());
}

// Text without a known prefix comes back unchanged, while a protected form the store cannot open
// is an error and is not handed out as if it were the secret.
TEST(SystemSecretStoreTest, PlainTextIsReadAsItIs) {
  EXPECT_EQ(*platform::systemSecretStore()->Reveal("vt_plain"), "vt_plain");
  EXPECT_FALSE(platform::plainSecretStore()->Reveal("dpapi:AAAA").has_value());
}

}  // namespace
}  // namespace vorna::sync
