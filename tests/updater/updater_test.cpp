// The updater against the cloud stand-in's release check and file server.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "cloud_stand_in.h"
#include "core/files.h"
#include "support/process.h"
#include "updater/endpoints.h"
#include "updater/updater.h"

namespace vorna::updater {
namespace {

namespace fs = std::filesystem;
using fakeservices::CloudStandIn;

// One row of the version table: whether candidate counts as an update for a program that runs
// current.
struct NewerCase {
  const char* candidate;
  const char* current;
  bool newer;
};

class IsNewerTest : public ::testing::TestWithParam<NewerCase> {};

TEST_P(IsNewerTest, ComparesTheFirstThreeNumbers) {
  EXPECT_EQ(isNewer(GetParam().candidate, GetParam().current), GetParam().newer)
      << GetParam().candidate << " vs " << GetParam().current;
}

INSTANTIATE_TEST_SUITE_P(Versions, IsNewerTest,
                         ::testing::Values(NewerCase{"1.2.0", "1.1.15", true}, NewerCase{"1.1.15", "1.1.15", false},
                                           NewerCase{"1.1.9", "1.1.15", false},
                                           NewerCase{"1.1.16-beta", "1.1.15", true}, NewerCase{"1.2", "1.1.15", true},
                                           NewerCase{"2", "1.1.15", true}, NewerCase{"1.1.15rc", "1.1.15", false},
                                           NewerCase{"1.1.15-rc2", "1.1.15", false}, NewerCase{"1.10.0", "1.9.9", true},
                                           NewerCase{"1.1.15.9", "1.1.15", false}, NewerCase{"x.y", "0.0.1", false},
                                           NewerCase{"", "1.1.15", false}, NewerCase{"1.1.15", "1.1.16-beta", false}));

struct IntegrityCase {
  // An expectedSize of zero or below means that no size was announced, and the size check is
  // skipped.
  std::int64_t size, expectedSize;
  const char* sha;
  // Empty when no digest was announced; otherwise hex digits whose case does not matter, so "AB"
  // matches "ab".
  const char* expectedSHA;
  const char* error;  // "" when it passes
};

class IntegrityTest : public ::testing::TestWithParam<IntegrityCase> {};

// Each failing row breaks one check alone: 10 against 11 bytes comes with equal digests, "ab"
// against "cd" with equal sizes. That size is looked at first shows in
// TamperedDownloadsAreDeleted, where both are wrong.
TEST_P(IntegrityTest, SizeThenDigest) {
  const auto& c = GetParam();
  auto r = verifyDownloadIntegrity(c.size, c.expectedSize, c.sha, c.expectedSHA);
  if (std::string(c.error).empty()) {
    // GoogleTest evaluates the streamed message only on failure, so error() is not read from a
    // result that succeeded.
    EXPECT_TRUE(r.has_value()) << r.error().message;
  } else {
    // ASSERT leaves the test here, before error() is read from a result that has none.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Checks, IntegrityTest,
    ::testing::Values(IntegrityCase{10, 0, "ab", "", ""}, IntegrityCase{10, 10, "ab", "AB", ""},
                      IntegrityCase{10, 11, "ab", "ab", "download size mismatch: got 10 bytes, expected 11"},
                      IntegrityCase{10, 10, "ab", "cd", "download SHA-256 mismatch: got ab, expected cd"},
                      IntegrityCase{10, -1, "ab", "", ""}));

// GoogleTest builds a new fixture for each test, so no release, file or status carries over from
// one test to the next.
class UpdaterTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test works against a server
  // that did not start.
  void SetUp() override { ASSERT_TRUE(cloud.Start().has_value()); }

  // Updaters made in one test share the server and the download folder, but each has its own
  // status and needs its own Check. A null verify leaves the platform's signature check in place.
  // The result is shared because addRoutes takes it that way.
  std::shared_ptr<Updater> make(std::function<Result<void>(const fs::path&, std::string_view)> verify = nullptr,
                                std::function<Result<void>(const fs::path&)> launch = nullptr) {
    Config c;
    c.currentVersion = "1.1.15";
    c.cloudBaseURL = cloud.BaseURL();
    c.expectedPublisher = "Vornalog";
    c.downloadDir = downloads.Path();
    c.verify = std::move(verify);
    c.launch = std::move(launch);
    return std::make_shared<Updater>(std::move(c));
  }

  // Counts whatever lies directly in the folder, under any name, so a zero also rules out a
  // partial file left behind.
  std::size_t filesInDownloads() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(downloads.Path()), fs::directory_iterator()));
  }

  // The server and the folder are fixture members, so they outlive the updaters that a test body
  // holds in its local variables.
  CloudStandIn cloud;
  testing::TempDir downloads;
  // 70000 bytes plus the 9 of "installer" make 70009, the size the mismatch message below expects.
  const std::string installer = std::string(70000, 'M') + "installer";
};

// Download takes the URL, size and digest from the release that Check found, so the order of the
// two calls matters.
TEST_F(UpdaterTest, CheckFindsANewerReleaseAndDownloadVerifiesIt) {
  cloud.PublishInstaller("1.2.0", installer, "Fixes");
  auto u = make();
  u->Check();
  Status s = u->GetStatus();
  EXPECT_TRUE(s.available);
  EXPECT_EQ(s.latest_version, "1.2.0");  // the leading "v" is dropped
  EXPECT_EQ(s.release_notes, "Fixes");
  EXPECT_EQ(s.download_url, cloud.Http().Url("/downloads/Vorna-Setup-1.2.0.exe"));
  EXPECT_FALSE(s.checking);
  EXPECT_TRUE(s.error.empty());

  auto path = u->Download();
  ASSERT_TRUE(path.has_value()) << path.error().message;
  EXPECT_EQ(fs::path(*path), downloads.Path() / "Vorna-Setup-1.2.0.exe");
  EXPECT_EQ(*files::readAll(*path), installer);
  EXPECT_EQ(u->GetStatus().downloaded_path, *path);
  EXPECT_FALSE(u->GetStatus().downloading);
}

struct CheckCase {
  const char* name;
  int status;
  // Sent to the updater as it stands, so a row can also hold text that is not JSON.
  std::string body;
  bool available;
  std::string error;
};

// The parameter comes through WithParamInterface because UpdaterTest already derives from Test;
// TestWithParam would bring in a second Test base.
class CheckTest : public UpdaterTest, public ::testing::WithParamInterface<CheckCase> {};

// The outcome is read from the status, and checking must be false again after a failure as well as
// after a success.
TEST_P(CheckTest, OutcomeLandsInTheStatus) {
  const auto& c = GetParam();
  cloud.SetReleaseAnswer(c.status, c.body);
  auto u = make();
  u->Check();
  Status s = u->GetStatus();
  EXPECT_EQ(s.available, c.available);
  EXPECT_EQ(s.error, c.error);
  EXPECT_FALSE(s.checking);
}

// The first three rows are sound answers that offer nothing and are no error. "v1.2.0-beta" would
// win the number comparison, just as "1.1.16-beta" does above, so a separate rule holds
// pre-releases back on the stable channel. In the 500 row the status is reported and not the
// unreadable body.
INSTANTIATE_TEST_SUITE_P(
    Answers, CheckTest,
    ::testing::Values(
        CheckCase{"NoDownloadURL", 200, R"({"version":"v9.0.0","release_notes":"n"})", false, ""},
        CheckCase{"SameVersion", 200, R"({"version":"1.1.15","download_url":"http://x/a.exe"})", false, ""},
        CheckCase{"PreReleaseOnStable", 200, R"({"version":"v1.2.0-beta","download_url":"http://x/a.exe"})", false, ""},
        CheckCase{"ServerError", 500, "<html>oops</html>", false, "update server returned 500"},
        CheckCase{"Garbage", 200, "<html>portal</html>", false, "parse error: invalid JSON at byte 1"},
        CheckCase{"WrongType", 200, R"({"version":"2.0.0","download_url":"http://x","size":"big"})", false,
                  "parse error: \"size\" is not a whole number"}),
    [](const auto& info) { return std::string(info.param.name); });

// 1.3.0-rc1 has higher numbers than 1.2.0, yet neither its version nor its URL may replace those
// of the stable release.
TEST_F(UpdaterTest, PreReleaseKeepsTheStableReleaseFoundBefore) {
  cloud.PublishInstaller("1.2.0", installer, "Fixes");
  auto u = make();
  u->Check();
  cloud.SetReleaseAnswer(200, R"({"version":"1.3.0-rc1","download_url":"http://x/beta.exe","release_notes":"try"})");
  u->Check();
  Status s = u->GetStatus();
  EXPECT_TRUE(s.available);
  EXPECT_EQ(s.latest_version, "1.2.0");
  EXPECT_EQ(s.download_url, cloud.Http().Url("/downloads/Vorna-Setup-1.2.0.exe"));
}

TEST_F(UpdaterTest, FailedCheckKeepsTheReleaseItFoundBefore) {
  cloud.PublishInstaller("1.2.0", installer, "Fixes");
  auto u = make();
  u->Check();
  cloud.Stop();
  u->Check();
  Status s = u->GetStatus();
  EXPECT_TRUE(s.available);
  EXPECT_EQ(s.latest_version, "1.2.0");
  // Only the start is compared, because the rest is the connection's own reason, which can differ
  // between systems.
  EXPECT_TRUE(s.error.starts_with("check failed: GET " + cloud.BaseURL() + "/api/v1/releases/latest?channel=stable: "))
      << s.error;
}

// A download that does not match what the release announced is deleted and reported.
TEST_F(UpdaterTest, TamperedDownloadsAreDeleted) {
  cloud.PublishInstaller("1.2.0", installer, "Fixes");
  auto u = make();
  u->Check();

  std::string sameSize = installer;
  // One changed byte keeps the length at 70009, so the size check passes and only the digest can
  // catch it.
  sameSize[100] = 'X';
  fakeservices::Reply swapped;
  swapped.body = sameSize;
  cloud.Http().Serve("/downloads/Vorna-Setup-1.2.0.exe", swapped);
  auto digest = u->Download();
  ASSERT_FALSE(digest.has_value());
  EXPECT_EQ(digest.error().message, "download SHA-256 mismatch: got " + CloudStandIn::Sha256Hex(sameSize) +
                                        ", expected " + CloudStandIn::Sha256Hex(installer));
  EXPECT_EQ(filesInDownloads(), 0u);

  // Now size and digest are both wrong, and the size is what gets reported: 70009 plus the 5 bytes
  // of "extra" is 70014.
  swapped.body = installer + "extra";
  cloud.Http().Serve("/downloads/Vorna-Setup-1.2.0.exe", swapped);
  auto size = u->Download();
  ASSERT_FALSE(size.has_value());
  EXPECT_EQ(size.error().message, "download size mismatch: got 70014 bytes, expected 70009");
  EXPECT_EQ(filesInDownloads(), 0u);

  cloud.Http().Forget("/downloads/Vorna-Setup-1.2.0.exe");
  auto missing = u->Download();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "download HTTP 404");
  EXPECT_EQ(filesInDownloads(), 0u);
  // None of the three failures may leave a path behind, or Install would have something to start.
  EXPECT_TRUE(u->GetStatus().downloaded_path.empty());
}

TEST_F(UpdaterTest, DownloadCutOffHalfWayLeavesNoFile) {
  cloud.PublishInstaller("1.2.0", installer, "Fixes");
  auto u = make();
  u->Check();
  fakeservices::Reply cut;
  cut.body = installer.substr(0, 1000);
  // The header promises 70009 bytes and 1000 arrive. The transfer itself fails, so the error
  // starts with "download: GET " and is not the size mismatch.
  cut.claimedLength = installer.size();
  cloud.Http().Serve("/downloads/Vorna-Setup-1.2.0.exe", cut);
  auto r = u->Download();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message.starts_with("download: GET ")) << r.error().message;
  EXPECT_EQ(filesInDownloads(), 0u);
}

// The version reads as 9.0.0 and therefore counts as newer, so Check still offers it. Download has
// to refuse it, since the version becomes part of the file name and "../" would lead out of the
// folder.
TEST_F(UpdaterTest, AVersionThatCouldLeaveTheFolderIsRefused) {
  cloud.SetReleaseAnswer(
      200, R"({"version":"9.0.0/../../../etc/x","download_url":")" + cloud.Http().Url("/downloads/x.exe") + R"("})");
  auto u = make();
  u->Check();
  // Makes sure that the refusal below is about the name and not about a missing release.
  ASSERT_TRUE(u->GetStatus().available);
  auto r = u->Download();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "download request: the release's version \"9.0.0/../../../etc/x\" cannot name a file");
}

// The calls build on each other: Download needs a release from Check, Install a file from
// Download, and each error names what is missing.
TEST_F(UpdaterTest, NoURLNoDownload) {
  auto u = make();
  EXPECT_EQ(u->Download().error().message, "no download URL available");
  EXPECT_EQ(u->Install().error().message, "no installer downloaded");
}

// Install: the installer is started only after its signature passed.
TEST_F(UpdaterTest, InstallStartsOnlyAVerifiedInstaller) {
  cloud.PublishInstaller("1.2.0", installer, "Fixes");
  // Declared before the updaters, whose launch callback refers to it, so it is destroyed after
  // them.
  std::vector<fs::path> started;
  auto launch = [&](const fs::path& p) -> Result<void> {
    started.push_back(p);
    return {};
  };

  // The expected text is that of a platform which cannot verify signatures; there the installer is
  // refused and not let through unchecked.
  auto platformDefault = make(nullptr, launch);  // this platform's own check
  platformDefault->Check();
  ASSERT_TRUE(platformDefault->Download().has_value());
  auto refused = platformDefault->Install();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "installer signature: authenticode chain check: signature verification is not available on this platform");
  EXPECT_EQ(filesInDownloads(), 0u) << "the refused installer is deleted";
  EXPECT_EQ(platformDefault->GetStatus().downloaded_path, "");

  auto unsigned_ = make(
      [](const fs::path&, std::string_view) -> Result<void> {
        return fail("authenticode chain check: file is not Authenticode signed");
      },
      launch);
  unsigned_->Check();
  ASSERT_TRUE(unsigned_->Download().has_value());
  EXPECT_EQ(unsigned_->Install().error().message,
            "installer signature: authenticode chain check: file is not Authenticode signed");
  // Both refused updaters used the same launch callback, so the empty list speaks for the two of
  // them.
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(filesInDownloads(), 0u) << "the refused installer is deleted";
  EXPECT_EQ(unsigned_->Install().error().message, "no installer downloaded") << "nothing left to try again";

  std::string publisherSeen;
  auto signed_ = make(
      [&](const fs::path&, std::string_view publisher) -> Result<void> {
        // Copied into a string, because the view need not stay valid after the callback returns.
        publisherSeen = publisher;
        return {};
      },
      launch);
  signed_->Check();
  auto path = signed_->Download();
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(signed_->Install().has_value());
  EXPECT_EQ(publisherSeen, "Vornalog");
  // Exactly one start over all three updaters; the ASSERT also guards the index on the next line.
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], fs::path(*path));
}

// Endpoints ---------------------------------------------------------------------------------------

struct Call {
  int status;
  std::string body;
};

// Runs the handler directly, with no server in between. httplib leaves a response's status at -1
// until a handler sets it and its server then sends 200, which is repeated here. Nothing filters
// by method on the way, so a handler has to refuse a wrong one itself.
Call call(web::Routes& routes, const std::string& path, const std::string& method = "POST") {
  httplib::Request req;
  req.method = method;
  req.path = path;
  httplib::Response res;
  routes.At(path)(req, res);
  return {res.status == -1 ? 200 : res.status, res.body};
}

TEST_F(UpdaterTest, EndpointsWithoutAnUpdater) {
  web::Routes routes;
  addRoutes(routes, nullptr, [] {});
  EXPECT_EQ(call(routes, "/api/update/status", "GET").body, "{\"available\":false}\n");
  EXPECT_EQ(call(routes, "/api/update/check").body, R"({"ok":true})");
  auto install = call(routes, "/api/update/install");
  EXPECT_EQ(install.status, 500);
  EXPECT_EQ(install.body, "updater not available\n");
  // The method is checked before the updater: without one, a GET still gets 405 and not the 500
  // above.
  auto get = call(routes, "/api/update/install", "GET");
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.body, "POST required\n");
}

TEST_F(UpdaterTest, InstallEndpointAnswers) {
  web::Routes routes;
  auto u = make();  // this platform refuses every signature
  // Shared by both sets of routes below. A promise takes one value and throws on a second, so the
  // refused installs must not reach the exit.
  std::promise<void> exited;
  addRoutes(routes, u, [&] { exited.set_value(); });

  EXPECT_EQ(call(routes, "/api/update/install").body, "{\"error\":\"no download URL available\"}\n");
  cloud.PublishInstaller("1.2.0", installer, "Fixes & notes <b>");
  u->Check();
  auto status = nlohmann::json::parse(call(routes, "/api/update/status", "GET").body);
  EXPECT_EQ(status["release_notes"], "Fixes & notes <b>");
  EXPECT_NE(call(routes, "/api/update/status", "GET").body.find("Fixes \\u0026 notes \\u003cb\\u003e"),
            std::string::npos);

  // Nobody called Download here: the endpoint downloads and installs in one request, and its
  // answer names the file next to the error.
  auto refused = nlohmann::json::parse(call(routes, "/api/update/install").body);
  EXPECT_EQ(refused["error"],
            "installer signature: authenticode chain check: signature verification is not available on this platform");
  EXPECT_EQ(refused["path"], (downloads.Path() / "Vorna-Setup-1.2.0.exe").string());

  web::Routes okRoutes;
  auto trusted = make([](const fs::path&, std::string_view) -> Result<void> { return {}; },
                      [](const fs::path&) -> Result<void> { return {}; });
  trusted->Check();
  addRoutes(okRoutes, trusted, [&] { exited.set_value(); });
  // Taken before the request, so the time measured below covers the whole wait between the answer
  // and the exit.
  const auto start = std::chrono::steady_clock::now();
  auto ok = call(okRoutes, "/api/update/install");
  EXPECT_EQ(ok.body, R"({"ok":true,"installing":true})");
  // 29 bytes means that no newline ends this body, unlike the error bodies above.
  EXPECT_EQ(ok.body.size(), 29u);
  // The future may be fetched late, since the promise keeps a value that was set earlier.
  auto done = exited.get_future();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
}

// The program is already on its way out when its routes go: the wait for the exit ends with them
// and the exit does not come on top.
TEST_F(UpdaterTest, RoutesDroppedDuringTheWaitEndItWithoutTheExit) {
  cloud.PublishInstaller("1.2.0", installer, "Fixes");
  auto trusted = make([](const fs::path&, std::string_view) -> Result<void> { return {}; },
                      [](const fs::path&) -> Result<void> { return {}; });
  trusted->Check();
  // Atomic because the exit would be called from another thread than the test's.
  std::atomic<bool> exited = false;
  // Held by pointer so that the test can destroy the routes while the wait is still running.
  auto routes = std::make_unique<web::Routes>();
  addRoutes(*routes, trusted, [&] { exited = true; });
  EXPECT_EQ(call(*routes, "/api/update/install").body, R"({"ok":true,"installing":true})");
  routes.reset();
  // Longer than the wait: a task that outlived its routes would exit by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_FALSE(exited) << "the exit came after the routes were gone";
}

TEST_F(UpdaterTest, PeriodicCheckRunsAtOnceAndStopsWithItsContext) {
  cloud.PublishInstaller("1.2.0", installer, "Fixes");
  auto u = make();
  Context root;
  u->StartPeriodicCheck(root);
  // Nobody calls Check here, so the release can only come from the periodic task. The loop gives
  // it up to 100 times 50 ms, five seconds, and ends as soon as it shows.
  for (int i = 0; i < 100 && !u->GetStatus().available; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(u->GetStatus().available);
  root.Cancel();
  u.reset();  // joins the task: a six-hour wait must end at once
}

}  // namespace
}  // namespace vorna::updater
